# Host build: the archive code against platform/host, the kestrin CLI, unit tests, benchmarks and
# (with clang) fuzz targets.
option(KESTRIN_SANITIZE "build with AddressSanitizer and UBSan" OFF)
option(KESTRIN_TESTS "build the tests" ON)
option(KESTRIN_BENCH "build the benchmarks" OFF)
option(KESTRIN_FUZZ "build the fuzz targets (clang)" OFF)
set(KESTRIN_STUBS_DIR "${CMAKE_SOURCE_DIR}/build/stubs" CACHE PATH "target build output (setup.exe)")
set(KESTRIN_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "where the kestrin binary goes")

find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_library(DEFLATE_LIB deflate REQUIRED)

if(KESTRIN_SANITIZE OR KESTRIN_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(kestrin_core STATIC ${KESTRIN_CORE_SOURCES} ${KESTRIN_PLATFORM_HOST_SOURCES}
  ${KESTRIN_UI_HOST_UNINSTALL_SOURCES})
target_include_directories(kestrin_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kestrin_core PRIVATE ${KESTRIN_WARNINGS})
target_link_libraries(kestrin_core PUBLIC ZLIB::ZLIB BZip2::BZip2)

add_library(kestrin_writer STATIC ${KESTRIN_WRITER_SOURCES})
target_include_directories(kestrin_writer PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kestrin_writer PRIVATE ${KESTRIN_WARNINGS})
target_link_libraries(kestrin_writer PUBLIC kestrin_core BZip2::BZip2 ${DEFLATE_LIB})

# The builder's commands, shared by the CLI and the tests.
add_library(kestrin_builder STATIC ${KESTRIN_BUILDER_SOURCES})
target_compile_options(kestrin_builder PRIVATE ${KESTRIN_WARNINGS})
find_package(Threads REQUIRED)
target_link_libraries(kestrin_builder PUBLIC kestrin_core kestrin_writer Threads::Threads)

add_executable(kestrin builder/main.cpp)
target_compile_options(kestrin PRIVATE ${KESTRIN_WARNINGS})
target_link_libraries(kestrin PRIVATE kestrin_builder)
set_target_properties(kestrin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRIN_BIN_DIR})
include(cmake/package.cmake)

include(cmake/install.cmake)

if(KESTRIN_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
if(KESTRIN_BENCH)
  add_subdirectory(bench)
endif()
if(KESTRIN_FUZZ)
  add_subdirectory(tests/fuzz)
endif()
