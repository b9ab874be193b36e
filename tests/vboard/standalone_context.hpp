#pragma once

#include <string>
#include <vector>

#include "base/board_log.hpp"
#include "cpu/event_queue.hpp"
#include "cpu/nvic.hpp"
#include "cpu/virtual_clock.hpp"
#include "periph/board_context.hpp"
#include "periph/peripheral.hpp"

namespace vboard::testing {

// A board context without a board: a model under test gets its clocks and its RCC enables from the test, and
// time passes only when the test says so.
struct StandaloneContext {
  BoardLog log;
  ExceptionState exceptions;
  VirtualClock clock;
  EventQueue events;
  BoardContext context{log, exceptions, clock, events};

  // Lets `duration` pass, running the events that fall due.
  void advance(Picoseconds duration) {
    constexpr uint64_t one_cycle_per_picosecond = 1'000'000'000'000;
    clock.advance_cycles(duration, one_cycle_per_picosecond);
    events.run_due(clock.now());
  }
};

inline const Figure* find_figure(const std::vector<Figure>& figures, const std::string& key) {
  for (const auto& figure : figures) {
    if (figure.key == key) {
      return &figure;
    }
  }
  return nullptr;
}

}  // namespace vboard::testing
