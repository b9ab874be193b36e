#pragma once

#include <array>
#include <cstdint>

#include "board/bus.hpp"
#include "cpu/engine.hpp"

namespace vboard {

// One checked pass round a loop that came back to its first block with the core registers unchanged. The loop
// may be skipped ahead only if an iteration leaves the whole machine as it found it: every register (the
// special and floating-point ones too), memory (no write at all) and the models (no write, no read with a side
// effect or a value that may follow the clock). The pass runs in a slice of its own with a write hook; it
// proves the iteration quiet or it does not, and anything it cannot tell counts as not quiet.
class QuietLoopCheck {
 public:
  QuietLoopCheck(Engine& engine, const Bus& bus) : engine_(engine), bus_(bus) {}
  QuietLoopCheck(const QuietLoopCheck&) = delete;
  QuietLoopCheck& operator=(const QuietLoopCheck&) = delete;
  ~QuietLoopCheck();

  // Before the slice of the pass: the loop starts at `address`, its code lies in [code_begin, code_end) and an
  // iteration ran `iteration_instructions` instructions when it was found.
  void begin(uint32_t address, uint32_t code_begin, uint32_t code_end, uint64_t iteration_instructions);
  // After the slice, however it ended: the hook goes and the loop's code is translated afresh without it.
  void end();

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] uint32_t address() const { return address_; }
  [[nodiscard]] uint64_t iteration_instructions() const { return iteration_instructions_; }
  // A block of the pass that the run loop must see every time (a profiled function's entry or return).
  void mark_observed_block() { observed_block_ = true; }

  // Called with the core back at address(), `instructions` after the pass began.
  [[nodiscard]] bool iteration_was_quiet(uint64_t instructions) const;

 private:
  static constexpr size_t register_count = 55;
  using Registers = std::array<uint32_t, register_count>;

  static void on_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* context);
  [[nodiscard]] Registers read_registers() const;

  Engine& engine_;
  const Bus& bus_;
  bool active_ = false;
  uc_hook write_hook_ = 0;
  uint32_t address_ = 0;
  uint32_t code_begin_ = 0;
  uint32_t code_end_ = 0;
  uint64_t iteration_instructions_ = 0;
  uint64_t writes_ = 0;
  uint64_t bus_accesses_before_ = 0;
  bool observed_block_ = false;
  Registers registers_before_{};
};

}  // namespace vboard
