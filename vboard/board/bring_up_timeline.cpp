// The bring-up timeline: the flight recorder traces the bring-up routines on every run, and the report shows
// when each began and how long it took. A user's own --trace calls=... sees only what it asked for.

#include "board/bring_up_timeline.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace vboard {
namespace {

bool matches_any(const std::string& function, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return fnmatch(pattern.c_str(), function.c_str(), 0) == 0; });
}

}  // namespace

std::vector<std::string> bring_up_routines(const SymbolTable& symbols) {
  std::vector<std::string> routines;
  for (const auto& symbol : symbols.all()) {
    if (symbol.kind != SymbolKind::function || symbol.address == 0) {
      continue;
    }
    const std::string& name = symbol.demangled;
    const bool routine = name == "HAL_Init" || name == "SystemClock_Config" || name.rfind("MX_", 0) == 0;
    if (routine && std::find(routines.begin(), routines.end(), name) == routines.end()) {
      routines.push_back(name);
    }
  }
  return routines;
}

std::vector<TimelineEntry> bring_up_timeline(const TraceLog& trace, const std::vector<std::string>& routines,
                                             Picoseconds end, uint64_t end_instructions) {
  std::vector<TimelineEntry> timeline;
  unsigned open = 0;  // routine calls open around the current event
  for (const auto& call : trace.calls) {
    if (std::find(routines.begin(), routines.end(), call.function) == routines.end()) {
      continue;
    }
    if (call.entry) {
      if (open++ == 0) {
        timeline.push_back(
            TimelineEntry{call.function, call.time, end - call.time, end_instructions - call.instructions, false});
      }
      continue;
    }
    if (open > 0 && --open == 0 && !timeline.empty()) {
      timeline.back().duration = call.duration;
      timeline.back().instructions = call.call_instructions;
      timeline.back().returned = true;
    }
  }
  return timeline;
}

TraceLog trace_for_patterns(const TraceLog& trace, const std::vector<std::string>& patterns) {
  TraceLog shown;
  shown.mmio = trace.mmio;
  shown.dropped = trace.dropped;
  unsigned open = 0;
  for (const auto& call : trace.calls) {
    if (!matches_any(call.function, patterns)) {
      continue;
    }
    CallTraceEntry entry = call;
    if (!call.entry && open > 0) {
      --open;
    }
    entry.depth = open;
    if (call.entry) {
      ++open;
    }
    shown.calls.push_back(entry);
  }
  return shown;
}

}  // namespace vboard
