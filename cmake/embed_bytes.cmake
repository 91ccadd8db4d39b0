# Writes a C++ source file that defines one function returning the bytes of a
# file as a std::string_view, so data travels inside the program without a
# linker or assembler trick (this works the same for every target, cross
# builds included).
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<header declaring it>
#         -DFUNCTION=<qualified function name> -P embed_bytes.cmake
#
# The output is rewritten only when its text changes.

foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_bytes.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# 16 bytes to a line: "0x1f,0x8b,...,\n"
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)

set(text "// Generated from ${input_name} by cmake/embed_bytes.cmake; do not edit.
#include \"${HEADER}\"

#include <string_view>

namespace {
// ${byte_count} bytes and one unused, so that an empty file still makes a valid array.
const unsigned char kBytes[${byte_count} + 1] = {
${bytes}0};
}  // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(kBytes), ${byte_count}};
}
")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
