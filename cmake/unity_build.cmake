# Unity builds of the host targets: the sources of a group compile as one translation unit, so the headers they
# share (GoogleTest, nlohmann-json, the board's own) are parsed, and their templates instantiated and instrumented
# by the sanitizers, once per group instead of once per source. That halves the sanitized build's CPU time.
#
# A group holds only sources whose file-local names (anonymous namespaces, static functions, local structs of
# test cases) do not collide; two files that both define `rcc_ahb1enr` or `FaultCase` sit in different groups.
# A source in no group compiles alone, as a new file does until it is placed in one. If an edit makes two sources
# of a group collide (a redefinition in `Unity/unity_<group>_cxx.cxx`), rename the new name or move the source to
# another group; configure with -DUNITY_BUILD_GROUPS=OFF to compile every source alone.
#
# Only the sanitized clang build uses the groups: gcc 12's -O3 (the optimised build) reports a false
# -Wmaybe-uninitialized inside std::optional<std::string> in a merged board-test unit that compiles cleanly
# source by source.
include_guard(GLOBAL)

option(UNITY_BUILD_GROUPS "Compile the host targets' sources in their unity groups" ON)

# unity_groups(<target> GROUP <source>... [GROUP <source>...]): sources relative to the calling directory.
function(unity_groups target)
  if(NOT UNITY_BUILD_GROUPS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(group 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      math(EXPR group "${group} + 1")
    else()
      get_filename_component(path "${arg}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(NOT EXISTS "${path}")
        message(FATAL_ERROR "unity_groups(${target}): ${arg} does not exist; remove or rename it in its group")
      endif()
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${group}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
