#pragma once

#include <functional>
#include <memory>

#include "core/board_log.hpp"
#include "core/event_queue.hpp"
#include "core/nvic.hpp"
#include "core/virtual_clock.hpp"

namespace vboard {

class GpioFabric;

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
  std::function<void()> exceptions_changed = [] {};
  std::function<void()> system_reset = [] {};

  void set_irq_pending(int irq) {
    exceptions.set_pending(exception_number::first_irq + irq, true);
    exceptions_changed();
  }
};

}  // namespace vboard
