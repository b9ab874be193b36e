// Timer model family (TIM1-TIM14): one up/down counter with its prescaler, counting in virtual time from the
// APB1 or APB2 timer clock the RCC model computes, with its update event on the board's event queue, and the
// registers and features the timer's kind has (timer_kinds: 16 or 32 bits, 0-6 channels, direction, repetition
// counter, break and dead time, slave and master mode).
//
// Modelled: CR1 (CEN, UDIS, URS, OPM, DIR, ARPE, UIFREMAP), DIER (UIE), SR (UIF and the other flags as storage,
// cleared by a written 0), EGR (UG), CNT (with UIFCPY), PSC and ARR with their preload rules (PSC at the next
// update event, ARR at once unless ARPE), RCR (an update event every RCR + 1 overflows, RCR loaded at each
// update event), and as storage CR2, SMCR, CCMR1-3, CCER, BDTR, DCR, OR. UG restarts the counter and, unless
// UDIS, applies the preloads; it sets UIF only with URS and UDIS clear. Counting down (DIR) reloads ARR on
// underflow. The update interrupt line is UIF and UIE, level-sensitive.
// Compare channels: CCRx with its preload (OCxPE: the value takes effect at the next update event). A channel in
// PWM mode 1 or 2 (OCxM 110 / 111), forced active or inactive (101 / 100) drives OCxREF from the counter:
// PWM 1 is active while CNT < CCRx (CCRx above ARR: always; 0: never), PWM 2 the opposite; CCxP inverts it; the
// output is on while CCxE is set and, on TIM1/TIM8, BDTR MOE. An enabled output drives every pin of the chip's
// alternate-function map that carries the channel, through the pin fabric (the pin shows it when it is in that
// alternate function); the model schedules an event at each compare match that changes an output, so a pin's
// level follows the waveform in virtual time.
// A null auto-reload value blocks the counter (RM0385 TIMx_ARR: "the counter is blocked while the auto-reload
// value is null"): with the active ARR at 0 neither the prescaler nor CNT advances, no overflow comes and so no
// update event or UIF from counting (UG still makes one); the report then says the counter is blocked instead of
// a PWM period. With ARPE set a new ARR written then waits for an update event that only UG can make.
// Not modelled: centre-aligned counting (counts up, logged as unimplemented), input capture, the other output
// compare modes, compare flags and interrupts, complementary outputs and dead time, break inputs, AOE,
// slave-mode and external clocks, trigger outputs, DMA, BDTR LOCK.
// Decided: a timer keeps counting when its RCC clock gate is closed after it started, since nothing here does
// that; register access to a gated timer is refused by the bus as for every model.

#include "periph/timers/timer.hpp"

#include <algorithm>

#include "periph/gpio/gpio_fabric.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr1_cen = 1U << 0;
constexpr uint32_t cr1_udis = 1U << 1;
constexpr uint32_t cr1_urs = 1U << 2;
constexpr uint32_t cr1_opm = 1U << 3;
constexpr uint32_t cr1_dir = 1U << 4;
constexpr uint32_t cr1_cms = 3U << 5;
constexpr uint32_t cr1_arpe = 1U << 7;
constexpr uint32_t cr1_uifremap = 1U << 11;
constexpr uint32_t dier_uie = 1U << 0;
constexpr uint32_t sr_uif = 1U << 0;
constexpr uint32_t egr_ug = 1U << 0;
constexpr uint32_t bdtr_moe = 1U << 15;

constexpr uint32_t oc_mode_force_inactive = 4;
constexpr uint32_t oc_mode_force_active = 5;
constexpr uint32_t oc_mode_pwm1 = 6;
constexpr uint32_t oc_mode_pwm2 = 7;

const char* const ccr_names[] = {"CCR1", "CCR2", "CCR3", "CCR4", "CCR5", "CCR6"};

// The output-compare mode of a channel (OCxM, bits 6:4 plus bit 16 of its CCMR half), and its preload bit.
uint32_t oc_mode(const RegisterBlock& regs, int channel) {
  const char* reg = channel <= 2 ? "CCMR1" : (channel <= 4 ? "CCMR2" : "CCMR3");
  const uint32_t half = regs.value(reg) >> (((channel - 1) % 2) * 8);
  if ((half & 3U) != 0) {
    return 0;  // an input capture channel
  }
  return ((half >> 4) & 7U) | (((half >> 16) & 1U) << 3);
}

bool oc_preload(const RegisterBlock& regs, int channel) {
  const char* reg = channel <= 2 ? "CCMR1" : (channel <= 4 ? "CCMR2" : "CCMR3");
  return ((regs.value(reg) >> (((channel - 1) % 2) * 8)) & (1U << 3)) != 0;
}

// RM0385 field names of every timer register; a timer without a register or a field never shows it. CCMRx
// are named as in output compare mode (the input capture fields share their bits).
const FieldNames& timer_fields() {
  static const FieldNames names{
      {"CR1",
       {{"CEN", 0},
        {"UDIS", 1},
        {"URS", 2},
        {"OPM", 3},
        {"DIR", 4},
        {"CMS", 5, 2},
        {"ARPE", 7},
        {"CKD", 8, 2},
        {"UIFREMAP", 11}}},
      {"CR2",
       {{"CCPC", 0},
        {"CCUS", 2},
        {"CCDS", 3},
        {"MMS", 4, 3},
        {"TI1S", 7},
        {"OIS1", 8},
        {"OIS1N", 9},
        {"OIS2", 10},
        {"OIS2N", 11},
        {"OIS3", 12},
        {"OIS3N", 13},
        {"OIS4", 14},
        {"OIS5", 16},
        {"OIS6", 18},
        {"MMS2", 20, 4}}},
      {"SMCR",
       {{"SMS", 0, 3},
        {"OCCS", 3},
        {"TS", 4, 3},
        {"MSM", 7},
        {"ETF", 8, 4},
        {"ETPS", 12, 2},
        {"ECE", 14},
        {"ETP", 15},
        {"SMS3", 16}}},
      {"DIER",
       {{"UIE", 0},
        {"CC1IE", 1},
        {"CC2IE", 2},
        {"CC3IE", 3},
        {"CC4IE", 4},
        {"COMIE", 5},
        {"TIE", 6},
        {"BIE", 7},
        {"UDE", 8},
        {"CC1DE", 9},
        {"CC2DE", 10},
        {"CC3DE", 11},
        {"CC4DE", 12},
        {"COMDE", 13},
        {"TDE", 14}}},
      {"SR",
       {{"UIF", 0},
        {"CC1IF", 1},
        {"CC2IF", 2},
        {"CC3IF", 3},
        {"CC4IF", 4},
        {"COMIF", 5},
        {"TIF", 6},
        {"BIF", 7},
        {"B2IF", 8},
        {"CC1OF", 9},
        {"CC2OF", 10},
        {"CC3OF", 11},
        {"CC4OF", 12},
        {"SBIF", 13},
        {"CC5IF", 16},
        {"CC6IF", 17}}},
      {"EGR",
       {{"UG", 0}, {"CC1G", 1}, {"CC2G", 2}, {"CC3G", 3}, {"CC4G", 4}, {"COMG", 5}, {"TG", 6}, {"BG", 7}, {"B2G", 8}}},
      {"CCMR1",
       {{"CC1S", 0, 2},
        {"OC1FE", 2},
        {"OC1PE", 3},
        {"OC1M", 4, 3},
        {"OC1CE", 7},
        {"CC2S", 8, 2},
        {"OC2FE", 10},
        {"OC2PE", 11},
        {"OC2M", 12, 3},
        {"OC2CE", 15},
        {"OC1M3", 16},
        {"OC2M3", 24}}},
      {"CCMR2",
       {{"CC3S", 0, 2},
        {"OC3FE", 2},
        {"OC3PE", 3},
        {"OC3M", 4, 3},
        {"OC3CE", 7},
        {"CC4S", 8, 2},
        {"OC4FE", 10},
        {"OC4PE", 11},
        {"OC4M", 12, 3},
        {"OC4CE", 15},
        {"OC3M3", 16},
        {"OC4M3", 24}}},
      {"CCMR3",
       {{"OC5FE", 2},
        {"OC5PE", 3},
        {"OC5M", 4, 3},
        {"OC5CE", 7},
        {"OC6FE", 10},
        {"OC6PE", 11},
        {"OC6M", 12, 3},
        {"OC6CE", 15},
        {"OC5M3", 16},
        {"OC6M3", 24}}},
      {"CCER",
       {{"CC1E", 0},
        {"CC1P", 1},
        {"CC1NE", 2},
        {"CC1NP", 3},
        {"CC2E", 4},
        {"CC2P", 5},
        {"CC2NE", 6},
        {"CC2NP", 7},
        {"CC3E", 8},
        {"CC3P", 9},
        {"CC3NE", 10},
        {"CC3NP", 11},
        {"CC4E", 12},
        {"CC4P", 13},
        {"CC4NP", 15},
        {"CC5E", 16},
        {"CC5P", 17},
        {"CC6E", 20},
        {"CC6P", 21}}},
      {"CNT", {{"CNT", 0, 32}}},
      {"PSC", {{"PSC", 0, 16}}},
      {"ARR", {{"ARR", 0, 32}}},
      {"RCR", {{"REP", 0, 16}}},
      {"CCR1", {{"CCR1", 0, 32}}},
      {"CCR2", {{"CCR2", 0, 32}}},
      {"CCR3", {{"CCR3", 0, 32}}},
      {"CCR4", {{"CCR4", 0, 32}}},
      {"CCR5", {{"CCR5", 0, 16}, {"GC5C1", 29}, {"GC5C2", 30}, {"GC5C3", 31}}},
      {"CCR6", {{"CCR6", 0, 16}}},
      {"BDTR",
       {{"DTG", 0, 8},
        {"LOCK", 8, 2},
        {"OSSI", 10},
        {"OSSR", 11},
        {"BKE", 12},
        {"BKP", 13},
        {"AOE", 14},
        {"MOE", 15},
        {"BKF", 16, 4},
        {"BK2F", 20, 4},
        {"BK2E", 24},
        {"BK2P", 25}}},
      {"DCR", {{"DBA", 0, 5}, {"DBL", 8, 5}}},
      {"DMAR", {{"DMAB", 0, 32}}},
      // TIM2 ITR1_RMP, TIM5 TI4_RMP, TIM11 TI1_RMP.
      {"OR", {{"TI1_RMP", 0, 2}, {"TI4_RMP", 6, 2}, {"ITR1_RMP", 10, 2}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Timer::register_table(Timer* self, const TimerKind& kind) {
  const bool general = kind.channels > 0;
  const uint32_t counter_mask = kind.counter_32bit ? 0xFFFFFFFFU : 0xFFFFU;
  const uint32_t cr1_writable =
      !general ? 0x0000088FU : (kind.counter_direction ? 0x00000BFFU : (kind.slave_mode ? 0x00000B8FU : 0x00000B87U));
  std::vector<RegisterRow> table{
      {.name = "CR1",
       .offset = 0x00,
       .writable = cr1_writable,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->reanchor();
             return value;
           },
       .post_write =
           [self](RegisterBlock& block, uint32_t, uint32_t now) {
             if ((now & cr1_cms) != 0) {
               block.log().unimplemented(self->name() + ": centre-aligned counting (CR1 CMS); counting up");
             }
             self->schedule_overflow();
             self->refresh_outputs();
           }},
      {.name = "DIER", .offset = 0x0C, .writable = general ? 0x00007FFFU : 0x00000101U},
      {.name = "SR",
       .offset = 0x10,
       .writable = general ? 0x00033FFFU : sr_uif,
       .pre_write = [](RegisterBlock& block, uint32_t value, uint32_t) { return block.value("SR") & value; }},
      {.name = "EGR",
       .offset = 0x14,
       .writable = 0,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             if ((value & egr_ug) != 0) {
               const uint32_t cr1 = block.value("CR1");
               if ((cr1 & cr1_udis) != 0) {
                 self->restart_counter(self->context_.now());
               } else {
                 self->update_event((cr1 & cr1_urs) == 0, self->context_.now());
               }
               self->schedule_overflow();
               self->refresh_outputs();
             }
             return 0U;
           }},
      {.name = "CNT",
       .offset = 0x24,
       .writable = counter_mask,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->reanchor();
             self->anchor_count_ = value & self->counter_mask();
             return value;
           },
       .post_write =
           [self](RegisterBlock&, uint32_t, uint32_t) {
             self->schedule_overflow();
             self->refresh_outputs();
           },
       .read_value =
           [self](const RegisterBlock& block, uint32_t) {
             const bool remap = (block.value("CR1") & cr1_uifremap) != 0 && !self->kind_.counter_32bit;
             return self->count_now() | (remap && (block.value("SR") & sr_uif) != 0 ? (1U << 31) : 0U);
           }},
      {.name = "PSC", .offset = 0x28, .writable = 0x0000FFFF},
      {.name = "ARR",
       .offset = 0x2C,
       .reset = counter_mask,
       .writable = counter_mask,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->reanchor();
             return value;
           },
       .post_write =
           [self](RegisterBlock& block, uint32_t, uint32_t now) {
             if ((block.value("CR1") & cr1_arpe) == 0) {
               self->active_arr_ = now;
             }
             self->schedule_overflow();
             self->refresh_outputs();
           }},
  };
  const auto storage = [&](const char* name, uint32_t offset, uint32_t writable) {
    table.push_back(RegisterRow{
        .name = name, .offset = offset, .writable = writable, .post_write = [self](RegisterBlock&, uint32_t, uint32_t) {
          self->refresh_outputs();
        }});
  };
  if (kind.master_mode) {
    storage("CR2", 0x04, kind.break_dead_time ? 0x00F57FFDU : (general ? 0x000000F8U : 0x00000070U));
  }
  if (kind.slave_mode) {
    storage("SMCR", 0x08, kind.counter_direction ? 0x0001FFFFU : 0x000100F7U);
  }
  if (general) {
    storage("CCMR1", 0x18, kind.channels >= 2 ? 0x0101FFFFU : 0x000100FFU);
    storage("CCER", 0x20,
            kind.break_dead_time
                ? 0x0033BFFFU
                : (kind.channels >= 4 ? 0x0000BBBBU : (kind.channels >= 2 ? 0x000000BBU : 0x0000000BU)));
    for (int channel = 1; channel <= std::min(kind.channels, 4); ++channel) {
      table.push_back(RegisterRow{
          .name = ccr_names[channel - 1],
          .offset = 0x30 + 4U * static_cast<uint32_t>(channel),
          .writable = counter_mask,
          .post_write = [self, channel](RegisterBlock&, uint32_t, uint32_t now) { self->write_ccr(channel, now); }});
    }
  }
  // The option register (input remaps) exists on TIM2, TIM5 and TIM11 only.
  if (kind.name == "TIM2" || kind.name == "TIM5" || kind.name == "TIM11") {
    storage("OR", 0x50, kind.name == "TIM11" ? 0x00000003U : (kind.name == "TIM2" ? 0x00000C00U : 0x000000C0U));
  }
  if (kind.channels >= 4) {
    storage("CCMR2", 0x1C, 0x0101FFFF);
    storage("DCR", 0x48, 0x00001F1F);
    storage("DMAR", 0x4C, 0xFFFFFFFF);
  }
  if (kind.repetition_counter) {
    storage("RCR", 0x30, 0x0000FFFF);
  }
  if (kind.break_dead_time) {
    storage("BDTR", 0x44, 0x03FFFFFF);
    storage("CCMR3", 0x54, 0x0101FCFC);
    for (int channel = 5; channel <= 6; ++channel) {
      table.push_back(RegisterRow{
          .name = ccr_names[channel - 1],
          .offset = 0x58 + 4U * static_cast<uint32_t>(channel - 5),
          .writable = channel == 5 ? 0xE000FFFFU : 0x0000FFFFU,
          .post_write = [self, channel](RegisterBlock&, uint32_t, uint32_t now) { self->write_ccr(channel, now); }});
    }
  }
  return table;
}

Timer::Timer(const TimerKind& kind, BoardContext& context)
    : RegisterPeripheral(std::string(kind.name), with_fields(register_table(this, kind), timer_fields()), context.log),
      kind_(kind),
      context_(context) {
  active_arr_ = counter_mask();
  clock_.anchor(context_.now(), timer_hz());
  context_.clocks.subscribe([this] { on_clock_change(); });
}

void Timer::write(uint32_t offset, unsigned size, uint32_t value) {
  configured_ = true;
  RegisterPeripheral::write(offset, size, value);
}

void Timer::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  anchor_count_ = 0;
  anchor_prescale_ = 0;
  active_psc_ = 0;
  active_arr_ = counter_mask();
  repetition_left_ = 0;
  active_ccr_.fill(0);
  overflow_event_ = 0;  // the board clears its event queue with every reset
  compare_event_ = 0;
  overflows_ = 0;
  configured_ = false;
  last_overflow_.reset();
  previous_overflow_.reset();
  clock_.anchor(context_.now(), timer_hz());
  refresh_outputs();
}

void Timer::update_irq() {
  context_.set_irq_line(kind_.irq, (regs_.value("SR") & sr_uif) != 0 && (regs_.value("DIER") & dier_uie) != 0, this);
}

uint64_t Timer::timer_hz() const {
  return kind_.on_apb2 ? context_.clocks.tree.apb2_timer_hz : context_.clocks.tree.apb1_timer_hz;
}

uint64_t Timer::counter_hz() const {
  return clock_.hz() / (static_cast<uint64_t>(active_psc_) + 1);
}

std::optional<Picoseconds> Timer::measured_period() const {
  if (!last_overflow_ || !previous_overflow_) {
    return std::nullopt;
  }
  return *last_overflow_ - *previous_overflow_;
}

bool Timer::running() const {
  return (regs_.value("CR1") & cr1_cen) != 0;
}

bool Timer::counting_down() const {
  return kind_.counter_direction && (regs_.value("CR1") & (cr1_dir | cr1_cms)) == cr1_dir;
}

bool Timer::blocked() const {
  return active_arr_ == 0;
}

void Timer::current(uint32_t& count, uint32_t& prescale, std::optional<Picoseconds> at) const {
  if (!running() || blocked()) {
    count = anchor_count_;
    prescale = anchor_prescale_;
    return;
  }
  const uint64_t divider = static_cast<uint64_t>(active_psc_) + 1;
  const uint64_t total = anchor_prescale_ + clock_.cycles_at(at.value_or(context_.now()));
  const uint64_t ticks = total / divider;
  prescale = static_cast<uint32_t>(total % divider);
  const uint64_t period = static_cast<uint64_t>(active_arr_) + 1;
  if (counting_down()) {
    if (ticks <= anchor_count_) {
      count = static_cast<uint32_t>(anchor_count_ - ticks);
    } else {
      count = static_cast<uint32_t>(active_arr_ - (ticks - anchor_count_ - 1) % period);
    }
    return;
  }
  // An up-counter above ARR (ARR lowered below it without preload) runs on to the top before it wraps.
  if (anchor_count_ > active_arr_) {
    const uint64_t to_top = static_cast<uint64_t>(counter_mask()) - anchor_count_;
    count = ticks <= to_top ? static_cast<uint32_t>(anchor_count_ + ticks)
                            : static_cast<uint32_t>((ticks - to_top - 1) % period);
    return;
  }
  count = static_cast<uint32_t>((anchor_count_ + ticks) % period);
}

uint32_t Timer::count_now(std::optional<Picoseconds> at) const {
  uint32_t count = 0;
  uint32_t prescale = 0;
  current(count, prescale, at);
  return count;
}

void Timer::reanchor() {
  current(anchor_count_, anchor_prescale_);
  clock_.anchor(context_.now(), clock_.hz());
}

void Timer::schedule_overflow() {
  if (overflow_event_ != 0) {
    context_.events.cancel(overflow_event_);
    overflow_event_ = 0;
  }
  if (!running() || blocked() || clock_.hz() == 0) {
    return;
  }
  const uint64_t divider = static_cast<uint64_t>(active_psc_) + 1;
  const uint64_t top = anchor_count_ > active_arr_ ? counter_mask() : active_arr_;
  const uint64_t ticks = counting_down() ? static_cast<uint64_t>(anchor_count_) + 1 : top - anchor_count_ + 1;
  const Picoseconds at = clock_.time_of(ticks * divider - anchor_prescale_);
  overflow_event_ = context_.schedule(at, *this, overflow_kind, at);
}

void Timer::on_event(uint32_t kind, uint64_t argument) {
  if (kind == overflow_kind) {
    overflow_event_ = 0;
    on_overflow(argument);
  } else if (kind == compare_kind) {
    compare_event_ = 0;
    refresh_outputs(argument);
  } else {
    RegisterPeripheral::on_event(kind, argument);
  }
}

void Timer::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  clock_.save_state(out);
  out.u32(anchor_count_);
  out.u32(anchor_prescale_);
  out.u32(active_psc_);
  out.u32(active_arr_);
  out.u32(repetition_left_);
  out.values(active_ccr_);
  out.u64(overflow_event_);
  out.u64(compare_event_);
  out.u64(overflows_);
  out.boolean(configured_);
  out.optional_u64(last_overflow_);
  out.optional_u64(previous_overflow_);
}

void Timer::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  clock_.load_state(in);
  anchor_count_ = in.u32();
  anchor_prescale_ = in.u32();
  active_psc_ = in.u32();
  active_arr_ = in.u32();
  repetition_left_ = in.u32();
  in.values_into(active_ccr_);
  overflow_event_ = in.u64();
  compare_event_ = in.u64();
  overflows_ = in.u64();
  configured_ = in.boolean();
  last_overflow_ = in.optional_u64<Picoseconds>();
  previous_overflow_ = in.optional_u64<Picoseconds>();
}

void Timer::on_overflow(Picoseconds at) {
  clock_.anchor(at, clock_.hz());
  anchor_count_ = counting_down() ? active_arr_ : 0;
  anchor_prescale_ = 0;
  ++overflows_;
  previous_overflow_ = last_overflow_;
  last_overflow_ = at;
  const uint32_t cr1 = regs_.value("CR1");
  // With a repetition counter, only the overflow that finds it at 0 is an update event.
  const bool update = !kind_.repetition_counter || repetition_left_ == 0;
  if (!update) {
    --repetition_left_;
  }
  if (update && (cr1 & cr1_udis) == 0) {
    update_event(true, at);
    anchor_count_ = counting_down() ? active_arr_ : 0;
  }
  if (update && (cr1 & cr1_opm) != 0) {
    regs_.set_value("CR1", cr1 & ~cr1_cen);
  }
  schedule_overflow();
  refresh_outputs(at);
  update_irq();
}

void Timer::restart_counter(Picoseconds at) {
  anchor_count_ = counting_down() ? active_arr_ : 0;
  anchor_prescale_ = 0;
  clock_.anchor(at, clock_.hz());
}

void Timer::update_event(bool set_flag, Picoseconds at) {
  active_psc_ = regs_.value("PSC");
  active_arr_ = regs_.value("ARR");
  if (kind_.repetition_counter) {
    repetition_left_ = regs_.value("RCR");
  }
  for (int channel = 1; channel <= kind_.channels; ++channel) {
    active_ccr_[static_cast<size_t>(channel - 1)] = regs_.value(ccr_names[channel - 1]) & counter_mask();
  }
  restart_counter(at);
  if (set_flag) {
    regs_.set_value("SR", regs_.value("SR") | sr_uif);
  }
}

void Timer::write_ccr(int channel, uint32_t value) {
  if (!oc_preload(regs_, channel)) {
    active_ccr_[static_cast<size_t>(channel - 1)] = value & counter_mask();
  }
  refresh_outputs();
}

void Timer::on_clock_change() {
  const uint64_t hz = timer_hz();
  if (hz == clock_.hz()) {
    return;
  }
  reanchor();
  clock_.anchor(context_.now(), hz);
  schedule_overflow();
  refresh_outputs();
}

std::optional<bool> Timer::output_level_at(int channel, std::optional<Picoseconds> at) const {
  if (channel < 1 || channel > kind_.channels) {
    return std::nullopt;
  }
  const uint32_t ccer = regs_.value("CCER") >> (4 * (channel - 1));
  if ((ccer & 1U) == 0 || (kind_.break_dead_time && (regs_.value("BDTR") & bdtr_moe) == 0)) {
    return std::nullopt;
  }
  const uint32_t mode = oc_mode(regs_, channel);
  const uint32_t ccr = active_ccr_[static_cast<size_t>(channel - 1)];
  bool active = false;
  if (mode == oc_mode_force_active) {
    active = true;
  } else if (mode == oc_mode_pwm1 || mode == oc_mode_pwm2) {
    active = (count_now(at) < ccr) == (mode == oc_mode_pwm1);
  } else if (mode != oc_mode_force_inactive) {
    return std::nullopt;  // the other compare modes are not modelled
  }
  const bool inverted = (ccer & 2U) != 0;
  return active != inverted;
}

void Timer::refresh_outputs(std::optional<Picoseconds> at) {
  if (compare_event_ != 0) {
    context_.events.cancel(compare_event_);
    compare_event_ = 0;
  }
  if (kind_.channels == 0) {
    return;
  }
  GpioFabric& fabric = gpio_fabric(context_);
  std::optional<uint64_t> next_ticks;
  const Picoseconds when = at.value_or(context_.now());
  const uint32_t count = count_now(when);
  for (int channel = 1; channel <= std::min(kind_.channels, 4); ++channel) {
    const auto level = output_level_at(channel, when);
    if (context_.timer_output) {
      context_.timer_output(name(), channel, level, when);
    }
    for (const auto& pin : timer_channel_pins(kind_.name, channel)) {
      fabric.drive_alternate(pin.port, pin.pin, pin.function, level);
    }
    const uint32_t mode = oc_mode(regs_, channel);
    const uint32_t ccr = active_ccr_[static_cast<size_t>(channel - 1)];
    if (!level || (mode != oc_mode_pwm1 && mode != oc_mode_pwm2) || ccr == 0 || ccr > active_arr_) {
      continue;  // no compare match changes this output within a period; the update event re-evaluates it
    }
    // The output changes where CNT crosses CCRx: counting up when CNT reaches CCRx, down when it reaches CCRx - 1.
    std::optional<uint64_t> ticks;
    if (!counting_down() && count < ccr) {
      ticks = ccr - count;
    } else if (counting_down() && count >= ccr) {
      ticks = static_cast<uint64_t>(count) - ccr + 1;
    }
    if (ticks && (!next_ticks || *ticks < *next_ticks)) {
      next_ticks = ticks;
    }
  }
  if (!running() || !next_ticks || clock_.hz() == 0) {
    return;
  }
  uint32_t now_count = 0;
  uint32_t prescale = 0;
  current(now_count, prescale, when);
  const uint64_t divider = static_cast<uint64_t>(active_psc_) + 1;
  CycleCounter from_now;
  from_now.anchor(when, clock_.hz());
  // The cycles already spent in the running prescale count towards the first tick.
  const Picoseconds match = from_now.time_of(*next_ticks * divider - prescale);
  compare_event_ = context_.schedule(match, *this, compare_kind, match);
}

std::optional<PwmFigures> Timer::pwm(int channel) const {
  if (channel < 1 || channel > kind_.channels) {
    return std::nullopt;
  }
  const uint32_t mode = oc_mode(regs_, channel);
  if (mode != oc_mode_pwm1 && mode != oc_mode_pwm2) {
    return std::nullopt;
  }
  if (blocked()) {
    // The counter stands still: the output holds the level of the frozen CNT against CCRx.
    const bool below = count_now() < active_ccr_[static_cast<size_t>(channel - 1)];
    return PwmFigures{.blocked = true, .duty_percent = below == (mode == oc_mode_pwm1) ? 100.0 : 0.0};
  }
  const uint64_t hz = counter_hz();
  const double period_counts = static_cast<double>(active_arr_) + 1;
  const double ccr = static_cast<double>(active_ccr_[static_cast<size_t>(channel - 1)]);
  double active_share = std::min(ccr, period_counts) / period_counts;
  if (mode == oc_mode_pwm2) {
    active_share = 1 - active_share;
  }
  return PwmFigures{.period_ns = hz == 0 ? 0 : period_counts * 1e9 / static_cast<double>(hz),
                    .duty_percent = 100 * active_share};
}

std::vector<Figure> Timer::figures() const {
  if (!configured_) {
    return {};
  }
  std::vector<Figure> figures{
      {"timer_clock_hz", "timer clock", static_cast<int64_t>(clock_.hz()), "Hz"},
      {"counter_clock_hz", "counter clock", static_cast<int64_t>(counter_hz()), "Hz"},
      {"auto_reload", "auto-reload", static_cast<int64_t>(active_arr_)},
      {"running", "running", running()},
  };
  if (blocked()) {
    figures.push_back({"counter", "counter", std::string("blocked (ARR 0): no update event from counting")});
  }
  for (int channel = 1; channel <= kind_.channels; ++channel) {
    if (const auto wave = pwm(channel); wave) {
      const std::string key = "ch" + std::to_string(channel);
      const std::string label = "CH" + std::to_string(channel) + " PWM ";
      if (wave->blocked) {
        figures.push_back({key + "_pwm", label + "period",
                           std::string("none: counter blocked (ARR 0), output steady ") +
                               (wave->duty_percent > 0 ? "active" : "inactive")});
      } else {
        figures.push_back({key + "_pwm_period_ns", label + "period", wave->period_ns, "ns"});
        figures.push_back({key + "_pwm_duty_percent", label + "duty", wave->duty_percent, "%"});
      }
      figures.push_back({key + "_output_enabled", label + "output", output_level(channel).has_value()});
    }
  }
  return figures;
}

std::unique_ptr<Peripheral> make_timer(int number, BoardContext& context) {
  return std::make_unique<Timer>(timer_kind("TIM" + std::to_string(number)), context);
}

}  // namespace vboard
