#pragma once

#include <cstdint>

#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"

namespace vboard::debug {

// `vboard run IMAGE --gdb PORT`: loads the image, resets the board, sets it up as `board_setup` says (faults,
// backup domain, pin drives: see prepare_board) and leaves it halted at the reset vector, then serves GDB on
// 127.0.0.1:PORT. A port already taken is BadInput. One line on stderr names the port (the chosen one for port 0) once
// the server listens. The run starts when GDB continues; clients come and go until one kills the board. Returns the
// exit code.
int serve_board_to_gdb(const ElfImage& image, uint16_t port, const RunOptions& board_setup = {});

}  // namespace vboard::debug
