/*
 * Counts the instructions spent in watched functions, callees included, by following executed
 * blocks. A call opens when a block starts at the function's entry and closes when one starts at
 * the return address taken from LR at that moment. Totals come from differences of the caller's
 * running thread instruction count.
 */
#include "board/profiler.hpp"

namespace vboard {

// Entries are stored without the Thumb bit, so they compare equal to plain block addresses.
// Watching the same name and entry again keeps the existing counts.
void Profiler::watch(const std::string& name, uint32_t entry) {
  for (const auto& function : functions_) {
    if (function.name == name && function.entry == (entry & ~1U)) {
      return;
    }
  }
  functions_.push_back(Function{name, entry & ~1U});
}

bool Profiler::watches(uint32_t address) const {
  // Asked for every executed block: an index loop, which even an unoptimised build keeps cheap.
  const Function* functions = functions_.data();
  for (size_t i = 0, count = functions_.size(); i < count; ++i) {
    if (functions[i].entry == address || (functions[i].open && functions[i].return_address == address)) {
      return true;
    }
  }
  return false;
}

void Profiler::on_block(uint32_t address, uint32_t lr, uint64_t thread_instructions) {
  for (auto& function : functions_) {
    // Entered at count 1'000 and back at 1'250, a call adds 250. Entries while it is open are
    // ignored, so recursion is not counted twice.
    if (function.open && address == function.return_address) {
      function.total += thread_instructions - function.started;
      function.open = false;
      ++function.returns;
      continue;
    }
    if (!function.open && address == function.entry) {
      function.open = true;
      function.return_address = lr & ~1U;
      function.started = thread_instructions;
    }
  }
}

std::map<std::string, uint64_t> Profiler::totals(uint64_t thread_instructions_now) const {
  std::map<std::string, uint64_t> result;
  for (const auto& function : functions_) {
    // A call still open contributes its part so far, so the count passed in must not be below the
    // one it started at.
    result[function.name] = function.total + (function.open ? thread_instructions_now - function.started : 0);
  }
  return result;
}

std::optional<uint64_t> Profiler::returns(const std::string& name) const {
  for (const auto& function : functions_) {
    if (function.name == name) {
      return function.returns;
    }
  }
  return std::nullopt;
}

// The watch list stays. A call open at this point is forgotten, and its return will not be
// counted.
void Profiler::clear_counts() {
  for (auto& function : functions_) {
    function.open = false;
    function.total = 0;
    function.returns = 0;
  }
}

void Profiler::save_state(StateWriter& out) const {
  out.u64(functions_.size());
  for (const auto& function : functions_) {
    out.text(function.name);
    out.u32(function.entry);
    out.boolean(function.open);
    out.u32(function.return_address);
    out.u64(function.started);
    out.u64(function.total);
    out.u64(function.returns);
  }
}

void Profiler::load_state(StateReader& in) {
  // The saved list replaces the current one, names and entries included, and its fields follow the
  // order of save_state.
  functions_.resize(in.count(42));
  for (auto& function : functions_) {
    function.name = in.text();
    function.entry = in.u32();
    function.open = in.boolean();
    function.return_address = in.u32();
    function.started = in.u64();
    function.total = in.u64();
    function.returns = in.u64();
  }
}

}  // namespace vboard
