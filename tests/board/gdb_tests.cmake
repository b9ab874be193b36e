# The image debugged with a real gdb-multiarch against `vboard run --gdb`.
find_program(GDB_MULTIARCH gdb-multiarch REQUIRED)
add_executable(board_gdb_tests gdb_test.cpp gdb_session.hpp)
target_compile_definitions(board_gdb_tests PRIVATE
  FIRMWARE_ELF="${FIRMWARE_ELF}"
  VBOARD_EXE="$<TARGET_FILE:vboard>"
  GDB_MULTIARCH="${GDB_MULTIARCH}")
target_link_libraries(board_gdb_tests PRIVATE vboard_board GTest::gtest_main)
add_dependencies(board_gdb_tests vboard)
gtest_discover_tests(board_gdb_tests NO_PRETTY_VALUES PROPERTIES LABELS board TIMEOUT ${VBOARD_TEST_TIMEOUT})
