# Fails when a source file differs from what clang-format makes of it (the style is .clang-format).
# cmake -DCLANG_FORMAT=clang-format -DROOT=<source dir> -P check_format.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "clang-format was not found (package clang-format)")
endif()
set(files)
foreach(dir app archive bench builder engine integration paths platform tests ui uninstaller)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.c")
  list(APPEND files ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror --style=file ${files}
  WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${out}\nnot in the project's style: run clang-format -i on the files named above")
endif()
list(LENGTH files n)
message(STATUS "${n} files in style")
