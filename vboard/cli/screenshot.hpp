#pragma once

#include <string>

#include "board/machine.hpp"

namespace vboard::cli {

// Writes what the panel shows now (the LTDC's layers blended over its background, as its active registers
// say) to `path` as an 8-bit RGB PNG of the active area's size. Throws BadInput when the LTDC is not scanning
// (nothing to show) or the file cannot be written.
void write_screenshot(const Machine& machine, const std::string& path);

}  // namespace vboard::cli
