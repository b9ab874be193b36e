#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "board/firmware_run.hpp"

namespace vboard::cli {

std::string format_text(const RunReport& report);
nlohmann::json to_json(const RunReport& report);
// The flight recorder's text: to `file`, or to standard error when it is empty. BadInput when the file cannot
// be written.
void write_trace(const TraceLog& trace, const std::string& file);

}  // namespace vboard::cli
