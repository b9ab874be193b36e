#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "campaign/fault_space.hpp"
#include "campaign/target.hpp"
#include "campaign/window_run.hpp"

namespace vboard::campaign {

struct CampaignOptions {
  std::vector<FaultModel> models;        // parse_models({}) for all
  std::optional<uint64_t> samples;       // per sampled model; unset: the sample size for margin and confidence
  double margin = 0.02;                  // the error margin the sample size is chosen for
  double confidence = 0.95;              // of every interval and of the sample size
  uint64_t seed = 1;
  Shard shard{};
  unsigned jobs = 0;  // boards at once; 0: one per core
  RunSettings settings{};
  // Called from the workers, one call at a time: runs done, runs in this shard.
  std::function<void(uint64_t, uint64_t)> progress{};
};

// What identifies the program and window, for the report and for checking that shards belong together.
struct CampaignIdentity {
  std::string image;         // its path, as given
  std::string image_digest;  // of its loadable contents
  std::string window;        // as given: "Fft_process", "0x08003930,0x08004830"
};

struct Tally {
  std::array<uint64_t, outcome_count> outcomes{};
  uint64_t wrong_result = 0;  // silent runs whose check result (testIndex) itself differs
  [[nodiscard]] uint64_t total() const {
    uint64_t sum = 0;
    for (const auto count : outcomes) {
      sum += count;
    }
    return sum;
  }
  [[nodiscard]] uint64_t operator[](Outcome outcome) const { return outcomes[static_cast<size_t>(outcome)]; }
  void add(const Tally& other);
};

struct ModelReport {
  std::string name;
  bool exhaustive = false;
  uint64_t population = 0;  // faults the model can place in the window
  uint64_t planned = 0;     // faults of the whole plan (all shards)
  uint64_t needed = 0;      // the sample size for the report's margin and confidence
  Tally tally;              // of the faults this report ran
};

struct AddressReport {
  InstructionInfo info;
  Tally tally;                                 // every model
  std::map<std::string, uint64_t> silent_by_model;
};

// A campaign's findings: of one run, of one shard, or merged from shards.
struct CampaignReport {
  CampaignIdentity identity;
  uint32_t start_address = 0;
  uint32_t end_address = 0;
  uint64_t window_length = 0;
  double window_us = 0;
  double margin = 0;
  double confidence = 0;
  uint64_t seed = 0;
  std::optional<uint64_t> samples;  // as asked; unset: each model's needed size
  std::string golden_stop;
  std::vector<uint32_t> golden_result;
  std::array<uint32_t, 16> golden_core{};
  std::array<uint32_t, 33> golden_fpu{};
  std::vector<ModelReport> models;
  std::map<uint32_t, AddressReport> addresses;
  std::optional<Shard> shard;  // set in a shard's report; a merge clears it
  // Timing, the one part a merge does not reproduce exactly: wall seconds, boards at once, and the CPU seconds
  // the boards used (the workers' thread CPU time, so a loaded machine does not inflate it).
  double seconds = 0;
  unsigned jobs = 0;
  double core_seconds = 0;
  uint64_t runs = 0;
};

// Records the golden run, plans the faults, runs this shard's share on `jobs` boards at once and tallies them.
CampaignReport run_campaign(const CampaignTarget& target, const CampaignIdentity& identity,
                            const CampaignOptions& options);

// Combines the reports of the shards 0 to N-1 of one campaign into the report one run would give (the timing
// summed). BadInput when they do not belong together (image, window, models, seed, samples, shard count) or a
// shard is missing or given twice, naming it.
CampaignReport merge_reports(const std::vector<CampaignReport>& shards);

}  // namespace vboard::campaign
