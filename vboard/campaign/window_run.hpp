#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/machine.hpp"
#include "campaign/checkpoints.hpp"
#include "campaign/fault_space.hpp"
#include "campaign/target.hpp"

namespace vboard::campaign {

// How the runs are bounded, in board time.
struct RunSettings {
  uint64_t checkpoint_spacing = 4096;  // window instructions between two checkpoints
  // An idle run is final once the core has stayed in the idle loop this long with interrupts served: past the
  // next TIM6 and SysTick interrupts, so a fault in what they use (a handle) shows.
  Picoseconds observe = 2'000'000'000;       // 2 ms
  Picoseconds storm_window = 200'000'000;    // 200 us
  // A run still going at the window's start + hang_factor x its golden duration + hang_margin is a hang.
  uint64_t hang_factor = 2;
  Picoseconds hang_margin = 200'000'000;     // 200 us
  Picoseconds golden_limit = 10'000'000'000'000;  // 10 s: the golden run to the window's end and its verdict
  // The golden run keeps 5 bytes per window instruction: a longer window is refused rather than eat the memory.
  uint64_t max_window = 16'000'000;
};

// Where a run stopped and what that means, before the golden comparison.
struct Verdict {
  Outcome outcome = Outcome::hang;  // masked stands for idle until compared
  std::string stop;                 // the stop's name: a function, "lockup", "storm", "timeout"
  uint32_t pc = 0;
};

// The run without a fault, which every fault run is compared with.
struct GoldenRun {
  uint64_t length = 0;          // instructions in the window
  std::vector<uint32_t> pcs;    // the address of each window instruction
  std::vector<uint8_t> sizes;   // its width in bytes
  uint32_t start_address = 0;
  uint32_t end_address = 0;
  Picoseconds start_time = 0;
  Picoseconds end_time = 0;     // when the window's end was reached
  Verdict verdict;
  std::vector<uint32_t> result;  // the target's result words at the verdict
  std::array<uint32_t, 16> core{};  // R0-R12, SP, LR, xPSR at the verdict
  std::array<uint32_t, 33> fpu{};   // S0-S31, FPSCR at the verdict
};

// One fault run's outcome.
struct FaultResult {
  Outcome outcome = Outcome::hang;
  bool wrong_result = false;  // silent: the check's own result (testIndex) differs, not only the data
  std::string stop;
};

// Runs the window once without a fault, from a new board at the target's start, taking a checkpoint every
// `settings.checkpoint_spacing` instructions when the board can restore them. BadInput when the window never
// ends or the golden run does not end idle (the campaign compares with a passing run).
GoldenRun record_golden(const CampaignTarget& target, Checkpoints& checkpoints, const RunSettings& settings);

// Runs faults, one board reused from run to run. Not shared between threads: one per worker.
class FaultRunner {
 public:
  FaultRunner(const CampaignTarget& target, const Checkpoints& checkpoints, const GoldenRun& golden,
              const std::vector<FaultModel>& models, const RunSettings& settings);
  ~FaultRunner();
  FaultResult run(const Fault& fault);

 private:
  void reach(uint64_t point);
  void apply(const Fault& fault, const FaultModel& model);
  void flip_fetch(const Fault& fault);

  const CampaignTarget& target_;
  const Checkpoints& checkpoints_;
  const GoldenRun& golden_;
  const std::vector<FaultModel>& models_;
  RunSettings settings_;
  std::unique_ptr<Machine> board_;
};

// Runs `board` on from where it stands to a verdict, serving interrupts, until `limit` (a hang).
Verdict run_to_verdict(Machine& board, const CampaignTarget& target, Picoseconds limit, const RunSettings& settings);

}  // namespace vboard::campaign
