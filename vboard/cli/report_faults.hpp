#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/fault_campaign.hpp"
#include "cli/options.hpp"

namespace vboard::cli {

// The campaign as one table: the baseline (no fault) first, then each fault: outcome, where it stopped, the
// bring-up routine, board time, verdict; a baseline that is not idle fails the campaign, and the table says so.
std::string format_fault_table(const FaultCampaign& campaign);
nlohmann::json fault_table_json(const FaultCampaign& campaign);

// `vboard faults IMAGE`: runs the campaign with a progress line on standard error, prints the table (or its
// JSON) and returns 0 when the baseline reached idle and every fault ended in a controlled stop, 1 otherwise.
int run_fault_campaign_command(const ElfImage& image, const CliRequest& request);

}  // namespace vboard::cli
