// Basic timer model (TIM6, TIM7): a 16-bit up-counter with a 16-bit prescaler, counting in virtual time from
// the APB1 timer clock the RCC model computes, with its update event on the board's event queue.
//
// Modelled: CR1 (CEN, UDIS, URS, OPM, ARPE, UIFREMAP), CR2 (MMS kept, no trigger output), DIER (UIE; UDE kept),
// SR (UIF, cleared by a written 0), EGR (UG), CNT (with UIFCPY), PSC and ARR with their preload rules: PSC
// always takes effect at the next update event, ARR at once unless ARPE. UG restarts the counter and, unless UDIS,
// applies the preloads; it sets UIF only with URS and UDIS clear. An overflow sets UIF unless UDIS, and stops the
// counter with OPM. The update interrupt line is UIF and UIE, level-sensitive. A change of the timer clock
// (bus divider, system clock) re-times the counter from that moment.
// Not modelled: DMA requests, the trigger output to the DAC and other timers, the DAC sharing TIM6's line.
// Decided: a timer keeps counting when its RCC clock gate is closed after it started, since nothing here does
// that; register access to a gated timer is refused by the bus as for every model.

#include "periph/timers/basic_timer.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr1_cen = 1U << 0;
constexpr uint32_t cr1_udis = 1U << 1;
constexpr uint32_t cr1_urs = 1U << 2;
constexpr uint32_t cr1_opm = 1U << 3;
constexpr uint32_t cr1_arpe = 1U << 7;
constexpr uint32_t cr1_uifremap = 1U << 11;
constexpr uint32_t dier_uie = 1U << 0;
constexpr uint32_t sr_uif = 1U << 0;
constexpr uint32_t egr_ug = 1U << 0;

}  // namespace

std::vector<RegisterSpec> BasicTimer::register_table(BasicTimer* self) {
  return {
      {.name = "CR1",
       .offset = 0x00,
       .writable = 0x0000088F,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->reanchor();
             return value;
           },
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t) { self->schedule_overflow(); }},
      {.name = "CR2", .offset = 0x04, .writable = 0x00000070},
      {.name = "DIER", .offset = 0x0C, .writable = 0x00000101},
      {.name = "SR",
       .offset = 0x10,
       .writable = sr_uif,
       // rc_w0: a written 0 clears the flag, a written 1 leaves it as it is.
       .pre_write = [](RegisterBlock& block, uint32_t value, uint32_t) { return block.value("SR") & value; }},
      {.name = "EGR",
       .offset = 0x14,
       .writable = 0,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             if ((value & egr_ug) != 0) {
               const uint32_t cr1 = block.value("CR1");
               if ((cr1 & cr1_udis) != 0) {
                 // No update event: the counter and the prescaler restart, the shadow PSC and ARR stay.
                 self->restart_counter(self->context_.now());
               } else {
                 self->update_event((cr1 & cr1_urs) == 0, self->context_.now());
               }
               self->schedule_overflow();
             }
             return 0U;
           }},
      {.name = "CNT",
       .offset = 0x24,
       .writable = 0x0000FFFF,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t) {
             self->reanchor();
             self->anchor_count_ = value & 0xFFFFU;
             return value;
           },
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t) { self->schedule_overflow(); },
       .read_value =
           [self](const RegisterBlock& block, uint32_t) {
             uint32_t count = 0;
             uint32_t prescale = 0;
             self->current(count, prescale);
             const bool remap = (block.value("CR1") & cr1_uifremap) != 0;
             return count | (remap && (block.value("SR") & sr_uif) != 0 ? (1U << 31) : 0U);
           }},
      {.name = "PSC", .offset = 0x28, .writable = 0x0000FFFF},
      {.name = "ARR",
       .offset = 0x2C,
       .reset = 0x0000FFFF,
       .writable = 0x0000FFFF,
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
           }},
  };
}

BasicTimer::BasicTimer(const char* name, int irq, BoardContext& context)
    : RegisterPeripheral(name, register_table(this), context.log), context_(context), irq_(irq) {
  clock_.anchor(context_.now(), context_.clocks.tree.apb1_timer_hz);
  context_.clocks.subscribe([this] { on_clock_change(); });
}

void BasicTimer::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  anchor_count_ = 0;
  anchor_prescale_ = 0;
  active_psc_ = 0;
  active_arr_ = 0xFFFF;
  overflow_event_ = 0;  // the board clears its event queue with every reset
  overflows_ = 0;
  last_overflow_.reset();
  previous_overflow_.reset();
  clock_.anchor(context_.now(), context_.clocks.tree.apb1_timer_hz);
}

void BasicTimer::update_irq() {
  if ((regs_.value("SR") & sr_uif) != 0 && (regs_.value("DIER") & dier_uie) != 0) {
    context_.set_irq_pending(irq_);
  }
}

std::optional<Picoseconds> BasicTimer::measured_period() const {
  if (!last_overflow_ || !previous_overflow_) {
    return std::nullopt;
  }
  return *last_overflow_ - *previous_overflow_;
}

bool BasicTimer::running() const {
  return (regs_.value("CR1") & cr1_cen) != 0;
}

void BasicTimer::current(uint32_t& count, uint32_t& prescale) const {
  if (!running()) {
    count = anchor_count_;
    prescale = anchor_prescale_;
    return;
  }
  const uint64_t divider = static_cast<uint64_t>(active_psc_) + 1;
  const uint64_t total = anchor_prescale_ + clock_.cycles_at(context_.now());
  const uint64_t period = static_cast<uint64_t>(active_arr_) + 1;
  count = static_cast<uint32_t>((anchor_count_ + total / divider) % (anchor_count_ > active_arr_ ? 0x10000 : period));
  prescale = static_cast<uint32_t>(total % divider);
}

void BasicTimer::reanchor() {
  current(anchor_count_, anchor_prescale_);
  clock_.anchor(context_.now(), clock_.hz());
}

void BasicTimer::schedule_overflow() {
  if (overflow_event_ != 0) {
    context_.events.cancel(overflow_event_);
    overflow_event_ = 0;
  }
  if (!running() || clock_.hz() == 0) {
    return;
  }
  // An up-counter above ARR (ARR lowered below it without preload) runs on to 0xFFFF before it wraps.
  const uint64_t top = anchor_count_ > active_arr_ ? 0xFFFF : active_arr_;
  const uint64_t divider = static_cast<uint64_t>(active_psc_) + 1;
  const uint64_t cycles = (top - anchor_count_ + 1) * divider - anchor_prescale_;
  const Picoseconds at = clock_.time_of(cycles);
  overflow_event_ = context_.schedule(at, name() + " update", [this, at] {
    overflow_event_ = 0;
    on_overflow(at);
  });
}

void BasicTimer::on_overflow(Picoseconds at) {
  clock_.anchor(at, clock_.hz());
  anchor_count_ = 0;
  anchor_prescale_ = 0;
  ++overflows_;
  previous_overflow_ = last_overflow_;
  last_overflow_ = at;
  const uint32_t cr1 = regs_.value("CR1");
  if ((cr1 & cr1_udis) == 0) {
    update_event(true, at);
  }
  if ((cr1 & cr1_opm) != 0) {
    regs_.set_value("CR1", cr1 & ~cr1_cen);
  }
  schedule_overflow();
  update_irq();
}

void BasicTimer::restart_counter(Picoseconds at) {
  anchor_count_ = 0;
  anchor_prescale_ = 0;
  clock_.anchor(at, clock_.hz());
}

void BasicTimer::update_event(bool set_flag, Picoseconds at) {
  active_psc_ = regs_.value("PSC");
  active_arr_ = regs_.value("ARR");
  restart_counter(at);
  if (set_flag) {
    regs_.set_value("SR", regs_.value("SR") | sr_uif);
  }
}

void BasicTimer::on_clock_change() {
  const uint64_t hz = context_.clocks.tree.apb1_timer_hz;
  if (hz == clock_.hz()) {
    return;
  }
  reanchor();
  clock_.anchor(context_.now(), hz);
  schedule_overflow();
}

std::unique_ptr<Peripheral> make_tim6(BoardContext& context) {
  return std::make_unique<BasicTimer>("TIM6", 54, context);
}

std::unique_ptr<Peripheral> make_tim7(BoardContext& context) {
  return std::make_unique<BasicTimer>("TIM7", 55, context);
}

}  // namespace vboard
