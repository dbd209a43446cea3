# kestrin.exe: the builder and inspector for 64-bit Windows (cmake/mingw-x86_64.cmake). The same
# sources as the host build, platform/host included: it reads setup files through the C runtime's
# POSIX calls, which the mingw-w64 runtime provides. One static program, no DLLs beside it.
set(KESTRIN_BIN_DIR "${CMAKE_BINARY_DIR}" CACHE PATH "where kestrin.exe goes")
set(KESTRIN_HEADER_ONLY_DIR /usr/include CACHE PATH "where Debian's toml++ and CLI11 headers are")

# The static libraries scripts/bootstrap built, never the import library of Debian's zlib DLL.
foreach(lib libz.a libbz2.a libdeflate.a)
  if(NOT EXISTS "${KESTRIN_WIN64_DEPS}/lib/${lib}")
    message(FATAL_ERROR "${KESTRIN_WIN64_DEPS}/lib/${lib} is missing: run scripts/bootstrap")
  endif()
endforeach()
set(ZLIB_LIBRARY "${KESTRIN_WIN64_DEPS}/lib/libz.a")
set(ZLIB_INCLUDE_DIR "${KESTRIN_WIN64_DEPS}/include")
set(BZIP2_LIBRARIES "${KESTRIN_WIN64_DEPS}/lib/libbz2.a")
set(BZIP2_INCLUDE_DIR "${KESTRIN_WIN64_DEPS}/include")
set(DEFLATE_LIB "${KESTRIN_WIN64_DEPS}/lib/libdeflate.a")
set(DEFLATE_INCLUDE "${KESTRIN_WIN64_DEPS}/include")
find_package(Threads REQUIRED)

# toml++ and CLI11 are header-only: take just their folders, not the host's whole /usr/include.
set(header_only "${CMAKE_BINARY_DIR}/header-only")
foreach(dir toml++ CLI)
  if(NOT EXISTS "${KESTRIN_HEADER_ONLY_DIR}/${dir}")
    message(FATAL_ERROR "${KESTRIN_HEADER_ONLY_DIR}/${dir} is missing: run scripts/bootstrap")
  endif()
  file(MAKE_DIRECTORY "${header_only}")
  file(CREATE_LINK "${KESTRIN_HEADER_ONLY_DIR}/${dir}" "${header_only}/${dir}" SYMBOLIC)
endforeach()

add_library(kestrin_core STATIC ${KESTRIN_CORE_SOURCES} ${KESTRIN_PLATFORM_HOST_SOURCES}
  ${KESTRIN_UI_HOST_UNINSTALL_SOURCES} ${KESTRIN_PLATFORM_WIN64_BUILDER_SOURCES})
set_source_files_properties(${KESTRIN_PLATFORM_WIN64_BUILDER_SOURCES} PROPERTIES COMPILE_DEFINITIONS KESTRIN_POSIX_COMPAT_IMPL)
add_library(kestrin_writer STATIC ${KESTRIN_WRITER_SOURCES})
add_library(kestrin_builder STATIC ${KESTRIN_BUILDER_SOURCES})
add_executable(kestrin builder/main.cpp)
foreach(t kestrin_core kestrin_writer kestrin_builder kestrin)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR} ${KESTRIN_WIN64_DEPS}/include)
  target_include_directories(${t} SYSTEM PRIVATE ${header_only})
  target_compile_options(${t} PRIVATE ${KESTRIN_WARNINGS}
    -include ${CMAKE_SOURCE_DIR}/platform/win32/posix_compat.h)
  target_compile_definitions(${t} PRIVATE KESTRIN_WINDOWS_BUILDER)
endforeach()
target_link_libraries(kestrin_core PUBLIC ${ZLIB_LIBRARY} ${BZIP2_LIBRARIES})
target_link_libraries(kestrin_writer PUBLIC kestrin_core ${BZIP2_LIBRARIES} ${DEFLATE_LIB})
target_link_libraries(kestrin_builder PUBLIC kestrin_core kestrin_writer Threads::Threads)
target_link_libraries(kestrin PRIVATE kestrin_builder)
target_link_options(kestrin PRIVATE -static -s)
set_target_properties(kestrin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRIN_BIN_DIR})
