# Precompiled headers for the sanitized host build (clang): GoogleTest, nlohmann-json, CLI11 and the standard
# headers are parsed once per target instead of once per source file.
#
# The header is also compiled once into an object of its own (-fpch-codegen, -fpch-debuginfo): the
# inline functions and template instances the headers define (GoogleTest's assertions, json's parser and
# serializer, std::string and the containers) are generated and instrumented once per target, where every source
# file used to generate its own copy for the linker to throw away. That object is built from the target's own
# header file and goes into the link.
#
# Only the test binaries get that object. Their sources, in many unity groups, each instantiate much of
# GoogleTest and json; a layer of the board compiles in one to five groups that use a small part of what the
# header defines, so its object (up to 19 CPU-seconds for the cli layer's) costs more than the copies it saves.
include_guard(GLOBAL)

# precompile_headers(<target> <header>...)
function(precompile_headers target)
  # gcc 12 (the optimised host build) is left as it was: its -O3 then reports a false -Wstringop-overflow
  # inside std::string in sources that compile cleanly without the header, and its header saves little.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(dir "${binary_dir}/CMakeFiles/${target}.dir")
  set(pch "${dir}/cmake_pch.hxx.pch")
  set(code "${dir}/cmake_pch_code.o")
  set_source_files_properties("${dir}/cmake_pch.hxx.cxx" TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "-fpch-codegen;-fpch-debuginfo")
  # The object needs the code-generation flags the sources were compiled with (debug information, the
  # sanitizers); the language options come with the header file itself.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  # A build step of its own, needed by the link only: it compiles beside the target's sources instead of
  # alone before the link.
  add_custom_command(OUTPUT "${code}"
    COMMAND "${CMAKE_CXX_COMPILER}" ${flags} $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -c "${pch}" -o "${code}"
    DEPENDS "${pch}"
    COMMENT "Generating the code of ${target}'s precompiled header"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${target}_pch_code DEPENDS "${code}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${code}")
  # The object holds every inline function of the headers, used or not, and a few of GoogleTest's refer to
  # printers that Debian's libgtest (built for an older C++) leaves out: the unused ones are dropped at the link.
  target_link_options(${target} PRIVATE "${code}" -Wl,--gc-sections)
endfunction()
