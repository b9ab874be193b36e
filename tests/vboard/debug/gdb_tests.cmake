# The GDB remote protocol against a fake target: framing, commands, the TCP server on the loopback; and the
# packet parser's fuzz target.
add_executable(gdb_protocol_tests debug/gdb_framing_test.cpp debug/gdb_command_test.cpp debug/gdb_server_test.cpp)
target_include_directories(gdb_protocol_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/debug)
target_link_libraries(gdb_protocol_tests PRIVATE vboard_debug GTest::gtest_main)
gtest_discover_tests(gdb_protocol_tests NO_PRETTY_VALUES PROPERTIES LABELS vboard TIMEOUT ${VBOARD_TEST_TIMEOUT})

# The board as the debug target, on hand-assembled code and the real engine.
add_executable(gdb_board_target_tests debug/gdb_board_target_test.cpp)
target_include_directories(gdb_board_target_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gdb_board_target_tests PRIVATE vboard_debug GTest::gtest_main)
gtest_discover_tests(gdb_board_target_tests NO_PRETTY_VALUES PROPERTIES LABELS vboard TIMEOUT ${VBOARD_TEST_TIMEOUT})

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/tests/fuzz)
