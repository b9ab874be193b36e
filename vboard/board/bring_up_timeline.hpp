#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/flight_recorder.hpp"
#include "image/symbols.hpp"

namespace vboard {

// One step of the bring-up as the flight recorder saw it: when the routine was entered and how long it ran.
struct TimelineEntry {
  std::string routine;
  Picoseconds start = 0;
  Picoseconds duration = 0;   // to its return, or to the end of the run when it never returned
  uint64_t instructions = 0;  // executed from entry to return (or to the end of the run), interrupts included
  bool returned = false;
};

// The bring-up routines of the image: HAL_Init, SystemClock_Config and every MX_ function, those it has.
std::vector<std::string> bring_up_routines(const SymbolTable& symbols);

// The outermost calls of `routines` in the call trace, in the order they were entered; a routine still open at
// the end of the run (`end`, `end_instructions`) is shown as not returned.
std::vector<TimelineEntry> bring_up_timeline(const TraceLog& trace, const std::vector<std::string>& routines,
                                             Picoseconds end, uint64_t end_instructions);

// The trace as a user asked for it: only the calls matching `patterns` (fnmatch), their depth counted among
// those alone; the register accesses as they are.
TraceLog trace_for_patterns(const TraceLog& trace, const std::vector<std::string>& patterns);

}  // namespace vboard
