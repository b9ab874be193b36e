// SysTick model: a 24-bit down-counter at HCLK (CLKSOURCE 1) or at the STM32's external reference HCLK / 8
// (CLKSOURCE 0), counting in virtual time, its wrap to 0 an event on the board's queue.
//
// Modelled: the counter reloads from SYST_RVR on the clock after it reads 0, so the period is RELOAD + 1
// clocks and a RELOAD of 0 stops it; the step from 1 to 0 sets COUNTFLAG and, with TICKINT, pends the SysTick
// exception. COUNTFLAG clears when SYST_CSR is read and when SYST_CVR is written; any write to SYST_CVR clears
// the counter. A new reload value takes effect at the next reload. An HCLK change re-times the counter from
// that moment.
// Not modelled: the counter stopping while the core is halted by a debugger (the board has no halt state that
// lets time pass).
// Decided: SYST_CALIB reads 0x40000000 (no exact 10 ms value, SKEW set), since the STM32F7 leaves TENMS
// implementation-defined; RELOAD is 0 after reset (the architecture leaves it unknown).

#include "periph/system/systick.hpp"

namespace vboard {
namespace {

constexpr uint32_t csr_enable = 1U << 0;
constexpr uint32_t csr_tickint = 1U << 1;
constexpr uint32_t csr_clksource = 1U << 2;
constexpr uint32_t csr_countflag = 1U << 16;
constexpr uint32_t counter_mask = 0x00FFFFFFU;

}  // namespace

SysTickTimer::SysTickTimer(BoardContext& context) : context_(context) {
  context_.clocks.subscribe([this] {
    if (clock_hz() != clock_.hz()) {
      reanchor();
      schedule_wrap();
    }
  });
}

std::vector<RegisterRow> SysTickTimer::registers() {
  std::vector<RegisterRow> rows;
  rows.push_back(
      {.name = "SYST_CSR",
       .offset = 0x010,
       .writable = 0,
       .pre_write =
           [this](RegisterBlock&, uint32_t value, uint32_t lanes) {
             reanchor();
             control_ = (control_ & ~lanes) | (value & lanes & (csr_enable | csr_tickint | csr_clksource));
             clock_.anchor(context_.now(), clock_hz());
             schedule_wrap();
             return 0U;
           },
       .read_value = [this](const RegisterBlock&, uint32_t) { return control_ | (count_flag_ ? csr_countflag : 0U); },
       .post_read =
           [this](RegisterBlock&, uint32_t seen) {
             if ((seen & csr_countflag) != 0) {
               count_flag_ = false;
             }
           }});
  rows.push_back({.name = "SYST_RVR",
                  .offset = 0x014,
                  .writable = 0,
                  .pre_write =
                      [this](RegisterBlock&, uint32_t value, uint32_t lanes) {
                        reanchor();
                        reload_ = (reload_ & ~lanes) | (value & lanes & counter_mask);
                        schedule_wrap();
                        return 0U;
                      },
                  .read_value = [this](const RegisterBlock&, uint32_t) { return reload_; }});
  rows.push_back({.name = "SYST_CVR",
                  .offset = 0x018,
                  .writable = 0,
                  .pre_write =
                      [this](RegisterBlock&, uint32_t, uint32_t) {
                        anchor_value_ = 0;
                        count_flag_ = false;
                        clock_.anchor(context_.now(), clock_hz());
                        schedule_wrap();
                        return 0U;
                      },
                  .read_value = [this](const RegisterBlock&, uint32_t) { return value_now(); }});
  rows.push_back({.name = "SYST_CALIB", .offset = 0x01C, .reset = 0x40000000, .writable = 0});
  return rows;
}

void SysTickTimer::reset() {
  control_ = 0;
  reload_ = 0;
  anchor_value_ = 0;
  count_flag_ = false;
  wrap_event_ = 0;  // the board clears its event queue with every reset
  clock_.anchor(context_.now(), 0);
}

uint64_t SysTickTimer::clock_hz() const {
  if (!enabled()) {
    return 0;
  }
  const uint64_t hclk = context_.clocks.tree.hclk_hz;
  return (control_ & csr_clksource) != 0 ? hclk : hclk / 8;
}

// From value v the counter reaches 0 after v clocks; from 0 it loads RELOAD on the next clock, so every
// further wrap is RELOAD + 1 clocks after the last.
uint32_t SysTickTimer::value_now() const {
  const uint64_t elapsed = clock_.cycles_at(context_.now());
  if (elapsed < anchor_value_) {
    return anchor_value_ - static_cast<uint32_t>(elapsed);
  }
  if (reload_ == 0) {
    return 0;
  }
  const uint64_t period = static_cast<uint64_t>(reload_) + 1;
  const uint64_t into_period = (elapsed - anchor_value_) % period;
  return into_period == 0 ? 0 : static_cast<uint32_t>(period - into_period);
}

void SysTickTimer::reanchor() {
  anchor_value_ = value_now();
  clock_.anchor(context_.now(), clock_hz());
}

void SysTickTimer::schedule_wrap() {
  if (wrap_event_ != 0) {
    context_.events.cancel(wrap_event_);
    wrap_event_ = 0;
  }
  if (clock_.hz() == 0 || (anchor_value_ == 0 && reload_ == 0)) {
    return;
  }
  const uint64_t cycles = anchor_value_ != 0 ? anchor_value_ : static_cast<uint64_t>(reload_) + 1;
  const Picoseconds at = clock_.time_of(cycles);
  wrap_event_ = context_.schedule(at, *owner_, 0, at);
}

void SysTickTimer::on_event(uint64_t at) {
  wrap_event_ = 0;
  on_wrap(at);
}

void SysTickTimer::save_state(StateWriter& out) const {
  clock_.save_state(out);
  out.u32(control_);
  out.u32(reload_);
  out.u32(anchor_value_);
  out.boolean(count_flag_);
  out.u64(wrap_event_);
}

void SysTickTimer::load_state(StateReader& in) {
  clock_.load_state(in);
  control_ = in.u32();
  reload_ = in.u32();
  anchor_value_ = in.u32();
  count_flag_ = in.boolean();
  wrap_event_ = in.u64();
}

void SysTickTimer::on_wrap(Picoseconds at) {
  anchor_value_ = 0;
  clock_.anchor(at, clock_.hz());
  count_flag_ = true;
  if ((control_ & csr_tickint) != 0) {
    context_.exceptions.set_pending(exception_number::systick, true);
    context_.exceptions_changed();
  }
  schedule_wrap();
}

}  // namespace vboard
