#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state_stream.hpp"

namespace vboard {

// Instructions spent in chosen functions, inclusive of their callees and exclusive of exception handlers: the
// run loop counts thread-mode instructions separately, and a call is measured from the block at the function's
// entry to the block at the return address the caller left in LR. A call still open when the run stops is
// counted up to that point.
class Profiler {
 public:
  void watch(const std::string& name, uint32_t entry);
  [[nodiscard]] bool watches(uint32_t address) const;
  // Watching a function twice is watching it once. `lr` is read only when `address` is a watched entry.
  void on_block(uint32_t address, uint32_t lr, uint64_t thread_instructions);
  [[nodiscard]] std::map<std::string, uint64_t> totals(uint64_t thread_instructions_now) const;
  // How many calls of `name` have returned; nothing when it is not watched.
  [[nodiscard]] std::optional<uint64_t> returns(const std::string& name) const;
  void clear_counts();
  // The watched functions with their open calls and totals.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  struct Function {
    std::string name;
    uint32_t entry;
    bool open = false;
    uint32_t return_address = 0;
    uint64_t started = 0;
    uint64_t total = 0;
    uint64_t returns = 0;
  };
  std::vector<Function> functions_;
};

}  // namespace vboard
