// The bring-up timeline: the flight recorder traces the bring-up routines on every run, and the report shows
// when each began and how long it took. A user's own --trace calls=... sees only what it asked for.

#include "board/bring_up_timeline.hpp"

#include <algorithm>

namespace vboard {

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

}  // namespace vboard
