#pragma once

#include <memory>
#include <optional>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"
#include "periph/timers/timer_clock.hpp"

namespace vboard {

// A basic timer, TIM6 or TIM7 (RM0385 "Basic timers"). See basic_timer.cpp for what is modelled.
class BasicTimer : public RegisterPeripheral {
 public:
  BasicTimer(const char* name, int irq, BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;

  // The time between the last two counter overflows, once there have been two.
  [[nodiscard]] std::optional<Picoseconds> measured_period() const;
  [[nodiscard]] uint64_t overflow_count() const { return overflows_; }

 private:
  static std::vector<RegisterSpec> register_table(BasicTimer* self);

  [[nodiscard]] bool running() const;
  // The counter and prescaler counter now, from the anchor.
  void current(uint32_t& count, uint32_t& prescale) const;
  // Moves the anchor to now (keeping the counter's value), so that a change applies from here on.
  void reanchor();
  void schedule_overflow();
  void on_overflow(Picoseconds at);
  // An update event at `at`: preloaded PSC and ARR become active, the counter restarts.
  void update_event(bool set_flag, Picoseconds at);
  void restart_counter(Picoseconds at);
  void on_clock_change();

  BoardContext& context_;
  int irq_;
  CycleCounter clock_;
  uint32_t anchor_count_ = 0;
  uint32_t anchor_prescale_ = 0;
  uint32_t active_psc_ = 0;
  uint32_t active_arr_ = 0xFFFF;
  EventQueue::Id overflow_event_ = 0;
  uint64_t overflows_ = 0;
  std::optional<Picoseconds> last_overflow_;
  std::optional<Picoseconds> previous_overflow_;
};

std::unique_ptr<Peripheral> make_tim6(BoardContext& context);
std::unique_ptr<Peripheral> make_tim7(BoardContext& context);

}  // namespace vboard
