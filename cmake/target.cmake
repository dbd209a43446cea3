# Target build: setup.exe (and later uninst.exe) against platform/win32. No exceptions, no RTTI, no
# C++ library; size flags; the decoders linked statically.
set(KESTRIN_DEPS "${CMAKE_SOURCE_DIR}/build/deps" CACHE PATH "where scripts/bootstrap put the cross-built libraries")
set(STUB_FLAGS -Oz -fno-jump-tables -ffunction-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-ident -fmerge-all-constants)
set(STUB_LINK -s -Wl,--gc-sections -Wl,--no-insert-timestamp -static-libgcc -static-libstdc++ -mwindows
    -Wl,--exclude-all-symbols)

add_library(zlib_static STATIC IMPORTED)
set_target_properties(zlib_static PROPERTIES IMPORTED_LOCATION ${KESTRIN_DEPS}/zlib-mingw/libz.a
  INTERFACE_INCLUDE_DIRECTORIES ${KESTRIN_DEPS}/zlib-mingw)
add_library(bz2_static STATIC IMPORTED)
set_target_properties(bz2_static PROPERTIES IMPORTED_LOCATION ${KESTRIN_DEPS}/bzip2-mingw/libbz2.a
  INTERFACE_INCLUDE_DIRECTORIES ${KESTRIN_DEPS}/bzip2-mingw)

add_library(kestrin_stub_core STATIC ${KESTRIN_CORE_SOURCES} ${KESTRIN_PLATFORM_WIN32_SOURCES})
target_include_directories(kestrin_stub_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kestrin_stub_core PUBLIC ${STUB_FLAGS} ${KESTRIN_WARNINGS})
target_link_libraries(kestrin_stub_core PUBLIC zlib_static bz2_static ole32 shell32 comctl32 gdi32)

enable_language(RC)
add_executable(setup WIN32 ${KESTRIN_APP_WIN32_SOURCES} ${KESTRIN_UI_WIN32_SOURCES} ${KESTRIN_PLATFORM_WIN32_ENTRY}
  ${KESTRIN_SETUP_RESOURCES})
target_link_libraries(setup PRIVATE kestrin_stub_core)
# The stubs bring their own entry point (platform/win32/entry.cpp) instead of the runtime's start-up.
target_link_options(setup PRIVATE ${STUB_LINK} -nostartfiles)
set_target_properties(setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_SOURCE_DIR}/build/stubs)

# The stub must stay far below the end of the marker search (offset 200,000): budget 128 KiB, which the
# wizard, the system integration, unattended runs and rollback together need (the build prints each
# folder's share).
add_custom_command(TARGET setup POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:setup> -DBUDGET=131072 -P ${CMAKE_SOURCE_DIR}/cmake/size.cmake)

# The uninstaller: the same entry point and size flags; the setup program carries it as its
# UninstallerImage. Its windows are in ui/win32/uninstall_window.cpp.
add_executable(uninst WIN32 ${KESTRIN_UNINSTALLER_WIN32_SOURCES} ${KESTRIN_UI_WIN32_UNINSTALL_SOURCES}
  ${KESTRIN_PLATFORM_WIN32_ENTRY})
target_link_libraries(uninst PRIVATE kestrin_stub_core)
target_link_options(uninst PRIVATE ${STUB_LINK} -nostartfiles)
set_target_properties(uninst PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_SOURCE_DIR}/build/stubs)
add_custom_command(TARGET uninst POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:uninst> -DBUDGET=65536 -P ${CMAKE_SOURCE_DIR}/cmake/size.cmake)

# What each folder costs in the stubs: the linker's map, charged per source folder (cmake/size_by_folder.py).
find_package(Python3 COMPONENTS Interpreter)
foreach(program setup uninst)
  get_target_property(own ${program} SOURCES)
  get_target_property(core kestrin_stub_core SOURCES)
  list(JOIN own "\n" own_text)
  list(JOIN core "\n" core_text)
  file(WRITE ${CMAKE_BINARY_DIR}/${program}-sources.txt "${own_text}\n${core_text}\n")
  target_link_options(${program} PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/${program}.map)
  if(Python3_Interpreter_FOUND)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/size_by_folder.py ${CMAKE_BINARY_DIR}/${program}.map
              $<TARGET_FILE:${program}> ${CMAKE_BINARY_DIR}/${program}-sources.txt)
  endif()
endforeach()

# The platform contract as a console program: the same checks as the host build's
# platform_contract_host, run under Wine by the Wine tests. Not shipped.
add_executable(platform_contract tests/contract/platform_contract.cpp tests/contract/win32_main.cpp)
target_link_libraries(platform_contract PRIVATE kestrin_stub_core)
target_link_options(platform_contract PRIVATE -s -static-libgcc)
set_target_properties(platform_contract PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_SOURCE_DIR}/build/stubs)
