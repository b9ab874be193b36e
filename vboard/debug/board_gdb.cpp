#include "debug/board_gdb.hpp"

#include <iostream>

#include "base/hex.hpp"
#include "board/machine.hpp"
#include "debug/board_target.hpp"
#include "debug/gdb_server.hpp"

namespace vboard::debug {

int serve_board_to_gdb(const ElfImage& image, uint16_t port, const RunOptions& board_setup) {
  Machine machine;
  machine.load(image);
  machine.reset(ResetKind::power_on);
  prepare_board(machine, board_setup);
  schedule_pin_drives(machine, board_setup.pin_drives);
  BoardTarget target(machine);
  GdbServer server(target, port);
  std::cerr << "vboard: GDB server listening on 127.0.0.1:" << server.port() << ", board halted at the reset vector ("
            << hex32(machine.pc()) << ")" << std::endl;
  server.serve_until_killed();
  std::cerr << "vboard: killed by the debugger after " << machine.instructions() << " instructions" << std::endl;
  return 0;
}

}  // namespace vboard::debug
