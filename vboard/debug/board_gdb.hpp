#pragma once

#include <cstdint>
#include <string>

#include "board/firmware_run.hpp"

namespace vboard::debug {

struct GdbService {
  uint16_t port = 0;  // 0: the system picks a free one
  // The board runs from the start and whenever no GDB holds it (--gdb-attach): GDB attaches to it running, as a
  // probe attaches to a chip without resetting it, and a detach lets it run on. Else it waits halted at the
  // reset vector, and a detach leaves it halted for the next GDB.
  bool run_while_detached = false;
  // The run's reports are asked for: the session is the run, and its end (GDB's kill or detach, or the client
  // going away) ends the board so they can be written. Else only a kill ends it.
  bool end_with_session = false;
};

// `vboard run IMAGE --gdb PORT`: serves `run`'s board (loaded, reset and set up by the run: faults, backup
// domain, pin drives, watchers) to GDB on 127.0.0.1:PORT. A port already taken is BadInput. One line on stderr
// names the port (the chosen one for port 0) once the server listens. Returns how the service ended, in words
// for the report ("GDB killed the board", ...); one line on stderr says it too.
std::string serve_run_to_gdb(FirmwareRun& run, const GdbService& service);

}  // namespace vboard::debug
