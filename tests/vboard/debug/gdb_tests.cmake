# The GDB remote protocol against a fake target (framing, commands, the TCP server on the loopback) and the board
# as the debug target on hand-assembled code and the real engine: part of the model tests' binary, linked once
# with them; and the packet parser's fuzz target.
target_sources(vboard_model_tests PRIVATE debug/gdb_framing_test.cpp debug/gdb_command_test.cpp
  debug/gdb_server_test.cpp debug/gdb_board_target_test.cpp)
target_include_directories(vboard_model_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/debug)
target_link_libraries(vboard_model_tests PRIVATE vboard_debug)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/tests/fuzz)
