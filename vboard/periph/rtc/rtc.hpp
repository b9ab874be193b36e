#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/register_block.hpp"
#include "periph/rtc/calendar.hpp"
#include "periph/timers/timer_clock.hpp"

namespace vboard {

// RTC: the real-time clock in the backup domain (RM0385 "Real-time clock"). See rtc.cpp for what is modelled.
class Rtc : public RegisterPeripheral {
 public:
  explicit Rtc(BoardContext& context);

  void write(uint32_t offset, unsigned size, uint32_t value) override;
  void reset(ResetKind kind) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;

  // rtc-no-clock: the RTC's clock never ticks, although the RCC selects and enables it.
  static FaultList faults();
  void inject_fault(std::string_view name) override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The RTC clock as it reaches the prescalers: the RCC's RTC kernel clock while BDCR RTCEN is set, else 0.
  [[nodiscard]] uint64_t clock_hz() const;
  // The calendar as it counts now (what the shadow registers are copied from).
  [[nodiscard]] rtc_calendar::CalendarValue calendar() const;
  // The sub-second down-counter now (RTC_SSR's value without the shadow registers).
  [[nodiscard]] uint32_t subseconds() const;

 private:
  enum Event { init_ready, shadow_copy, alarm_a_writable, alarm_b_writable, event_count };
  // second_kind: the calendar's next second (argument: its time); flag_kind: a flag that follows the RTC clock
  // (argument: the ISR bit above the Event).
  enum EventKind : uint32_t { second_kind, flag_kind };

  static std::vector<RegisterRow> register_table(Rtc* self);
  [[nodiscard]] bool unlocked() const { return key_state_ == 2; }
  [[nodiscard]] bool in_init_mode() const;
  [[nodiscard]] uint32_t second_length() const;  // RTC clock cycles per calendar second
  [[nodiscard]] uint32_t cycles_into_second() const;
  // Write guards of the table's rows: each returns the value to store (the stored one when refused).
  uint32_t guard_protected(RegisterBlock& block, const char* reg, uint32_t value) const;
  uint32_t guard_init_only(RegisterBlock& block, const char* reg, uint32_t value) const;
  uint32_t guard_alarm(RegisterBlock& block, const char* reg, int alarm, uint32_t value) const;
  uint32_t write_isr(uint32_t value, uint32_t lanes);
  uint32_t write_cr(uint32_t value, uint32_t lanes);
  uint32_t write_wpr(uint32_t value);
  // After every change: restart or stop the calendar, and schedule or drop the flags that follow the RTC clock.
  void refresh();
  void retime_calendar();
  void schedule_flag(Event event, uint32_t bit, bool wanted);
  void on_second(Picoseconds at);
  void on_time_stamp_input(uint32_t selection, bool level);
  // The pins the RTC takes now, from CR, TAMPCR and OR.
  [[nodiscard]] std::vector<GpioFabric::AdditionalFunction> taken_pins() const;
  void set_isr_bits(uint32_t set, uint32_t clear);

  BoardContext& context_;
  CycleCounter clock_;  // cycles of the RTC clock since the start of the current second (0 Hz: stopped)
  uint32_t phase_ = 0;  // cycles of the second already counted at the anchor
  EventQueue::Id second_event_ = 0;
  std::array<EventQueue::Id, event_count> flag_events_{};
  int key_state_ = 0;         // WPR: 0 locked, 1 first key seen, 2 unlocked
  bool shadow_live_ = false;  // the shadow registers follow the calendar (a copy has happened since a reset)
  rtc_calendar::CalendarValue shadow_{};
  uint32_t shadow_ss_ = 0;
  std::optional<uint32_t> locked_tr_;  // higher-order shadows frozen by a read of SSR or TR until DR is read
  std::optional<uint32_t> locked_dr_;
  std::array<bool, 3> ts_input_{};  // PC13, PI8, PC1 as the time-stamp input sees them
  bool no_clock_ = false;           // injected fault
};

std::unique_ptr<Peripheral> make_rtc(BoardContext& context);

}  // namespace vboard
