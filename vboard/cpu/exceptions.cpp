/*
 * Moves the emulated core into and out of exception handlers by editing the engine's registers and
 * the guest stack, and turns faults into further entries. take_pending enters what the NVIC state
 * lets preempt, and exception_return undoes an entry from the frame it left. enter and raise_fault
 * call each other, so one bad stack or vector can nest several entries; ChainScope and note gather
 * these into a single chain, which becomes the lock-up cause. The Thumb bit is tracked in thumb_,
 * while the engine's xPSR is written with T set.
 */
#include "cpu/exceptions.hpp"

#include <array>
#include <utility>

#include "base/hex.hpp"
#include "base/state_stream.hpp"

namespace vboard {
namespace {

constexpr uint32_t control_spsel = 1U << 1;
constexpr uint32_t control_fpca = 1U << 2;
constexpr uint32_t xpsr_align = 1U << 9;
constexpr uint32_t xpsr_thumb = 1U << 24;
constexpr uint32_t xpsr_apsr_bits = 0xF80F0000U;  // N Z C V Q and GE
constexpr uint32_t basic_frame_size = 0x20;
constexpr uint32_t fp_frame_size = 0x68;  // 8 words, S0-S15, FPSCR and one reserved word

// In frame order, one word each from offset 0. enter and exception_return rely on the positions:
// index 6 is PC, 7 is xPSR, and the six before them are restored unchanged.
constexpr std::array<int, 8> basic_frame_registers{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                   UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

bool valid_exc_return(uint32_t value) {
  // Bit 4 is left out of both tests because it only selects the frame size. 0xFFFFFFFD and
  // 0xFFFFFFED both pass, while 0xFFFFFFF5 fails: its low digit 5 asks for handler mode on the
  // process stack.
  if ((value & 0xFFFFFFE0U) != 0xFFFFFFE0U) {
    return false;
  }
  const uint32_t low = value & 0xFU;
  return low == 0x1U || low == 0x9U || low == 0xDU;
}

// " (BFSR.STKERR)": the status bits a fault sets, by their ARMv7-M names.
std::string fault_bits_text(uint32_t bits, std::optional<uint32_t> address) {
  static constexpr std::array<std::pair<uint32_t, const char*>, 11> names{{
      {fault_status::iaccviol, "MMFSR.IACCVIOL"},
      {fault_status::ibuserr, "BFSR.IBUSERR"},
      {fault_status::preciserr, "BFSR.PRECISERR"},
      {fault_status::unstkerr, "BFSR.UNSTKERR"},
      {fault_status::stkerr, "BFSR.STKERR"},
      {fault_status::undefinstr, "UFSR.UNDEFINSTR"},
      {fault_status::invstate, "UFSR.INVSTATE"},
      {fault_status::invpc, "UFSR.INVPC"},
      {fault_status::nocp, "UFSR.NOCP"},
      {fault_status::unaligned, "UFSR.UNALIGNED"},
      {fault_status::divbyzero, "UFSR.DIVBYZERO"},
  }};
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((bits & bit) != 0) {
      text += (text.empty() ? "" : ", ") + std::string(name);
    }
  }
  if (address) {
    text += (text.empty() ? "" : ", ") + std::string("address ") + hex32(*address);
  }
  // Empty when there is neither a bit nor an address, so raise_fault can append the result
  // unconditionally.
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

int ExceptionUnit::execution_priority() const {
  return state_.execution_priority(engine_.reg(UC_ARM_REG_PRIMASK), engine_.reg(UC_ARM_REG_FAULTMASK),
                                   engine_.reg(UC_ARM_REG_BASEPRI));
}

uint32_t ExceptionUnit::current_exception() const {
  return engine_.reg(UC_ARM_REG_IPSR) & 0x1FFU;
}

bool ExceptionUnit::in_handler_mode() const {
  return current_exception() != 0;
}

bool ExceptionUnit::take_pending() {
  // At most one exception is entered per call, and true means an entry was made, even if that
  // entry then faulted or locked up.
  const auto next = state_.preempting_exception(execution_priority());
  if (!next) {
    return false;
  }
  enter(*next, engine_.reg(UC_ARM_REG_PC));
  return true;
}

void ExceptionUnit::enter(int exception, uint32_t return_address) {
  const ChainScope scope(*this, return_address);
  // Mode and CONTROL are sampled before anything is written, because the frame layout, the stack
  // choice and EXC_RETURN must all describe the interrupted context.
  const bool from_thread = !in_handler_mode();
  const uint32_t control = engine_.reg(UC_ARM_REG_CONTROL);
  const bool on_process_stack = from_thread && (control & control_spsel) != 0;
  const bool fp_context = (control & control_fpca) != 0;
  const int stack_register = on_process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP;

  const uint32_t sp = engine_.reg(stack_register);
  const uint32_t frame_size = fp_context ? fp_frame_size : basic_frame_size;
  // Rounding down can skip one word, which bit 9 of the stacked xPSR records. With SP 0x20001004
  // and a basic frame, 0x20000FE4 rounds to 0x20000FE0 and realigned is true; the return adds 0x20
  // + 4 and arrives back at 0x20001004. Both frame sizes are multiples of 8, so bit 2 of SP alone
  // tells whether a word was skipped.
  const uint32_t frame = (sp - frame_size) & ~7U;
  const bool realigned = (sp & 4U) != 0;

  std::array<uint32_t, 8> saved{};
  for (size_t i = 0; i < saved.size(); ++i) {
    saved[i] = engine_.reg(basic_frame_registers[i]);
  }
  // The caller's address replaces the engine's PC, since for a fault raised during another entry
  // the two can differ.
  saved[6] = return_address & ~1U;
  saved[7] = (saved[7] & ~(xpsr_align | xpsr_thumb)) | (realigned ? xpsr_align : 0U) | (thumb_ ? xpsr_thumb : 0U);
  // Every word is attempted, as the core does; the first that fails is the one the cause names.
  std::optional<uint32_t> stacking_error;
  const auto push = [&](uint32_t address, uint32_t value) {
    // The store stands left of the && so that it is still made once an error has been recorded.
    if (!engine_.guest_store_u32(address, value) && !stacking_error) {
      stacking_error = address;
    }
  };
  for (size_t i = 0; i < saved.size(); ++i) {
    push(frame + static_cast<uint32_t>(4 * i), saved[i]);
  }
  if (fp_context) {
    for (int i = 0; i < 16; ++i) {
      const float value = engine_.reg_float(UC_ARM_REG_S0 + i);
      uint32_t bits = 0;
      static_assert(sizeof bits == sizeof value);
      // Copies the bit pattern; an ordinary conversion would stack the rounded number instead of
      // the register's contents.
      __builtin_memcpy(&bits, &value, sizeof bits);
      push(frame + 0x20U + static_cast<uint32_t>(4 * i), bits);
    }
    push(frame + 0x60U, engine_.reg(UC_ARM_REG_FPSCR));
    push(frame + 0x64U, 0);
  }
  // SP moves even when stacking failed, so a derived fault builds its own frame below this one.
  engine_.set_reg(stack_register, frame);

  // Starts from a return to handler mode on the main stack with an FP frame and adds bits from
  // there. Thread mode on PSP without FP context gives 0xE1 | 0x10 | 0x8 | 0x4, so LR becomes
  // 0xFFFFFFFD; a handler interrupted without FP context gives 0xFFFFFFF1.
  uint32_t exc_return = 0xFFFFFFE1U;
  exc_return |= fp_context ? 0U : 0x10U;
  exc_return |= from_thread ? 0x8U : 0U;
  exc_return |= on_process_stack ? 0x4U : 0U;

  // CONTROL first, while the core is still in its old mode, so that Unicorn swaps the banked stack pointer;
  // then IPSR, which puts Unicorn into handler mode.
  engine_.set_reg(UC_ARM_REG_CONTROL, control & ~(control_spsel | control_fpca));
  const uint32_t xpsr = engine_.reg(UC_ARM_REG_XPSR);
  // Only the flag bits survive from the old xPSR; the IT state is dropped, or the handler's first
  // instructions would run under the interrupted code's conditions.
  engine_.set_reg(UC_ARM_REG_XPSR, (xpsr & xpsr_apsr_bits) | xpsr_thumb | static_cast<uint32_t>(exception));
  engine_.set_reg(UC_ARM_REG_MSP, on_process_stack ? engine_.reg(UC_ARM_REG_MSP) : frame);

  // Done before the vector fetch, so that a fault raised below is weighed against a core already
  // inside this exception.
  state_.set_pending(exception, false);
  state_.set_active(exception, true);
  state_.event_register = true;  // exception entry is a WFE wake-up event
  engine_.set_reg(UC_ARM_REG_LR, exc_return);

  // The table holds one word per exception, with the initial SP in slot 0: SysTick, number 15, is
  // read from VTOR + 0x3C.
  const uint32_t vector_address = state_.vtor + 4U * static_cast<uint32_t>(exception);
  const auto vector = engine_.guest_load_u32(vector_address);
  if (stacking_error) {
    note("the frame of " + exception_name(exception) + " cannot be stacked: " + hex32(*stacking_error) +
         " is not writable memory");
  }
  if (!vector) {
    // A vector that cannot be read escalates to hard fault whatever the bus fault's state.
    note("the vector of " + exception_name(exception) + " cannot be fetched (HFSR.VECTTBL): " + hex32(vector_address) +
         " (VTOR " + hex32(state_.vtor) + ") is not readable memory");
    log_.guest_error("vector fetch for exception " + std::to_string(exception) + " from unmapped address " +
                     hex32(vector_address));
    engine_.set_reg(UC_ARM_REG_PC, return_address & ~1U);
    state_.hfsr |= fault_status::hfsr_vecttbl;
    // This path returns early, so a stacking error is reported through STKERR on the hard fault
    // and no separate bus fault follows.
    raise_fault(exception_number::hard_fault, return_address, stacking_error ? fault_status::stkerr : 0U, std::nullopt);
    return;
  }
  thumb_ = (*vector & 1U) != 0;
  if (!thumb_) {
    log_.guest_error("vector of exception " + std::to_string(exception) + " is " + hex32(*vector) +
                     ", which is not a Thumb address");
  }
  engine_.set_reg(UC_ARM_REG_PC, *vector & ~1U);
  if (log_.records(LogCategory::irq)) {
    // At the handler's first instruction, so the entry names the handler; the message, what it interrupted.
    log_.record(LogCategory::irq, exception_name(exception) + " entered from " + hex32(return_address & ~1U),
                *vector & ~1U, exception);
  }
  if (stacking_error) {
    // The derived fault preempts the handler before its first instruction, which it returns to.
    raise_fault(exception_number::bus_fault, *vector & ~1U, fault_status::stkerr, std::nullopt);
  }
}

void ExceptionUnit::exception_return(uint32_t exc_return) {
  // If the return itself starts the chain, chain_pc_ holds the EXC_RETURN value, and lockup_pc()
  // reports that value should the chain end in lock-up.
  const ChainScope scope(*this, exc_return);
  const uint32_t returning = current_exception();
  if (!valid_exc_return(exc_return) || returning == 0 || !state_.active(static_cast<int>(returning))) {
    log_.guest_error("exception return with invalid EXC_RETURN " + hex32(exc_return) + " from exception " +
                     std::to_string(returning));
    // The exception being left is not deactivated here, so the usage fault has to preempt it or
    // escalate.
    raise_fault(exception_number::usage_fault, engine_.reg(UC_ARM_REG_LR), fault_status::invpc, std::nullopt);
    return;
  }

  const bool to_thread = (exc_return & 0x8U) != 0;
  const bool process_stack = (exc_return & 0x4U) != 0;
  const bool fp_frame = (exc_return & 0x10U) == 0;
  const int stack_register = process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP;
  const uint32_t frame = engine_.reg(stack_register);

  std::optional<uint32_t> unstacking_error;
  // All words are read into locals before any register changes, so a failed read can abandon the
  // return with the handler's registers and stack pointer intact. The zero given for a failed word
  // is never restored.
  const auto pop = [&](uint32_t address) {
    const auto value = engine_.guest_load_u32(address);
    if (!value && !unstacking_error) {
      unstacking_error = address;
    }
    return value.value_or(0);
  };
  std::array<uint32_t, 8> saved{};
  for (size_t i = 0; i < saved.size(); ++i) {
    saved[i] = pop(frame + static_cast<uint32_t>(4 * i));
  }
  // S0 to S15 and then FPSCR; the reserved last word of the frame is not read, though popped still
  // counts it.
  std::array<uint32_t, 17> fp_words{};
  if (fp_frame) {
    for (size_t i = 0; i < fp_words.size(); ++i) {
      fp_words[i] = pop(frame + 0x20U + static_cast<uint32_t>(4 * i));
    }
  }
  if (unstacking_error) {
    // The return is abandoned: the handler stays active and the bus fault is taken from it.
    note("the frame of " + exception_name(static_cast<int>(returning)) +
         " cannot be unstacked: " + hex32(*unstacking_error) + " is not readable memory");
    raise_fault(exception_number::bus_fault, exc_return, fault_status::unstkerr, std::nullopt);
    return;
  }
  state_.set_active(static_cast<int>(returning), false);
  state_.event_register = true;  // so is exception return
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) {
      float value = 0;
      __builtin_memcpy(&value, &fp_words[static_cast<size_t>(i)], sizeof value);
      engine_.set_reg_float(UC_ARM_REG_S0 + i, value);
    }
    engine_.set_reg(UC_ARM_REG_FPSCR, fp_words[16]);
  }
  const uint32_t stacked_xpsr = saved[7];
  const uint32_t popped = (fp_frame ? fp_frame_size : basic_frame_size) + ((stacked_xpsr & xpsr_align) ? 4U : 0U);

  // IPSR first (back to thread mode when returning there), then CONTROL, whose SPSEL Unicorn applies only in
  // thread mode, then the stack pointers.
  const uint32_t ipsr = to_thread ? 0U : (stacked_xpsr & 0x1FFU);
  // T is forced on for the engine whatever the frame holds; the stacked T goes to thumb_ below.
  engine_.set_reg(UC_ARM_REG_XPSR, (stacked_xpsr & ~(xpsr_align | 0x1FFU)) | xpsr_thumb | ipsr);
  uint32_t control = engine_.reg(UC_ARM_REG_CONTROL) & ~(control_spsel | control_fpca);
  control |= fp_frame ? control_fpca : 0U;
  control |= (to_thread && process_stack) ? control_spsel : 0U;
  engine_.set_reg(UC_ARM_REG_CONTROL, control);
  // Written after CONTROL, when the stack pointer banking already matches the mode being returned
  // to.
  engine_.set_reg(stack_register, frame + popped);

  // R0 to R3, R12 and LR only; PC and xPSR need their own handling.
  for (size_t i = 0; i < 6; ++i) {
    engine_.set_reg(basic_frame_registers[i], saved[i]);
  }
  engine_.set_reg(UC_ARM_REG_PC, saved[6] & ~1U);
  thumb_ = (stacked_xpsr & xpsr_thumb) != 0;
  if (log_.records(LogCategory::irq)) {
    log_.record(LogCategory::irq,
                exception_name(static_cast<int>(returning)) + " returned" + (to_thread ? " to thread mode" : ""),
                saved[6] & ~1U, static_cast<int>(returning));
  }
}

bool ExceptionUnit::raise_fault(int fault, uint32_t faulting_pc, uint32_t cfsr_bits,
                                std::optional<uint32_t> fault_address) {
  const ChainScope scope(*this, faulting_pc);
  // Status bits accumulate, and are set before the target is chosen, so they remain visible after
  // an escalation or a lock-up.
  state_.cfsr |= cfsr_bits;
  if (fault_address && fault == exception_number::bus_fault) {
    state_.bfar = *fault_address;
    state_.cfsr |= fault_status::bfarvalid;
  }
  if (fault_address && fault == exception_number::mem_manage) {
    state_.mmfar = *fault_address;
  }
  note(exception_name(fault) + fault_bits_text(cfsr_bits, fault_address) + " at " + hex32(faulting_pc));
  const int priority = execution_priority();
  // The priority is taken as it stands now, so a fault raised inside enter is judged against the
  // exception just made active.
  const auto target = state_.fault_target(fault, priority);
  if (!target) {
    note("lock-up: not even HardFault can preempt at execution priority " + std::to_string(priority));
    log_.guest_error("lockup: fault " + std::to_string(fault) + " at " + hex32(faulting_pc) +
                     " while the hard fault handler could not preempt");
    locked_up_ = true;
    // chain_pc_ belongs to the outermost call, so the report points to where the trouble began and
    // not to the last nested fault. Nothing is entered on this path, and the chain is joined in
    // the order it happened.
    lockup_pc_ = chain_pc_;
    lockup_cause_.clear();
    for (const auto& event : chain_) {
      lockup_cause_ += (lockup_cause_.empty() ? "" : "; then ") + event;
    }
    return false;
  }
  // FORCED marks only a fault that was turned into a hard fault; one raised directly as a hard
  // fault, as after a failed vector fetch, does not set it.
  if (*target == exception_number::hard_fault && fault != exception_number::hard_fault) {
    state_.hfsr |= fault_status::hfsr_forced;
    note("escalated to HardFault (HFSR.FORCED)");
  }
  enter(*target, faulting_pc);
  // Finding a target is not enough for success: the entry may itself fault on stacking or on the
  // vector, and that nested call can lock the core up.
  return !locked_up_;
}

void ExceptionUnit::note(std::string event) {
  // A chain is short (an entry, its derived fault, the escalation); the cap only guards the report's length.
  if (chain_.size() < 8) {
    chain_.push_back(std::move(event));
  }
}

std::string exception_name(int exception) {
  using namespace exception_number;
  switch (exception) {
    case reset:
      return "Reset";
    case nmi:
      return "NMI";
    case hard_fault:
      return "HardFault";
    case mem_manage:
      return "MemManage";
    case bus_fault:
      return "BusFault";
    case usage_fault:
      return "UsageFault";
    case svcall:
      return "SVCall";
    case debug_monitor:
      return "DebugMonitor";
    case pendsv:
      return "PendSV";
    case systick:
      return "SysTick";
    default:
      break;
  }
  // Interrupts count from zero after the system exceptions: with the first at 16, as in ARMv7-M,
  // exception 70 is IRQ54. Numbers below that without a case, such as 7, fall through to the plain
  // form.
  if (exception >= first_irq) {
    return "IRQ" + std::to_string(exception - first_irq);
  }
  return "exception " + std::to_string(exception);
}

// The chain and its depth are left out, so a state should be saved between entries, when no
// ChainScope is open.
void ExceptionUnit::save_state(StateWriter& out) const {
  out.boolean(thumb_);
  out.boolean(locked_up_);
  out.u32(lockup_pc_);
  out.text(lockup_cause_);
}

void ExceptionUnit::load_state(StateReader& in) {
  // Fields are read in exactly the order save_state writes them; a change to one must be made in
  // both.
  thumb_ = in.boolean();
  locked_up_ = in.boolean();
  lockup_pc_ = in.u32();
  lockup_cause_ = in.text();
  depth_ = 0;
  chain_.clear();
}

}  // namespace vboard
