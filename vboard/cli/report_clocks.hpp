#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "board/firmware_run.hpp"

namespace vboard::cli {

// The report's clock tree, time base and interrupt sections.
void format_clock_sections(std::ostream& out, const RunReport& report);
void add_clock_json(nlohmann::json& out, const RunReport& report);

}  // namespace vboard::cli
