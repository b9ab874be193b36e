#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/board_log.hpp"
#include "cpu/event_queue.hpp"
#include "cpu/nvic.hpp"
#include "cpu/virtual_clock.hpp"
#include "periph/clock_domain.hpp"
#include "periph/clock_gate.hpp"

namespace vboard {

class GpioFabric;
class SdramDevice;

// What a model may reach of the board: the logs, the exception state (its interrupt lines end there), virtual
// time and the event queue. `exceptions_changed` tells the run loop to end the slice so a newly pending
// exception is taken after the current instruction block; `system_reset` requests a warm reset (AIRCR
// SYSRESETREQ).
struct BoardContext {
  BoardLog& log;
  ExceptionState& exceptions;
  VirtualClock& clock;
  EventQueue& events;
  // The pins the GPIO ports, SYSCFG and EXTI share; made by the first of them (see gpio_fabric).
  std::shared_ptr<GpioFabric> gpio = nullptr;
  // The SDRAM on FMC bank 1, which the FMC registers and the bank's address window share; made by the first.
  std::shared_ptr<SdramDevice> sdram = nullptr;
  // Memory as a bus master other than the core sees it (the LTDC's and the DMA2D's AHB ports): SRAM, flash and
  // the SDRAM. `master` names the master for the logs. False where nothing answers (an AHB error); set by the
  // machine. `memory_peek` reads a byte without side effects or logs (the board's own views, a screenshot).
  std::function<bool(const std::string& master, uint32_t address, unsigned size, uint32_t& value)> master_read =
      [](const std::string&, uint32_t, unsigned, uint32_t&) { return false; };
  std::function<bool(const std::string& master, uint32_t address, unsigned size, uint32_t value)> master_write =
      [](const std::string&, uint32_t, unsigned, uint32_t) { return false; };
  std::function<std::optional<uint8_t>(uint32_t address)> memory_peek = [](uint32_t) {
    return std::optional<uint8_t>{};
  };
  std::function<void()> exceptions_changed = [] {};
  std::function<void()> system_reset = [] {};
  // The clock tree, power state and flash latency the RCC, PWR and FLASH models publish.
  ClockDomain clocks{};
  // Whether an RCC enable bit is set now, for a model whose behaviour depends on a second clock besides its bus
  // gate (the OTG HS core needs its ULPI clock); set by the board to the RCC model's answer.
  std::function<bool(const ClockGate&)> clock_enabled = [](const ClockGate&) { return true; };
  // The priority BASEPRI and FAULTMASK raise execution to now, PRIMASK left out (what ICSR.VECTPENDING takes
  // into account); set by the board from the core's registers.
  std::function<int()> mask_priority = [] { return thread_priority; };
  // Hears each timer channel output (1-4) the timer models drive, with the time it changes at (nullopt: the
  // channel is off); set by the board's waveform dump.
  std::function<void(const std::string& timer, int channel, std::optional<bool> level, Picoseconds at)>
      timer_output = nullptr;
  // Virtual time at the instruction executing now, inside a slice; set by the run loop.
  std::function<Picoseconds()> current_time = nullptr;

  [[nodiscard]] Picoseconds now() const { return current_time ? current_time() : clock.now(); }
  // Ends the current slice after this instruction block, so the run loop re-plans with a new event or clock.
  void end_slice() const { exceptions_changed(); }
  // An event of `owner` (a model: its `on_event` gets `kind` and `argument` back when it falls due).
  EventQueue::Id schedule(Picoseconds when, EventOwner& owner, uint32_t kind, uint64_t argument = 0) const {
    const EventQueue::Id id = events.schedule(when, owner, kind, argument);
    end_slice();
    return id;
  }

  // Drives device interrupt line `irq` (0-97) high or low. A model calls it for each of its lines from
  // update_irq(), with its level computed from the model's state (flag and enable), every time, and passes
  // itself as `driver`: a line that two models share is the OR of both. The NVIC keeps the level (see
  // ExceptionState): a high line is pending again after ICPR or after its handler returns.
  void set_irq_line(int irq, bool high, const void* driver) {
    if (exceptions.drive_line(irq, high, driver)) {
      exceptions_changed();
    }
  }
};

}  // namespace vboard
