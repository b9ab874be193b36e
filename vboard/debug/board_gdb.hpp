#pragma once

#include <cstdint>

#include "image/elf_image.hpp"

namespace vboard::debug {

// `vboard run IMAGE --gdb PORT`: loads the image, resets the board and leaves it halted at the reset vector,
// then serves GDB on 127.0.0.1:PORT. One line on stderr names the port (the chosen one for port 0) once the
// server listens. The run starts when GDB continues; clients come and go until one kills the board. Returns
// the exit code.
int serve_board_to_gdb(const ElfImage& image, uint16_t port);

}  // namespace vboard::debug
