#include "cpu/exceptions.hpp"

#include <array>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t control_spsel = 1U << 1;
constexpr uint32_t control_fpca = 1U << 2;
constexpr uint32_t xpsr_align = 1U << 9;
constexpr uint32_t xpsr_thumb = 1U << 24;
constexpr uint32_t xpsr_apsr_bits = 0xF80F0000U;  // N Z C V Q and GE
constexpr uint32_t basic_frame_size = 0x20;
constexpr uint32_t fp_frame_size = 0x68;  // 8 words, S0-S15, FPSCR and one reserved word

constexpr std::array<int, 8> basic_frame_registers{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                   UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

bool valid_exc_return(uint32_t value) {
  if ((value & 0xFFFFFFE0U) != 0xFFFFFFE0U) {
    return false;
  }
  const uint32_t low = value & 0xFU;
  return low == 0x1U || low == 0x9U || low == 0xDU;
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
  const auto next = state_.preempting_exception(execution_priority());
  if (!next) {
    return false;
  }
  enter(*next, engine_.reg(UC_ARM_REG_PC));
  return true;
}

void ExceptionUnit::enter(int exception, uint32_t return_address) {
  const bool from_thread = !in_handler_mode();
  const uint32_t control = engine_.reg(UC_ARM_REG_CONTROL);
  const bool on_process_stack = from_thread && (control & control_spsel) != 0;
  const bool fp_context = (control & control_fpca) != 0;
  const int stack_register = on_process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP;

  const uint32_t sp = engine_.reg(stack_register);
  const uint32_t frame_size = fp_context ? fp_frame_size : basic_frame_size;
  const uint32_t frame = (sp - frame_size) & ~7U;
  const bool realigned = (sp & 4U) != 0;

  std::array<uint32_t, 8> saved{};
  for (size_t i = 0; i < saved.size(); ++i) {
    saved[i] = engine_.reg(basic_frame_registers[i]);
  }
  saved[6] = return_address & ~1U;
  saved[7] = (saved[7] & ~xpsr_align) | (realigned ? xpsr_align : 0U);
  for (size_t i = 0; i < saved.size(); ++i) {
    engine_.write_u32(frame + static_cast<uint32_t>(4 * i), saved[i]);
  }
  if (fp_context) {
    for (int i = 0; i < 16; ++i) {
      const float value = engine_.reg_float(UC_ARM_REG_S0 + i);
      uint32_t bits = 0;
      static_assert(sizeof bits == sizeof value);
      __builtin_memcpy(&bits, &value, sizeof bits);
      engine_.write_u32(frame + 0x20U + static_cast<uint32_t>(4 * i), bits);
    }
    engine_.write_u32(frame + 0x60U, engine_.reg(UC_ARM_REG_FPSCR));
    engine_.write_u32(frame + 0x64U, 0);
  }
  engine_.set_reg(stack_register, frame);

  uint32_t exc_return = 0xFFFFFFE1U;
  exc_return |= fp_context ? 0U : 0x10U;
  exc_return |= from_thread ? 0x8U : 0U;
  exc_return |= on_process_stack ? 0x4U : 0U;

  // CONTROL first, while the core is still in its old mode, so that Unicorn swaps the banked stack pointer;
  // then IPSR, which puts Unicorn into handler mode.
  engine_.set_reg(UC_ARM_REG_CONTROL, control & ~(control_spsel | control_fpca));
  const uint32_t xpsr = engine_.reg(UC_ARM_REG_XPSR);
  engine_.set_reg(UC_ARM_REG_XPSR, (xpsr & xpsr_apsr_bits) | xpsr_thumb | static_cast<uint32_t>(exception));
  engine_.set_reg(UC_ARM_REG_MSP, on_process_stack ? engine_.reg(UC_ARM_REG_MSP) : frame);

  state_.set_pending(exception, false);
  state_.set_active(exception, true);

  const uint32_t vector_address = state_.vtor + 4U * static_cast<uint32_t>(exception);
  uint32_t vector = 0;
  try {
    vector = engine_.read_u32(vector_address);
  } catch (const std::exception&) {
    log_.guest_error("vector fetch for exception " + std::to_string(exception) + " from unmapped address " +
                     hex32(vector_address));
  }
  if ((vector & 1U) == 0) {
    log_.guest_error("vector of exception " + std::to_string(exception) + " is " + hex32(vector) +
                     ", which is not a Thumb address");
  }
  engine_.set_reg(UC_ARM_REG_LR, exc_return);
  engine_.set_reg(UC_ARM_REG_PC, vector & ~1U);
}

void ExceptionUnit::exception_return(uint32_t exc_return) {
  const uint32_t returning = current_exception();
  if (!valid_exc_return(exc_return) || returning == 0 || !state_.active(static_cast<int>(returning))) {
    log_.guest_error("exception return with invalid EXC_RETURN " + hex32(exc_return) + " from exception " +
                     std::to_string(returning));
    raise_fault(exception_number::usage_fault, engine_.reg(UC_ARM_REG_LR), fault_status::invpc, std::nullopt);
    return;
  }
  state_.set_active(static_cast<int>(returning), false);

  const bool to_thread = (exc_return & 0x8U) != 0;
  const bool process_stack = (exc_return & 0x4U) != 0;
  const bool fp_frame = (exc_return & 0x10U) == 0;
  const int stack_register = process_stack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP;
  const uint32_t frame = engine_.reg(stack_register);

  std::array<uint32_t, 8> saved{};
  for (size_t i = 0; i < saved.size(); ++i) {
    saved[i] = engine_.read_u32(frame + static_cast<uint32_t>(4 * i));
  }
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) {
      const uint32_t bits = engine_.read_u32(frame + 0x20U + static_cast<uint32_t>(4 * i));
      float value = 0;
      __builtin_memcpy(&value, &bits, sizeof value);
      engine_.set_reg_float(UC_ARM_REG_S0 + i, value);
    }
    engine_.set_reg(UC_ARM_REG_FPSCR, engine_.read_u32(frame + 0x60U));
  }
  const uint32_t stacked_xpsr = saved[7];
  const uint32_t popped = (fp_frame ? fp_frame_size : basic_frame_size) + ((stacked_xpsr & xpsr_align) ? 4U : 0U);

  // IPSR first (back to thread mode when returning there), then CONTROL, whose SPSEL Unicorn applies only in
  // thread mode, then the stack pointers.
  const uint32_t ipsr = to_thread ? 0U : (stacked_xpsr & 0x1FFU);
  engine_.set_reg(UC_ARM_REG_XPSR, (stacked_xpsr & ~(xpsr_align | 0x1FFU)) | xpsr_thumb | ipsr);
  uint32_t control = engine_.reg(UC_ARM_REG_CONTROL) & ~(control_spsel | control_fpca);
  control |= fp_frame ? control_fpca : 0U;
  control |= (to_thread && process_stack) ? control_spsel : 0U;
  engine_.set_reg(UC_ARM_REG_CONTROL, control);
  engine_.set_reg(stack_register, frame + popped);

  for (size_t i = 0; i < 6; ++i) {
    engine_.set_reg(basic_frame_registers[i], saved[i]);
  }
  engine_.set_reg(UC_ARM_REG_PC, saved[6] & ~1U);
}

bool ExceptionUnit::raise_fault(int fault, uint32_t faulting_pc, uint32_t cfsr_bits,
                                std::optional<uint32_t> fault_address) {
  state_.cfsr |= cfsr_bits;
  if (fault_address && fault == exception_number::bus_fault) {
    state_.bfar = *fault_address;
    state_.cfsr |= fault_status::bfarvalid;
  }
  if (fault_address && fault == exception_number::mem_manage) {
    state_.mmfar = *fault_address;
  }
  const auto target = state_.fault_target(fault, execution_priority());
  if (!target) {
    log_.guest_error("lockup: fault " + std::to_string(fault) + " at " + hex32(faulting_pc) +
                     " while the hard fault handler could not preempt");
    locked_up_ = true;
    return false;
  }
  if (*target == exception_number::hard_fault && fault != exception_number::hard_fault) {
    state_.hfsr |= fault_status::hfsr_forced;
  }
  enter(*target, faulting_pc);
  return true;
}

}  // namespace vboard
