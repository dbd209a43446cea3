# kestrin.exe, the builder for 64-bit Windows, with Debian's mingw-w64 cross compiler. The posix
# threading variant: the builder compresses with std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# zlib, bzip2 and libdeflate as scripts/bootstrap built them from Debian's source packages.
get_filename_component(_kestrin_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KESTRIN_WIN64_DEPS "${_kestrin_root}/build/deps/win64" CACHE PATH "the 64-bit Windows libraries of kestrin.exe")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KESTRIN_WIN64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KESTRIN_WINDOWS_BUILDER ON CACHE BOOL "build kestrin.exe instead of the stubs")
