#pragma once

#include <array>
#include <memory>
#include <optional>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"
#include "periph/timers/timer_clock.hpp"
#include "periph/timers/timer_kinds.hpp"

namespace vboard {

// A PWM channel's waveform as its registers give it.
struct PwmFigures {
  bool blocked = false;  // the counter stands still (ARR 0): no period, a steady level
  double period_ns = 0;
  double duty_percent = 0;  // share of the period at the active level (blocked: 100 or 0, the steady level)
};

// One timer of TIM1 to TIM14 (RM0385 "Advanced-control timers", "General-purpose timers", "Basic timers"),
// with what its kind has. See timer.cpp for what is modelled.
class Timer : public RegisterPeripheral {
 public:
  Timer(const TimerKind& kind, BoardContext& context);

  void reset(ResetKind kind) override;
  void write(uint32_t offset, unsigned size, uint32_t value) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  [[nodiscard]] const TimerKind& kind() const { return kind_; }
  // The time between the last two counter overflows, once there have been two.
  [[nodiscard]] std::optional<Picoseconds> measured_period() const;
  [[nodiscard]] uint64_t overflow_count() const { return overflows_; }
  // The counter clock: the timer clock / (active prescaler + 1).
  [[nodiscard]] uint64_t counter_hz() const;
  // Channel `channel` (1-6) in PWM mode 1 or 2: its period and duty, or that the counter is blocked; nullopt
  // otherwise.
  [[nodiscard]] std::optional<PwmFigures> pwm(int channel) const;
  // The level channel `channel`'s output drives now (polarity applied), nullopt while it is disabled.
  [[nodiscard]] std::optional<bool> output_level(int channel) const { return output_level_at(channel, {}); }

 private:
  enum EventKind : uint32_t { overflow_kind, compare_kind };  // argument: the time the event was planned for
  static std::vector<RegisterRow> register_table(Timer* self, const TimerKind& kind);

  [[nodiscard]] bool running() const;
  // The counter is blocked while the active auto-reload value is 0.
  [[nodiscard]] bool blocked() const;
  [[nodiscard]] bool counting_down() const;
  [[nodiscard]] uint32_t counter_mask() const { return kind_.counter_32bit ? 0xFFFFFFFFU : 0xFFFFU; }
  [[nodiscard]] uint64_t timer_hz() const;
  // The counter and prescaler counter now (or at `at`, an event's time), from the anchor.
  void current(uint32_t& count, uint32_t& prescale, std::optional<Picoseconds> at = {}) const;
  [[nodiscard]] uint32_t count_now(std::optional<Picoseconds> at = {}) const;
  [[nodiscard]] std::optional<bool> output_level_at(int channel, std::optional<Picoseconds> at) const;
  void reanchor();
  void schedule_overflow();
  void on_overflow(Picoseconds at);
  void update_event(bool set_flag, Picoseconds at);
  void restart_counter(Picoseconds at);
  void on_clock_change();
  void write_ccr(int channel, uint32_t value);
  // Pushes each channel's output to its pins and schedules the next compare match that changes one.
  void refresh_outputs(std::optional<Picoseconds> at = {});

  const TimerKind& kind_;
  BoardContext& context_;
  CycleCounter clock_;
  uint32_t anchor_count_ = 0;
  uint32_t anchor_prescale_ = 0;
  uint32_t active_psc_ = 0;
  uint32_t active_arr_ = 0;
  uint32_t repetition_left_ = 0;
  std::array<uint32_t, 6> active_ccr_{};
  EventQueue::Id overflow_event_ = 0;
  EventQueue::Id compare_event_ = 0;
  uint64_t overflows_ = 0;
  bool configured_ = false;
  std::optional<Picoseconds> last_overflow_;
  std::optional<Picoseconds> previous_overflow_;
};

// Board-table makers: TIM`Number` (1-14).
std::unique_ptr<Peripheral> make_timer(int number, BoardContext& context);
template <int Number>
std::unique_ptr<Peripheral> make_tim(BoardContext& context) {
  return make_timer(Number, context);
}

}  // namespace vboard
