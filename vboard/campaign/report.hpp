#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "campaign/campaign.hpp"

namespace vboard::campaign {

// The report as JSON: the campaign's identity, the golden run, per model the counts, rates with their Wilson
// score intervals, the diagnostic coverage and the sample size, per instruction the outcomes, and the timing.
// A shard's report carries its shard; merging reads these back (report_from_json).
nlohmann::json to_json(const CampaignReport& report);
// BadInput naming the file and what is wrong when `json` is not a campaign report of this format.
CampaignReport report_from_json(const nlohmann::json& json, const std::string& file);

// The same as text: tables per model, the coverage, and the `top` instructions whose faults most often go silent.
std::string format_text(const CampaignReport& report, size_t top = 10);

}  // namespace vboard::campaign
