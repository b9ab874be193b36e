#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"
#include "image/source_lines.hpp"
#include "periph/peripheral.hpp"

namespace vboard {

// How one boot with one injected fault ended, and where.
struct FaultOutcome {
  std::string fault;
  std::string effect;         // what the fault does, as its model declares it
  std::string outcome;        // the run's outcome (error_handler, idle, timeout, ...) or "error" when the run failed
  std::string stop_function;  // where the core stopped
  std::optional<SourceLocation> stop_line;    // its source line
  std::string routine;                        // the bring-up routine running then (MX_*, SystemClock_Config)
  std::optional<SourceLocation> failed_call;  // in that routine: the call that led to _Error_Handler
  uint64_t stop_time_us = 0;                  // board time from reset to the stop
  bool controlled = false;                    // a stop the firmware meant (see controlled_outcome)
  std::string verdict;                        // one line on what the outcome means
};

struct CampaignOptions {
  uint64_t time_limit_ms = 10000;  // as a single run: past the bring-up's longest HAL time-out
  unsigned jobs = 0;               // boards run at once; 0: one per core
  // Called from the worker threads, one call at a time, after each boot: done so far, total, the fault.
  std::function<void(size_t, size_t, const std::string&)> progress{};
};

// The firmware's own failure stops: _Error_Handler (a HAL call failed), the self-test's failure loop and the
// allocation failure loop, each a documented outcome. The idle loop (the fault went unnoticed), a timeout (a
// hang), the default handler (an unhandled fault or interrupt), a lockup or a spin anywhere else are not.
bool controlled_outcome(const std::string& outcome);

// A campaign: the image booted without any fault, then once per fault.
struct FaultCampaign {
  FaultOutcome baseline;               // fault "" (none); idle when the image is sound
  std::vector<FaultOutcome> outcomes;  // one per fault, in the order given
  // Whether the baseline reached the idle loop. When it did not, a fault's stop cannot be told from the
  // image's own: no fault counts as a controlled stop, and the campaign fails.
  [[nodiscard]] bool baseline_idle() const { return baseline.outcome == "idle"; }
  [[nodiscard]] bool passed() const;
};

// Boots `image` without a fault and once per fault of `faults`, each on its own board, `jobs` boards at a time,
// and says how each ended. `lines` (the image's DWARF information) is read on the calling thread only.
FaultCampaign run_fault_campaign(const ElfImage& image, const SourceLines& lines, const FaultList& faults,
                                 const CampaignOptions& options);

// The function a stop is named by: the innermost DWARF scope at the address (an inlined function included) when
// the DWARF subprogram there is the function the symbol table names; the symbol otherwise (code without a
// subprogram of its own, such as the start-up's assembler, or debug information that names another function).
std::string stop_function_name(const std::vector<SourceScope>& scopes, const std::string& symbol);

}  // namespace vboard
