#pragma once

#include <cstdint>
#include <optional>

#include "base/board_log.hpp"
#include "cpu/engine.hpp"
#include "cpu/nvic.hpp"

namespace vboard {

// Exception entry and return as ARMv7-M defines them, done by the board because Unicorn has no NVIC: the
// 8-word frame (26 words with the FP context when CONTROL.FPCA is set), 8-byte frame alignment recorded in
// xPSR bit 9, LR = EXC_RETURN, IPSR = exception number, the vector fetched through VTOR. Unicorn is put into
// handler mode through its IPSR register; it then stops with a prefetch abort when the handler branches to an
// EXC_RETURN value, which the board reports here as `exception_return`.
//
// Not modelled: lazy FP stacking (the FP registers are always written, which software cannot tell apart except
// by timing), tail-chaining and late arrival (a pending exception is taken after the unstacking, with the same
// result), the security extension.
class ExceptionUnit {
 public:
  ExceptionUnit(Engine& engine, ExceptionState& state, BoardLog& log) : engine_(engine), state_(state), log_(log) {}

  [[nodiscard]] int execution_priority() const;
  [[nodiscard]] bool in_handler_mode() const;
  [[nodiscard]] uint32_t current_exception() const;

  // Enters the highest-priority pending exception if it preempts the current execution priority.
  bool take_pending();
  void enter(int exception, uint32_t return_address);
  // Handles a branch to `exc_return` (an EXC_RETURN value) in handler mode.
  void exception_return(uint32_t exc_return);

  // A synchronous fault of kind `fault` at the instruction at `faulting_pc`, with its status bits. Escalates to
  // hard fault when the fault is disabled (SHCSR) or cannot preempt. Returns false on lockup.
  bool raise_fault(int fault, uint32_t faulting_pc, uint32_t cfsr_bits, std::optional<uint32_t> fault_address);

  [[nodiscard]] bool locked_up() const { return locked_up_; }
  void reset() { locked_up_ = false; }

 private:
  Engine& engine_;
  ExceptionState& state_;
  BoardLog& log_;
  bool locked_up_ = false;
};

}  // namespace vboard
