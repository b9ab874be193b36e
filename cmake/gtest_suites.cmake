# One CTest entry per GoogleTest suite instead of one per test. Each entry is a process of the test binary; a
# sanitized process of the board's test binaries costs about 0.1 s of CPU before its first test (the loader,
# the sanitizers' start-up and leak check of a binary of 150 MB), which per test was a third of the suite's CPU
# time. A suite's tests share one process and still each start from their own fixture.
#
#   gtest_suite_tests(<target> LABELS <label> [TIMEOUT <seconds>])
#
# The entries are named by their suites (`ctest -R FaultCampaign`); a value-parameterised suite keeps its prefix
# (`Board/EveryFault`). A failing entry prints GoogleTest's lines for the failing tests only; one test alone:
#   build/host/tests/board/board_tests --gtest_filter='Suite.Test'
# The list is read from the binary after each link, as gtest_discover_tests does; a binary that was not built
# gives one failing entry naming it.
include_guard(GLOBAL)

set(GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake")

function(gtest_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABELS;TIMEOUT" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_LABELS)
    message(FATAL_ERROR "gtest_suite_tests(${target} LABELS <label> [TIMEOUT <s>]): got ${ARGN}")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 1500)
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>" -D "OUTPUT=${list_file}"
            -D "LABELS=${arg_LABELS}" -D "TIMEOUT=${arg_TIMEOUT}" -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -P "${GTEST_SUITES_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT \"${target}_NOT_BUILT\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
