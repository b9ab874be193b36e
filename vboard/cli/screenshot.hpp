#pragma once

#include <optional>
#include <string>

#include "board/machine.hpp"

namespace vboard::cli {

// What the panel shows now (the LTDC's layers blended over its background, as its active registers say) as
// the bytes of an 8-bit RGB PNG of the active area's size; nullopt, with the reason in `why_not`, when the
// LTDC shows no picture: not enabled, no active area, or no pixel clock (LTDC_CLK at 0 Hz scans nothing).
std::optional<std::string> screenshot_png(const Machine& machine, std::string& why_not);

}  // namespace vboard::cli
