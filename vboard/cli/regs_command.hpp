#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/register_listing.hpp"
#include "board/register_names.hpp"

namespace vboard::cli {

// `vboard regs IMAGE [PERIPH[.REG]] [run options]`: the board's peripherals from the board table, or one
// peripheral's registers from its model's table with their values at the end of a run of IMAGE (--until and
// the other run options apply). Fills `out` with the text or JSON and returns the run's exit code (0 for the
// list of peripherals, which needs no run). BadInput on bad usage.
int regs_command(int argc, const char* const* argv, std::string& out);

using vboard::register_fields_text;
// {"value": N, "fields": {"HSION": 1, ...}}
nlohmann::json register_json(uint32_t value, const std::vector<FieldValue>& fields);

}  // namespace vboard::cli
