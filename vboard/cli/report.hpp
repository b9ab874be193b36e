#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board/firmware_run.hpp"

namespace vboard::cli {

std::string format_text(const RunReport& report);
nlohmann::json to_json(const RunReport& report);

// `text` with every byte that is not part of valid UTF-8, and every control character but newline and tab,
// written as \xNN: what the image names can then neither garble nor drive the terminal.
std::string terminal_safe(std::string_view text);

}  // namespace vboard::cli
