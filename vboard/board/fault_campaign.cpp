// The fault campaign: one board per fault, boots in parallel, then the stop of each explained from the image's
// debug information. The boards share only the loaded image (read-only); each worker keeps its report, the
// call trace of the bring-up routines and a snapshot of the core, and the DWARF lookups (libdw, not
// thread-safe) run afterwards on the calling thread.
//
// The bring-up routine of an _Error_Handler stop comes from the return address of _Error_Handler's frame (its
// call-frame information) and the scopes at the call: that names a routine the compiler inlined into main as
// well as one kept out of line, and the call's line. Otherwise the routine is the innermost traced one still
// open when the run ended (the flight recorder's call trace), else the scope at the stop.
//
// A boot that reaches the idle loop is explained, not a miss, when no peripheral that declares the fault had its
// clock on at the end: the firmware does not use that peripheral, so the fault had nothing to act on.

#include "board/fault_campaign.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "board/board_table.hpp"

namespace vboard {
namespace {

constexpr const char* error_handler = "_Error_Handler";
constexpr size_t snapshot_words = 64;

bool is_routine(const std::string& name) {
  return fnmatch("MX_*", name.c_str(), 0) == 0 || name == "SystemClock_Config";
}

struct Boot {
  RunReport report;
  FrameSnapshot snapshot;
  std::string error;
  std::vector<std::string> owners;  // the board-table rows that declare the fault
  bool owner_clocked = false;       // whether any of them had its clock on at the end
};

// The trace patterns that name functions of this image (the recorder refuses a pattern that matches none).
std::vector<std::string> trace_patterns(const SymbolTable& symbols) {
  std::vector<std::string> patterns;
  for (const char* pattern : {"MX_*", "SystemClock_Config", error_handler}) {
    const bool matches = std::any_of(symbols.all().begin(), symbols.all().end(), [&](const Symbol& symbol) {
      return symbol.kind == SymbolKind::function && fnmatch(pattern, symbol.demangled.c_str(), 0) == 0;
    });
    if (matches) {
      patterns.emplace_back(pattern);
    }
  }
  return patterns;
}

Boot boot(const ElfImage& image, const std::string& fault, const CampaignOptions& options,
          const std::vector<std::string>& patterns) {
  Boot result;
  try {
    RunOptions run_options;
    if (!fault.empty()) {
      run_options.faults = {fault};
    }
    run_options.time_limit_ms = options.time_limit_ms;
    run_options.trace.calls = patterns;
    FirmwareRun run(image, run_options);
    result.report = run.run();
    Machine& machine = run.machine();
    static constexpr int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    for (size_t i = 0; i < 16; ++i) {
      result.snapshot.registers[i] = machine.engine().reg(ids[i]);
    }
    result.snapshot.stack_base = result.snapshot.registers[13];
    for (const auto& row : stm32f746_board()) {
      if (fault.empty()) {
        break;
      }
      const bool declares = std::any_of(row.faults.begin(), row.faults.end(),
                                        [&](const FaultInfo& declared) { return declared.name == fault; });
      if (declares) {
        result.owners.emplace_back(row.name);
        result.owner_clocked = result.owner_clocked || machine.rcc().clock_enabled(row.gate);
      }
    }
    for (size_t i = 0; i < snapshot_words; ++i) {
      const uint64_t address = uint64_t{result.snapshot.stack_base} + 4 * i;
      if (address > UINT32_MAX - 3 || !machine.debug_address_valid(static_cast<uint32_t>(address), 4)) {
        break;
      }
      result.snapshot.stack.push_back(machine.debug_read(static_cast<uint32_t>(address), 4));
    }
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  return result;
}

// The innermost traced routine still open at the end of the calls list, or at the first entry of `until`.
std::string open_routine(const std::vector<CallTraceEntry>& calls, const char* until) {
  std::vector<std::string> open;
  for (const auto& call : calls) {
    if (until != nullptr && call.entry && call.function == until) {
      break;
    }
    if (call.entry) {
      open.push_back(call.function);
    } else if (!open.empty()) {
      open.pop_back();
    }
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (is_routine(*it)) {
      return *it;
    }
  }
  return "";
}

std::optional<Picoseconds> first_entry(const std::vector<CallTraceEntry>& calls, const char* function) {
  for (const auto& call : calls) {
    if (call.entry && call.function == function) {
      return call.time;
    }
  }
  return std::nullopt;
}

// The routine among `scopes` (innermost first) and the line in it that leads to `address`: the call site of
// the scope inlined into it, or the line of `address` itself when nothing is inlined there.
void routine_from_scopes(const SourceLines& lines, uint32_t address, FaultOutcome& out) {
  const auto scopes = lines.scopes_at(address);
  for (size_t i = 0; i < scopes.size(); ++i) {
    if (!is_routine(scopes[i].function)) {
      continue;
    }
    out.routine = scopes[i].function;
    out.failed_call = i == 0 ? lines.line_at(address) : scopes[i - 1].call_site;
    return;
  }
}

std::string verdict_for(const FaultOutcome& out) {
  if (out.outcome == "error_handler") {
    return "a HAL call failed and the bring-up stopped in _Error_Handler";
  }
  if (out.outcome == "selftest_failed") {
    return "the self-test failed and stopped in its own loop";
  }
  if (out.outcome == "alloc_failed") {
    return "the magnitude buffer could not be allocated";
  }
  if (out.outcome == "idle") {
    return "not noticed: the bring-up went on to the idle loop";
  }
  if (out.outcome == "timeout") {
    return "a hang: still running at the time limit";
  }
  if (out.outcome == "default_handler") {
    return "a crash: an unhandled fault or interrupt in Default_Handler";
  }
  if (out.outcome == "lockup") {
    return "a crash: the core locked up on a fault it could not take";
  }
  if (out.outcome == "storm") {
    return "a live-lock: an interrupt storm starved the firmware";
  }
  if (out.outcome == "error") {
    return "the board could not run it";
  }
  return "stuck outside the firmware's stops";
}

FaultOutcome explain(const FaultInfo& fault, const Boot& boot, const SourceLines& lines) {
  FaultOutcome out;
  out.fault = std::string(fault.name);
  out.effect = std::string(fault.effect);
  if (!boot.error.empty()) {
    out.outcome = "error";
    out.stop_function = boot.error;
    out.verdict = verdict_for(out);
    return out;
  }
  const RunReport& report = boot.report;
  out.outcome = report.outcome;
  // The innermost function at the stop, an inlined one included, as addr2line -i names it first.
  out.stop_function = stop_function_name(lines.scopes_at(report.spin_pc), report.spin_symbol);
  out.stop_line = lines.line_at(report.spin_pc);
  out.stop_time_us = report.stop_time_us;
  const std::vector<CallTraceEntry> no_calls;
  const auto& calls = report.trace ? report.trace->calls : no_calls;
  if (report.outcome == "error_handler") {
    if (const auto entry = first_entry(calls, error_handler); entry) {
      out.stop_time_us = *entry / 1'000'000;
    }
    if (const auto back = lines.return_address(boot.snapshot); back && *back >= 2) {
      routine_from_scopes(lines, *back - 2, out);  // inside the BL that called it
    }
    if (out.routine.empty()) {
      out.routine = open_routine(calls, error_handler);
    }
  } else {
    out.routine = open_routine(calls, nullptr);
    if (out.routine.empty()) {
      FaultOutcome scoped;
      routine_from_scopes(lines, report.spin_pc, scoped);
      out.routine = scoped.routine;
    }
  }
  out.controlled = controlled_outcome(out.outcome);
  out.verdict = verdict_for(out);
  if (report.outcome == "idle" && !boot.owners.empty() && !boot.owner_clocked) {
    // Explained: a fault of a peripheral the firmware never clocks has nothing to act on.
    std::string names;
    for (const auto& name : boot.owners) {
      names += (names.empty() ? "" : ", ") + name;
    }
    out.controlled = true;
    out.verdict =
        "explained: the firmware never switches on the clock of " + names + ", so the fault has nothing to act on";
  }
  return out;
}

// A demangled name without its qualifiers and parameters, as DW_AT_name holds it: "ns::f(int)" -> "f".
std::string plain_name(const std::string& demangled) {
  int depth = 0;
  size_t end = demangled.size();
  size_t begin = 0;
  for (size_t i = 0; i < demangled.size(); ++i) {
    const char c = demangled[i];
    if (c == '(' || c == '<') {
      if (depth == 0 && c == '(' && i > 0 && end == demangled.size()) {
        end = i;  // the parameter list
      }
      ++depth;
    } else if ((c == ')' || c == '>') && depth > 0) {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < demangled.size() && demangled[i + 1] == ':' && i < end) {
      begin = i + 2;
    }
  }
  return demangled.substr(begin, end > begin ? end - begin : 0);
}

}  // namespace

std::string stop_function_name(const std::vector<SourceScope>& scopes, const std::string& symbol) {
  if (scopes.empty() || plain_name(symbol) != scopes.back().function) {
    return symbol;
  }
  return scopes.front().function;
}

bool FaultCampaign::passed() const {
  return baseline_idle() &&
         std::all_of(outcomes.begin(), outcomes.end(), [](const FaultOutcome& out) { return out.controlled; });
}

bool controlled_outcome(const std::string& outcome) {
  return outcome == "error_handler" || outcome == "selftest_failed" || outcome == "alloc_failed";
}

FaultCampaign run_fault_campaign(const ElfImage& image, const SourceLines& lines, const FaultList& faults,
                                 const CampaignOptions& options) {
  const auto patterns = trace_patterns(image.symbols);
  // Boot 0 is the baseline, without a fault; boot i + 1 injects faults[i].
  const size_t total = faults.size() + 1;
  const auto fault_of = [&](size_t boot_index) {
    return boot_index == 0 ? std::string() : std::string(faults[boot_index - 1].name);
  };
  std::vector<Boot> boots(total);
  unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(total));
  std::atomic<size_t> next{0};
  size_t done = 0;
  std::mutex progress_lock;
  auto worker = [&] {
    for (size_t i = next++; i < total; i = next++) {
      boots[i] = boot(image, fault_of(i), options, patterns);
      const std::lock_guard<std::mutex> hold(progress_lock);
      ++done;
      if (options.progress) {
        options.progress(done, total, i == 0 ? std::string("no fault") : fault_of(i));
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j) {
    pool.emplace_back(worker);
  }
  for (auto& thread : pool) {
    thread.join();
  }
  FaultCampaign campaign;
  campaign.baseline = explain(FaultInfo{"", "none: the image as it is"}, boots[0], lines);
  campaign.baseline.controlled = false;
  campaign.baseline.verdict = campaign.baseline_idle() ? "the image reaches its idle loop without a fault"
                                                       : "without a fault the image does not reach its idle loop";
  for (size_t i = 0; i < faults.size(); ++i) {
    FaultOutcome out = explain(faults[i], boots[i + 1], lines);
    if (!campaign.baseline_idle() && out.controlled) {
      // Without a fault the image never gets to its idle loop either: a stop under the fault proves nothing.
      out.controlled = false;
      out.verdict = "not judged: without any fault the image ends " + campaign.baseline.outcome + ", not idle";
    }
    campaign.outcomes.push_back(std::move(out));
  }
  return campaign;
}

}  // namespace vboard
