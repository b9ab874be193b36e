# The image debugged with a real gdb-multiarch against `vboard run --gdb`: part of the board tests' binary.
find_program(GDB_MULTIARCH gdb-multiarch REQUIRED)
target_sources(board_tests PRIVATE gdb_test.cpp gdb_session.hpp)
target_compile_definitions(board_tests PRIVATE GDB_MULTIARCH="${GDB_MULTIARCH}")
