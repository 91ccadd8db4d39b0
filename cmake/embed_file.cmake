# brimol_embed_file: builds a file into a target as bytes.
#
#   brimol_embed_file(TARGET <target> INPUT <file> HEADER <header>
#                     FUNCTION <qualified function name>)
#
# Adds to <target> a generated source that defines
# `std::string_view <FUNCTION>()` returning the bytes of INPUT (a path
# relative to the calling folder, or absolute). HEADER is the include path
# (as written after #include) of the header that declares the function. The
# source is regenerated when INPUT or the generator changes; its text depends
# on nothing but the bytes, the file's name, HEADER and FUNCTION (no time
# stamp, no absolute path), so the same input always gives the same program.
# See embed_bytes.cmake for the generated text.

set(BRIMOL_EMBED_BYTES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake")

function(brimol_embed_file)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;INPUT;HEADER;FUNCTION" "")
  foreach(required TARGET INPUT HEADER FUNCTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "brimol_embed_file: ${required} is missing")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brimol_embed_file: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  get_filename_component(input "${arg_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "brimol_embed_file: ${input} does not exist")
  endif()
  # One generated file per input, named after its place in the source tree
  # (data/oui.tsv.gz -> embedded/data_oui_tsv_gz.cpp), so that two inputs
  # with the same name in different folders don't collide.
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${input}")
  string(MAKE_C_IDENTIFIER "${relative}" stem)
  set(output "${CMAKE_BINARY_DIR}/embedded/${stem}.cpp")

  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}"
      "-DHEADER=${arg_HEADER}" "-DFUNCTION=${arg_FUNCTION}" -P "${BRIMOL_EMBED_BYTES_SCRIPT}"
    DEPENDS "${input}" "${BRIMOL_EMBED_BYTES_SCRIPT}"
    COMMENT "Embedding ${relative}"
    VERBATIM)
  target_sources(${arg_TARGET} PRIVATE "${output}")
  # Each generated file names its bytes the same way, so none shares a unity
  # batch with another.
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
