#pragma once

#include <array>
#include <cstdint>

#include "board/bus.hpp"
#include "cpu/engine.hpp"

namespace vboard {

// One checked pass round a loop that came back to its first block with the core registers unchanged. The loop
// may be skipped ahead only if an iteration leaves the whole machine as it found it: every register (the
// special and floating-point ones too), memory (no write at all) and the models (no write, no read with a side
// effect or a value that may follow the clock). The pass runs in a slice of its own; it proves the iteration
// quiet or it does not, and anything it cannot tell counts as not quiet.
//
// No write: a block without a store instruction cannot make one, so only the blocks of the loop that can store
// need watching. Those (the span of them the probe saw) are translated afresh with a write hook for the pass and
// once more without it after (see Engine::drop_translations); a loop without any, such as a poll of a flag and
// the tick, runs its pass with no hook on the translations it has, so a wait checked again after every tick
// does not translate its code twice per tick. A block that can store and runs outside that span leaves the pass
// unproven.
class QuietLoopCheck {
 public:
  QuietLoopCheck(Engine& engine, const Bus& bus) : engine_(engine), bus_(bus) {}
  QuietLoopCheck(const QuietLoopCheck&) = delete;
  QuietLoopCheck& operator=(const QuietLoopCheck&) = delete;
  ~QuietLoopCheck();

  // Before the slice of the pass: the loop starts at `address`, its blocks that can store lie in
  // [code_begin, code_end) (empty when it has none) and an iteration ran `iteration_instructions` instructions
  // when it was found.
  void begin(uint32_t address, uint32_t code_begin, uint32_t code_end, uint64_t iteration_instructions);
  // After the slice, however it ended: the hook, if the pass had one, goes and the code it watched is
  // translated afresh without it.
  void end();

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] uint32_t address() const { return address_; }
  [[nodiscard]] uint64_t iteration_instructions() const { return iteration_instructions_; }
  // A block of the pass that the run loop must see every time (a profiled function's entry or return).
  void mark_observed_block() { observed_block_ = true; }
  // Every block of the pass as it is about to run; `may_write`: an instruction of it can store.
  void note_block(uint32_t address, bool may_write) {
    if (may_write && !(watched_ && address >= code_begin_ && address < code_end_)) {
      unwatched_store_ = true;
    }
  }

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
  bool watched_ = false;          // the pass has the write hook over [code_begin_, code_end_)
  bool unwatched_store_ = false;  // a block that can store ran outside it
  Registers registers_before_{};
};

}  // namespace vboard
