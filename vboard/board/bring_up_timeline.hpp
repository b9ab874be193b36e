#pragma once

#include <string>
#include <vector>

#include "board/flight_recorder.hpp"
#include "image/symbols.hpp"

namespace vboard {

// The bring-up routines of the image: HAL_Init, SystemClock_Config and every MX_ function, those it has. The
// flight recorder follows them for the report's timeline (FlightRecorder::timeline).
std::vector<std::string> bring_up_routines(const SymbolTable& symbols);

}  // namespace vboard
