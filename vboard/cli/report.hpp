#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "board/firmware_run.hpp"

namespace vboard::cli {

std::string format_text(const RunReport& report);
nlohmann::json to_json(const RunReport& report);

}  // namespace vboard::cli
