# Unity builds of the host targets: the sources of a group compile as one translation unit, so the headers they
# share (GoogleTest, nlohmann-json, the board's own) are parsed, and their templates instantiated and instrumented
# by the sanitizers, once per group instead of once per source. That halves the sanitized build's CPU time.
#
# A group holds only sources whose file-local names (anonymous namespaces, static functions, local structs of
# test cases) do not collide: a name that two sources of a group both define is renamed to say what it is, or a
# test file keeps its register addresses and helpers in a namespace of its own. A source in no group compiles
# alone, as a new file does until it is placed in one; the configure warns of each such source of a target with
# groups (one marked SKIP_UNITY_BUILD_INCLUSION is alone on purpose). If an edit makes two sources of a group
# collide (a redefinition in `Unity/unity_<group>_cxx.cxx`), rename the new name or move the source to another
# group; configure with -DUNITY_BUILD_GROUPS=OFF to compile every source alone.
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
  # The check runs once every directory has added its sources, at the end of the top-level directory.
  get_property(targets GLOBAL PROPERTY UNITY_GROUPS_TARGETS)
  if(NOT targets)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _unity_groups_warn_of_lone_sources)
  endif()
  set_property(GLOBAL APPEND PROPERTY UNITY_GROUPS_TARGETS ${target})
endfunction()

# Warns of each C/C++ source of a target with groups that is in none of them.
function(_unity_groups_warn_of_lone_sources)
  get_property(targets GLOBAL PROPERTY UNITY_GROUPS_TARGETS)
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(lone "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      get_source_file_property(group "${path}" TARGET_DIRECTORY ${target} UNITY_GROUP)
      get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT group AND NOT skip)
        file(RELATIVE_PATH shown "${source_dir}" "${path}")
        list(APPEND lone "${shown}")
      endif()
    endforeach()
    if(lone)
      list(JOIN lone " " lone)
      message(WARNING "${target}: ${lone} in no unity group, so compiled alone: add each to a GROUP of the "
                      "unity_groups(${target} ...) call in ${source_dir}/CMakeLists.txt (cmake/unity_build.cmake)")
    endif()
  endforeach()
endfunction()
