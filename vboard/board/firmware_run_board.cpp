// The parts of a firmware run that act on the board's hardware state: clock faults, the backup domain a warm
// reset finds, debugger-style calls, and the clock and interrupt figures of the report.

#include "base/error.hpp"
#include "board/board_table.hpp"
#include "board/firmware_run.hpp"
#include "periph/clock/clock_tree.hpp"
#include "periph/timers/timer.hpp"

namespace vboard {
namespace {

// R0-R12, SP, LR, PC and xPSR: what a debugger saves around a call it makes.
constexpr std::array<int, 17> call_registers{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// The system exceptions with a configurable priority, by IRQn.
constexpr std::array<int, 7> system_exceptions{-12, -11, -10, -5, -4, -2, -1};

constexpr uint32_t systick_csr = 0xE000E010;

}  // namespace

void prepare_board(Machine& machine, const RunOptions& options) {
  for (const auto& fault : options.faults) {
    machine.inject_fault(fault);
  }
  if (options.backup_rtc) {
    if (!machine.rcc().preset_backup_domain(*options.backup_rtc)) {
      throw BadInput("--backup-rtc " + *options.backup_rtc + ": write lse, lsi, hse or none");
    }
    machine.reset(ResetKind::system);
  }
}

void FirmwareRun::apply_board_options() {
  for (const auto& name : options_.calls) {
    const auto found = image_.symbols.lookup(name);
    const auto& function = found.symbol;
    if (!function) {
      throw BadInput("--call " + name + ": unknown symbol" + found.hint() + "; use a function name from the image");
    }
    if (function->kind == SymbolKind::object) {
      throw BadInput("--call " + name + ": a variable, not code; name a function of the image");
    }
    call_addresses_.push_back(function->address);
  }
}

// As a debugger's call: the registers are saved, the function runs on the current stack (8-byte aligned, as
// the calling convention wants) and returns to `return_address`, where a breakpoint restores them.
void FirmwareRun::start_call(uint32_t function, uint32_t return_address) {
  Engine& engine = machine_.engine();
  for (size_t i = 0; i < call_registers.size(); ++i) {
    call_saved_registers_[i] = engine.reg(call_registers[i]);
  }
  engine.set_reg(UC_ARM_REG_SP, engine.reg(UC_ARM_REG_SP) & ~7U);
  engine.set_reg(UC_ARM_REG_LR, return_address | 1U);
  engine.set_reg(UC_ARM_REG_PC, function & ~1U);
  call_return_ = return_address & ~1U;
  machine_.add_breakpoint(*call_return_);
}

void FirmwareRun::finish_call() {
  Engine& engine = machine_.engine();
  for (size_t i = 0; i < call_registers.size(); ++i) {
    engine.set_reg(call_registers[i], call_saved_registers_[i]);
  }
  machine_.remove_breakpoint(*call_return_);
  call_return_.reset();
}

void FirmwareRun::fill_clock_report(RunReport& report) const {
  const ClockDomain& clocks = machine_.context().clocks;
  report.clocks = clock_tree_entries(clocks.tree);
  report.clock_graph = clock_graph(machine_.rcc().clock_registers(), clocks.tree);
  // A kernel clock reaches its peripheral only through the peripheral's enable bit (BDCR RTCEN for the RTC).
  for (auto& node : report.clock_graph.nodes) {
    if (node.group != "kernel") {
      continue;
    }
    const std::string peripheral = node.name.substr(0, node.name.find(' '));
    if (peripheral == "RTC") {
      node.gated = !clocks.tree.rtc_enabled;
      continue;
    }
    for (const auto& row : stm32f746_board()) {
      if (row.name == peripheral && !machine_.rcc().clock_enabled(row.gate)) {
        node.gated = true;
      }
    }
  }
  report.sysclk_source = clocks.tree.sysclk_source;
  report.rtc_source = clocks.tree.rtc_source;
  report.flash_latency = clocks.flash_latency;
  report.voltage_scale = clocks.power.voltage_scale;
  report.overdrive = clocks.power.overdrive_switched;
  if (const auto* tim6 = dynamic_cast<const Timer*>(machine_.model("TIM6")); tim6 != nullptr) {
    if (const auto period = tim6->measured_period(); period) {
      report.tick_period_ns = *period / 1000;
    }
  }
  for (size_t i = 0; i < calls_started_; ++i) {
    report.calls_done.push_back(options_.calls[i]);
  }

  const ExceptionState& state = machine_.exceptions();
  const int prigroup = static_cast<int>(state.prigroup());
  const int group_shift = prigroup + 1 > 4 ? prigroup + 1 : 4;  // the low 4 bits are not implemented
  const auto line = [&](int irqn, bool enabled) {
    const int exception = exception_number::first_irq + irqn;
    const uint32_t vector_address = state.vtor + 4U * static_cast<uint32_t>(exception);
    // VTOR may point where no memory is (the core then fails its vector fetches): no handler to name.
    const std::string handler = machine_.debug_address_valid(vector_address, 4)
                                    ? function_name(machine_.debug_read(vector_address, 4) & ~1U)
                                    : "?";
    report.interrupts.push_back(InterruptLine{.number = irqn,
                                              .handler = handler,
                                              .preemption = state.group_priority(exception) >> group_shift,
                                              .sub = state.sub_priority(exception) >> 4,
                                              .enabled = enabled});
  };
  for (const int irqn : system_exceptions) {
    const int exception = exception_number::first_irq + irqn;
    const bool enabled = exception == exception_number::systick ? (machine_.debug_read(systick_csr, 4) & 2U) != 0
                                                                : state.enabled(exception);
    line(irqn, enabled);
  }
  for (int irq = 0; irq < device_irq_count; ++irq) {
    if (state.enabled(exception_number::first_irq + irq)) {
      line(irq, true);
    }
  }
}

}  // namespace vboard
