#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// The frame is written, the vector fetched and the frame read back under the rules of a guest access (see
// Engine::guest_store_u32): a frame word that does not land in writable memory is a stacking error (BFSR.STKERR)
// and never changes flash; the entry completes and the derived bus fault follows at once, escalating to hard
// fault when it cannot preempt. A vector that cannot be read escalates to hard fault (HFSR.VECTTBL); a vector
// without the Thumb bit clears EPSR.T, so the handler's first instruction takes an INVSTATE usage fault. A fault
// that not even hard fault can take locks the core up; the chain of faults that led there is its cause.
//
// Entry and return set the event register WFE waits on (ExceptionState::event_register).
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
  // The instruction whose exception or fault began the chain that locked the core up, and the chain itself.
  [[nodiscard]] uint32_t lockup_pc() const { return lockup_pc_; }
  [[nodiscard]] const std::string& lockup_cause() const { return lockup_cause_; }

  // EPSR.T. Cleared by a reset or exception vector without bit 0, or a frame whose xPSR has T clear; the run
  // loop then raises the INVSTATE usage fault before the next instruction executes.
  [[nodiscard]] bool thumb_state() const { return thumb_; }
  void set_thumb_state(bool on) { thumb_ = on; }

  // EPSR.T and the lockup state with its cause (the registers are the engine's).
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

  void reset() {
    locked_up_ = false;
    lockup_pc_ = 0;
    lockup_cause_.clear();
    chain_.clear();
    thumb_ = true;
  }

 private:
  // Faults raised inside one entry (a stacking error during an exception entry, its escalation, ...) belong to
  // one chain; the outermost call starts it.
  class ChainScope {
   public:
    ChainScope(ExceptionUnit& unit, uint32_t pc) : unit_(unit) {
      if (unit_.depth_++ == 0) {
        unit_.chain_.clear();
        unit_.chain_pc_ = pc;
      }
    }
    ~ChainScope() { --unit_.depth_; }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;

   private:
    ExceptionUnit& unit_;
  };

  void note(std::string event);

  Engine& engine_;
  ExceptionState& state_;
  BoardLog& log_;
  bool locked_up_ = false;
  uint32_t lockup_pc_ = 0;
  std::string lockup_cause_;
  bool thumb_ = true;
  int depth_ = 0;
  uint32_t chain_pc_ = 0;
  std::vector<std::string> chain_;
};

// "SysTick", "HardFault", "IRQ54": the exception's name as the reference manuals write it.
std::string exception_name(int exception);

}  // namespace vboard
