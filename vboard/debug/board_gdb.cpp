/*
 * Serves a firmware run's board to GDB until the server's serve call returns, announcing the start
 * and the end on stderr and handing the ending back as words.
 */
#include "debug/board_gdb.hpp"

#include <iostream>

#include "base/hex.hpp"
#include "board/machine.hpp"
#include "debug/board_target.hpp"
#include "debug/gdb_server.hpp"

namespace vboard::debug {

std::string serve_run_to_gdb(FirmwareRun& run, const GdbService& service) {
  Machine& machine = run.machine();
  run.serve_debugger();
  BoardTarget target(run);
  GdbServer server(target, service.port);
  std::cerr << "vboard: GDB server listening on 127.0.0.1:" << server.port()
            << (service.run_while_detached ? ", board running from " : ", board halted at ")
            << (machine.instructions() == 0 ? "the reset vector" : "its saved state") << " (" << hex32(machine.pc())
            << ")" << std::endl;
  const ClientEnd end =
      server.serve(GdbServer::Policy{service.run_while_detached, service.end_with_session});
  // The kill wording is the starting value, so any ending other than the two tested below is
  // reported as a kill.
  std::string how = "GDB killed the board";
  if (end == ClientEnd::detached) {
    how = "GDB detached";
  } else if (end == ClientEnd::disconnected) {
    how = "the GDB client went away";
  }
  std::cerr << "vboard: " << how << " after " << machine.instructions() << " instructions" << std::endl;
  return how;
}

}  // namespace vboard::debug
