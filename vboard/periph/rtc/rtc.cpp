// RTC model (RM0385 "Real-time clock"): the calendar of the backup domain, counting in virtual time from the RTC
// clock the RCC model gives (its RTC kernel clock, switched through by BDCR RTCEN) through the asynchronous and
// synchronous prescalers of PRER.
//
// Modelled: every register takes writes only while PWR CR1 DBP is set (otherwise ignored and logged); the WPR key
// sequence 0xCA, 0x53 unlocks the protected registers and any other WPR write locks them again. Write protection
// covers every register but the ones RM0385 ("RTC register write protection") exempts: RTC_TAMPCR, RTC_BKPxR,
// RTC_OR and RTC_ISR[13:8] (ALRAF, ALRBF, WUTF, TSF, TSOVF, TAMP1F). A protected write while locked is ignored and
// logged; in ISR that covers INIT and clearing RSF (bit 5), TAMP2F, TAMP3F and ITSF, while a written 0 clears
// the exempt flags without the key.
// Initialisation mode: ISR INITF follows INIT two RTC clock cycles later, only while the RTC clock runs; the
// calendar stands still in it and restarts with cleared prescalers when INIT is cleared; TR, DR and PRER take
// writes only in it, CR FMT too. The calendar (calendar.cpp) advances once per (PREDIV_A+1) x (PREDIV_S+1) RTC
// clock cycles, SSR counting down in between. Shadow registers: with BYPSHAD clear, TR, DR and SSR read copies
// that follow the calendar outside initialisation mode; RSF, cleared by software, comes back two cycles later
// (after a system reset the copies read their reset values until then); a read of SSR or TR freezes the higher
// copies until DR is read. With BYPSHAD set the calendar is read directly and no copy is made: RSF is cleared by
// hardware and stays clear (RM0385 RTC_ISR RSF: "cleared by hardware ... when in bypass shadow register mode"),
// so a driver that waits for RSF then must not; once BYPSHAD is cleared the copies hold the calendar of the
// moment bypass began until the next copy sets RSF, two cycles later. Alarms A and B: ALRxWF follows a cleared ALRxE
// two cycles later (cleared at once by ALRxE or initialisation mode); ALRMxR and ALRMxSSR take writes only while it is
// set or in initialisation mode; at each change of the seconds an enabled alarm whose unmasked fields match sets ALRxF.
// Time-stamp: with TSE, an edge (rising, or falling with TSEDGE) on the pin OR TSINSEL selects (PC13, PI8 or PC1)
// latches the calendar time, date (without the year) and sub-seconds into TSTR, TSDR and TSSSR and sets TSF, or sets
// TSOVF if TSF is still set; clearing TSF clears the time-stamp registers. The backup domain keeps everything over a
// warm reset except INIT, INITF, RSF, the shadow copies and the key state (locked again); a backup-domain reset (RCC
// BDCR BDRST) clears everything.
// Fault (--fault rtc-no-clock): the RTC clock never ticks although the RCC selects and enables it.
// Not modelled (logged as unimplemented when used): the wake-up timer, sub-second alarm comparison (MASKSS other
// than 0 matches at the seconds change), SHIFTR, the daylight-saving adjustments ADD1H and SUB1H, smooth
// calibration (CALR is kept but does not change the rate), the reference clock, the calibration output, tampers,
// the internal time-stamp, and the interrupt lines (they reach the NVIC through EXTI lines 17, 21 and 22).
// Decided: the two-cycle delays are the manual's "about two RTCCLK cycles"; the prescalers restart at 0 when
// initialisation mode ends, as the manual says the calendar restarts "from the new values" then; a time-stamp
// needs a running RTC clock, whose cycles synchronise the event on the chip.

#include "periph/rtc/rtc.hpp"

#include <algorithm>
#include <cstdio>

#include "base/hex.hpp"
#include "periph/gpio/gpio_fabric.hpp"

namespace vboard {
namespace {

using rtc_calendar::CalendarValue;

constexpr uint32_t cr_tsedge = 1U << 3;
constexpr uint32_t cr_bypshad = 1U << 5;
constexpr uint32_t cr_fmt = 1U << 6;
constexpr uint32_t cr_alrae = 1U << 8;
constexpr uint32_t cr_tse = 1U << 11;
constexpr uint32_t cr_interrupts = (1U << 12) | (1U << 13) | (1U << 14) | (1U << 15);
constexpr uint32_t cr_add1h = 1U << 16;
constexpr uint32_t cr_sub1h = 1U << 17;
// WUCKSEL is kept; the wake-up timer (WUTE), REFCKON, COE and ITSE are not modelled.
constexpr uint32_t cr_unmodelled = (1U << 4) | (1U << 10) | (1U << 23) | (1U << 24);
constexpr uint32_t isr_alrawf = 1U << 0;
constexpr uint32_t isr_rsf = 1U << 5;
constexpr uint32_t isr_initf = 1U << 6;
constexpr uint32_t isr_init = 1U << 7;
constexpr uint32_t isr_alraf = 1U << 8;
constexpr uint32_t isr_tsf = 1U << 11;
constexpr uint32_t isr_tsovf = 1U << 12;
constexpr uint32_t isr_rc_w0 = 0x0002FF20U;        // RSF, ALRAF .. TAMP3F, ITSF
constexpr uint32_t isr_unprotected = 0x00003F00U;  // ISR[13:8]: ALRAF .. TAMP1F clear without the key
constexpr uint32_t isr_system_reset = isr_init | isr_initf | isr_rsf;
constexpr int ts_pins[3][2] = {{2, 13}, {8, 8}, {2, 1}};  // TSINSEL 00 PC13, 01 PI8, 1x PC1

CalendarValue shadow_reset() {
  return CalendarValue{};
}

}  // namespace

namespace {

// RM0385 field names of the registers.
const FieldNames& rtc_fields() {
  static const FieldNames names{
      {"TR", {{"SU", 0, 4}, {"ST", 4, 3}, {"MNU", 8, 4}, {"MNT", 12, 3}, {"HU", 16, 4}, {"HT", 20, 2}, {"PM", 22}}},
      {"DR", {{"DU", 0, 4}, {"DT", 4, 2}, {"MU", 8, 4}, {"MT", 12}, {"WDU", 13, 3}, {"YU", 16, 4}, {"YT", 20, 4}}},
      {"CR",
       {{"WUCKSEL", 0, 3}, {"TSEDGE", 3}, {"REFCKON", 4}, {"BYPSHAD", 5}, {"FMT", 6},      {"ALRAE", 8}, {"ALRBE", 9},
        {"WUTE", 10},      {"TSE", 11},   {"ALRAIE", 12}, {"ALRBIE", 13}, {"WUTIE", 14},   {"TSIE", 15}, {"ADD1H", 16},
        {"SUB1H", 17},     {"BKP", 18},   {"COSEL", 19},  {"POL", 20},    {"OSEL", 21, 2}, {"COE", 23},  {"ITSE", 24}}},
      {"ISR",
       {{"ALRAWF", 0},
        {"ALRBWF", 1},
        {"WUTWF", 2},
        {"SHPF", 3},
        {"INITS", 4},
        {"RSF", 5},
        {"INITF", 6},
        {"INIT", 7},
        {"ALRAF", 8},
        {"ALRBF", 9},
        {"WUTF", 10},
        {"TSF", 11},
        {"TSOVF", 12},
        {"TAMP1F", 13},
        {"TAMP2F", 14},
        {"TAMP3F", 15},
        {"RECALPF", 16},
        {"ITSF", 17}}},
      {"PRER", {{"PREDIV_S", 0, 15}, {"PREDIV_A", 16, 7}}},
      {"WUTR", {{"WUT", 0, 16}}},
      {"ALRMAR",
       {{"SU", 0, 4},
        {"ST", 4, 3},
        {"MSK1", 7},
        {"MNU", 8, 4},
        {"MNT", 12, 3},
        {"MSK2", 15},
        {"HU", 16, 4},
        {"HT", 20, 2},
        {"PM", 22},
        {"MSK3", 23},
        {"DU", 24, 4},
        {"DT", 28, 2},
        {"WDSEL", 30},
        {"MSK4", 31}}},
      {"ALRMBR",
       {{"SU", 0, 4},
        {"ST", 4, 3},
        {"MSK1", 7},
        {"MNU", 8, 4},
        {"MNT", 12, 3},
        {"MSK2", 15},
        {"HU", 16, 4},
        {"HT", 20, 2},
        {"PM", 22},
        {"MSK3", 23},
        {"DU", 24, 4},
        {"DT", 28, 2},
        {"WDSEL", 30},
        {"MSK4", 31}}},
      {"WPR", {{"KEY", 0, 8}}},
      {"SSR", {{"SS", 0, 16}}},
      {"SHIFTR", {{"SUBFS", 0, 15}, {"ADD1S", 31}}},
      {"TSTR", {{"SU", 0, 4}, {"ST", 4, 3}, {"MNU", 8, 4}, {"MNT", 12, 3}, {"HU", 16, 4}, {"HT", 20, 2}, {"PM", 22}}},
      {"TSDR", {{"DU", 0, 4}, {"DT", 4, 2}, {"MU", 8, 4}, {"MT", 12}, {"WDU", 13, 3}}},
      {"TSSSR", {{"SS", 0, 16}}},
      {"CALR", {{"CALM", 0, 9}, {"CALW16", 13}, {"CALW8", 14}, {"CALP", 15}}},
      {"TAMPCR",
       {{"TAMP1E", 0},       {"TAMP1TRG", 1},      {"TAMPIE", 2},   {"TAMP2E", 3},        {"TAMP2TRG", 4},
        {"TAMP3E", 5},       {"TAMP3TRG", 6},      {"TAMPTS", 7},   {"TAMPFREQ", 8, 3},   {"TAMPFLT", 11, 2},
        {"TAMPPRCH", 13, 2}, {"TAMPPUDIS", 15},    {"TAMP1IE", 16}, {"TAMP1NOERASE", 17}, {"TAMP1MF", 18},
        {"TAMP2IE", 19},     {"TAMP2NOERASE", 20}, {"TAMP2MF", 21}, {"TAMP3IE", 22},      {"TAMP3NOERASE", 23},
        {"TAMP3MF", 24}}},
      {"ALRMASSR", {{"SS", 0, 15}, {"MASKSS", 24, 4}}},
      {"ALRMBSSR", {{"SS", 0, 15}, {"MASKSS", 24, 4}}},
      {"OR", {{"TSINSEL", 1, 2}, {"RTC_ALARM_TYPE", 3}}}};
  return names;
}

}  // namespace

std::vector<RegisterRow> Rtc::register_table(Rtc* self) {
  const auto protect = [self](const char* reg) {
    return [self, reg](RegisterBlock& block, uint32_t value, uint32_t) {
      return self->guard_protected(block, reg, value);
    };
  };
  const auto init_only = [self](const char* reg) {
    return [self, reg](RegisterBlock& block, uint32_t value, uint32_t) {
      return self->guard_init_only(block, reg, value);
    };
  };
  const auto alarm = [self](const char* reg, int which) {
    return [self, reg, which](RegisterBlock& block, uint32_t value, uint32_t) {
      return self->guard_alarm(block, reg, which, value);
    };
  };
  const auto view = [self](bool date) {
    return [self, date](const RegisterBlock& block, uint32_t stored) {
      if ((block.value("CR") & cr_bypshad) != 0) {
        return stored;
      }
      const std::optional<uint32_t>& locked = date ? self->locked_dr_ : self->locked_tr_;
      if (locked) {
        return *locked;
      }
      if (!self->shadow_live_) {
        return date ? self->shadow_.dr : self->shadow_.tr;
      }
      return stored;
    };
  };
  std::vector<RegisterRow> table{
      {.name = "TR",
       .offset = 0x00,
       .writable = 0x007F7F7F,
       .backup_domain = true,
       .pre_write = init_only("TR"),
       .read_value = view(false),
       .post_read =
           [self](RegisterBlock& block, uint32_t) {
             self->locked_tr_.reset();
             if ((block.value("CR") & cr_bypshad) == 0 && !self->locked_dr_) {
               self->locked_dr_ = self->registers().peek(0x04, 4);
             }
           }},
      {.name = "DR",
       .offset = 0x04,
       .reset = rtc_calendar::dr_reset,
       .writable = 0x00FFFF3F,
       .backup_domain = true,
       .pre_write = init_only("DR"),
       .read_value = view(true),
       .post_read = [self](RegisterBlock&, uint32_t) { self->locked_dr_.reset(); }},
      {.name = "CR",
       .offset = 0x08,
       .writable = 0x01FCFF7F,
       .backup_domain = true,
       .pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) { return self->write_cr(value, lanes); }},
      {.name = "ISR",
       .offset = 0x0C,
       .reset = 0x00000007,
       .writable = 0,
       .backup_domain = true,
       .pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) { return self->write_isr(value, lanes); }},
      {.name = "PRER",
       .offset = 0x10,
       .reset = 0x007F00FF,
       .writable = 0x007F7FFF,
       .backup_domain = true,
       .pre_write = init_only("PRER")},
      {.name = "WUTR",
       .offset = 0x14,
       .reset = 0x0000FFFF,
       .writable = 0x0000FFFF,
       .backup_domain = true,
       .pre_write = protect("WUTR")},
      {.name = "ALRMAR", .offset = 0x1C, .backup_domain = true, .pre_write = alarm("ALRMAR", 0)},
      {.name = "ALRMBR", .offset = 0x20, .backup_domain = true, .pre_write = alarm("ALRMBR", 1)},
      {.name = "WPR",
       .offset = 0x24,
       .writable = 0,
       .backup_domain = true,
       .pre_write = [self](RegisterBlock&, uint32_t value, uint32_t) { return self->write_wpr(value); }},
      {.name = "SSR",
       .offset = 0x28,
       .writable = 0,
       .backup_domain = true,
       .read_value =
           [self](const RegisterBlock& block, uint32_t) {
             const bool direct = (block.value("CR") & cr_bypshad) != 0 || self->shadow_live_;
             return direct ? self->subseconds() : self->shadow_ss_;
           },
       .post_read =
           [self](RegisterBlock& block, uint32_t) {
             if ((block.value("CR") & cr_bypshad) == 0) {
               self->locked_tr_ = self->registers().peek(0x00, 4);
               self->locked_dr_ = self->registers().peek(0x04, 4);
             }
           }},
      {.name = "SHIFTR",
       .offset = 0x2C,
       .writable = 0,
       .backup_domain = true,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             self->guard_protected(block, "SHIFTR", value);
             self->context_.log.unimplemented("RTC.SHIFTR: sub-second shift of " + hex32(value) + " not modelled");
             return 0U;
           }},
      {.name = "TSTR", .offset = 0x30, .writable = 0, .backup_domain = true},
      {.name = "TSDR", .offset = 0x34, .writable = 0, .backup_domain = true},
      {.name = "TSSSR", .offset = 0x38, .writable = 0, .backup_domain = true},
      {.name = "CALR", .offset = 0x3C, .writable = 0x0001E1FF, .backup_domain = true, .pre_write = protect("CALR")},
      {.name = "TAMPCR", .offset = 0x40, .writable = 0x00FFFFFF, .backup_domain = true},
      {.name = "ALRMASSR",
       .offset = 0x44,
       .writable = 0x0F007FFF,
       .backup_domain = true,
       .pre_write = alarm("ALRMASSR", 0)},
      {.name = "ALRMBSSR",
       .offset = 0x48,
       .writable = 0x0F007FFF,
       .backup_domain = true,
       .pre_write = alarm("ALRMBSSR", 1)},
      {.name = "OR", .offset = 0x4C, .writable = 0x0000000E, .backup_domain = true},
  };
  for (uint32_t index = 0; index < 32; ++index) {
    table.push_back({.name = "BKP" + std::to_string(index) + "R", .offset = 0x50 + 4 * index, .backup_domain = true});
  }
  return table;
}

Rtc::Rtc(BoardContext& context)
    : RegisterPeripheral("RTC", with_fields(register_table(this), rtc_fields()), context.log), context_(context) {
  context_.clocks.subscribe([this] { refresh(); });
  context_.clocks.subscribe_backup_reset([this] {
    for (auto& id : flag_events_) {
      context_.events.cancel(id);
    }
    context_.events.cancel(second_event_);
    reset(ResetKind::power_on);
  });
  GpioFabric& fabric = gpio_fabric(context_);
  for (uint32_t selection = 0; selection < 3; ++selection) {
    fabric.watch_pin(ts_pins[selection][0], ts_pins[selection][1],
                     [this, selection](bool level) { on_time_stamp_input(selection, level); });
  }
  fabric.add_additional_functions([this] { return taken_pins(); });
}

// RM0385 "RTC_AF1 and RTC_AF2 alternate functions": the time-stamp input on the pin TSINSEL selects while TSE is
// set, tamper inputs 1-3 (PC13, PI8, PC1) while their TAMPxE is set, and the RTC_OUT output on PC13 while OSEL
// or COE routes a signal there. Each takes its pin whatever the GPIO configuration. Decided: a pin two of them
// take at once (PC13, or a tamper that also time-stamps) is reported with the first in this order: RTC_OUT, the
// time-stamp, the tamper.
std::vector<GpioFabric::AdditionalFunction> Rtc::taken_pins() const {
  const uint32_t cr = registers().value("CR");
  const uint32_t tampcr = registers().value("TAMPCR");
  const uint32_t tsinsel = std::min((registers().value("OR") >> 1) & 3U, 2U);
  std::vector<GpioFabric::AdditionalFunction> taken;
  if (((cr >> 21) & 3U) != 0 || (cr & (1U << 23)) != 0) {
    taken.push_back({2, 13, "RTC_OUT", "RTC"});
  }
  if ((cr & cr_tse) != 0) {
    taken.push_back({ts_pins[tsinsel][0], ts_pins[tsinsel][1], "RTC_TS", "RTC"});
  }
  constexpr int tamp_enable_bits[3] = {0, 3, 5};  // TAMPCR TAMP1E, TAMP2E, TAMP3E
  for (int tamper = 0; tamper < 3; ++tamper) {
    if ((tampcr & (1U << tamp_enable_bits[tamper])) != 0) {
      taken.push_back({ts_pins[tamper][0], ts_pins[tamper][1], "RTC_TAMP" + std::to_string(tamper + 1), "RTC"});
    }
  }
  return taken;
}

std::unique_ptr<Peripheral> make_rtc(BoardContext& context) {
  return std::make_unique<Rtc>(context);
}

FaultList Rtc::faults() {
  return {{"rtc-no-clock", "the RTC clock never ticks although the RCC selects and enables it"}};
}

void Rtc::inject_fault(std::string_view name) {
  if (name == "rtc-no-clock") {
    no_clock_ = true;
    refresh();
  }
}

void Rtc::reset(ResetKind kind) {
  // The board clears its event queue after a reset: nothing of ours is pending any more.
  second_event_ = 0;
  flag_events_ = {};
  phase_ = kind == ResetKind::power_on ? 0 : cycles_into_second();
  RegisterPeripheral::reset(kind);
  if (kind == ResetKind::system) {
    regs_.set_value("ISR", regs_.value("ISR") & ~isr_system_reset);
  }
  key_state_ = 0;
  shadow_live_ = false;
  shadow_ = shadow_reset();
  shadow_ss_ = 0;
  locked_tr_.reset();
  locked_dr_.reset();
  // The clock runs on only if its source survived the reset (LSE does, LSI does not); the next clock change
  // schedules what then follows.
  clock_.anchor(context_.now(), in_init_mode() || no_clock_ ? 0 : clock_hz());
}

uint64_t Rtc::clock_hz() const {
  if (no_clock_ || !context_.clocks.tree.rtc_enabled) {
    return 0;
  }
  const auto found = context_.clocks.tree.kernel_hz.find("RTC");
  return found == context_.clocks.tree.kernel_hz.end() ? 0 : found->second;
}

bool Rtc::in_init_mode() const {
  return (regs_.value("ISR") & isr_initf) != 0;
}

uint32_t Rtc::second_length() const {
  const uint32_t prer = regs_.value("PRER");
  return (((prer >> 16) & 0x7FU) + 1) * ((prer & 0x7FFFU) + 1);
}

uint32_t Rtc::cycles_into_second() const {
  const uint64_t cycles = phase_ + clock_.cycles_at(context_.now());
  return static_cast<uint32_t>(std::min<uint64_t>(cycles, second_length() - 1));
}

CalendarValue Rtc::calendar() const {
  return CalendarValue{regs_.value("TR"), regs_.value("DR")};
}

uint32_t Rtc::subseconds() const {
  const uint32_t prer = regs_.value("PRER");
  const uint32_t asynch = ((prer >> 16) & 0x7FU) + 1;
  return (prer & 0x7FFFU) - cycles_into_second() / asynch;
}

void Rtc::write(uint32_t offset, unsigned size, uint32_t value) {
  if (!context_.clocks.power.backup_write_enabled) {
    context_.log.guest_error("RTC: write of " + hex32(value) + " at offset " + hex32(offset) +
                             " without PWR CR1 DBP (ignored: the backup domain is write-protected)");
    return;
  }
  regs_.write(offset, size, value);
  refresh();
  update_irq();
}

uint32_t Rtc::guard_protected(RegisterBlock& block, const char* reg, uint32_t value) const {
  if (!unlocked()) {
    context_.log.guest_error(std::string("RTC.") + reg + ": write of " + hex32(value) +
                             " while the RTC is write-protected (ignored: WPR takes 0xCA, 0x53 first)");
    return block.value(reg);
  }
  return value;
}

uint32_t Rtc::guard_init_only(RegisterBlock& block, const char* reg, uint32_t value) const {
  if (!unlocked()) {
    return guard_protected(block, reg, value);
  }
  if (!in_init_mode()) {
    context_.log.guest_error(std::string("RTC.") + reg + ": write of " + hex32(value) +
                             " outside initialisation mode (ignored: set ISR INIT and wait for INITF)");
    return block.value(reg);
  }
  return value;
}

uint32_t Rtc::guard_alarm(RegisterBlock& block, const char* reg, int alarm, uint32_t value) const {
  if (!unlocked()) {
    return guard_protected(block, reg, value);
  }
  const uint32_t writable_flag = isr_alrawf << alarm;
  if (!in_init_mode() && (block.value("ISR") & writable_flag) == 0) {
    context_.log.guest_error(std::string("RTC.") + reg + ": write of " + hex32(value) + " while alarm " +
                             (alarm == 0 ? "A" : "B") +
                             " is not writable (ignored: clear its ALRxE and wait for ALRxWF)");
    return block.value(reg);
  }
  if ((reg == std::string("ALRMASSR") || reg == std::string("ALRMBSSR")) && (value & 0x0F000000U) != 0) {
    context_.log.unimplemented(std::string("RTC.") + reg +
                               ": sub-second alarm comparison (MASKSS) not modelled; matches at the seconds change");
  }
  return value;
}

uint32_t Rtc::write_wpr(uint32_t value) {
  const uint32_t key = value & 0xFFU;
  if (key == 0xCA) {
    // The first key starts the sequence again whatever came before: a second unlock sequence works too.
    key_state_ = 1;
  } else if (key_state_ == 1 && key == 0x53) {
    key_state_ = 2;
  } else {
    key_state_ = 0;
  }
  return 0;
}

uint32_t Rtc::write_cr(uint32_t value, uint32_t lanes) {
  const uint32_t stored = regs_.value("CR");
  if (!unlocked()) {
    return guard_protected(regs_, "CR", value);
  }
  uint32_t result = value;
  if ((result & lanes & cr_bypshad) != 0 && (stored & cr_bypshad) == 0 && shadow_live_) {
    // Bypass begins: the copies stop with the calendar of this moment.
    shadow_ = calendar();
    shadow_ss_ = subseconds();
    shadow_live_ = false;
  }
  if (((value ^ stored) & lanes & cr_fmt) != 0 && !in_init_mode()) {
    context_.log.guest_error("RTC.CR: FMT changed outside initialisation mode (ignored)");
    result = (result & ~cr_fmt) | (stored & cr_fmt);
  }
  if ((value & lanes & (cr_add1h | cr_sub1h)) != 0) {
    context_.log.unimplemented("RTC.CR: daylight-saving adjustment ADD1H/SUB1H not modelled");
  }
  if ((value & lanes & cr_unmodelled) != 0) {
    context_.log.unimplemented(
        "RTC.CR: wake-up timer, reference clock, calibration output or internal "
        "time-stamp enabled (" +
        hex32(value & cr_unmodelled) + "): not modelled");
  }
  return result;
}

uint32_t Rtc::write_isr(uint32_t value, uint32_t lanes) {
  const uint32_t stored = regs_.value("ISR");
  // A written 0 clears a flag: ISR[13:8] without the key, the others (RSF among them) only with it.
  const uint32_t clearing = isr_rc_w0 & lanes & ~value & stored;
  const uint32_t refused = unlocked() ? 0U : clearing & ~isr_unprotected;
  if (refused != 0) {
    context_.log.guest_error("RTC.ISR: clearing " + hex32(refused) +
                             " while the RTC is write-protected (ignored: only ISR[13:8] clear without the key; "
                             "WPR takes 0xCA, 0x53 first)");
  }
  uint32_t next = stored & ~(clearing & ~refused);
  if ((lanes & isr_init) != 0 && ((value ^ stored) & isr_init) != 0) {
    if (!unlocked()) {
      context_.log.guest_error(
          "RTC.ISR: INIT change while the RTC is write-protected (ignored: WPR takes "
          "0xCA, 0x53 first)");
    } else if ((value & isr_init) != 0) {
      next |= isr_init;
    } else {
      // Initialisation mode ends at once; the calendar restarts from the values written, prescalers cleared.
      next &= ~(isr_init | isr_initf);
      phase_ = 0;
      clock_.anchor(context_.now(), 0);
    }
  }
  if ((stored & isr_tsf) != 0 && (next & isr_tsf) == 0) {
    regs_.set_value("TSTR", 0);
    regs_.set_value("TSDR", 0);
    regs_.set_value("TSSSR", 0);
  }
  regs_.set_value("ISR", next);
  return next;
}

void Rtc::set_isr_bits(uint32_t set, uint32_t clear) {
  regs_.set_value("ISR", (regs_.value("ISR") | set) & ~clear);
}

void Rtc::refresh() {
  retime_calendar();
  const uint32_t isr = regs_.value("ISR");
  const uint32_t cr = regs_.value("CR");
  const bool init = in_init_mode();
  schedule_flag(init_ready, isr_initf, (isr & isr_init) != 0);
  schedule_flag(shadow_copy, isr_rsf, !init && (cr & cr_bypshad) == 0);
  schedule_flag(alarm_a_writable, isr_alrawf, !init && (cr & cr_alrae) == 0);
  schedule_flag(alarm_b_writable, isr_alrawf << 1, !init && (cr & (cr_alrae << 1)) == 0);
}

void Rtc::retime_calendar() {
  const uint64_t hz = in_init_mode() || no_clock_ ? 0 : clock_hz();
  if (hz == clock_.hz() && (hz == 0 || second_event_ != 0)) {
    return;
  }
  phase_ = cycles_into_second();
  const Picoseconds now = context_.now();
  clock_.anchor(now, hz);
  context_.events.cancel(second_event_);
  second_event_ = 0;
  if (hz == 0) {
    return;
  }
  const Picoseconds when = clock_.time_of(second_length() - phase_);
  second_event_ = context_.schedule(when, *this, second_kind, when);
}

// A flag that follows the RTC clock: while `wanted`, it comes two RTC clock cycles after it was found clear
// (only while the clock runs); otherwise it clears at once. RSF is also cleared by software (write_isr), and comes
// back from here two cycles later.
void Rtc::schedule_flag(Event event, uint32_t bit, bool wanted) {
  EventQueue::Id& pending = flag_events_[event];
  const bool set = (regs_.value("ISR") & bit) != 0;
  const uint64_t hz = no_clock_ ? 0 : clock_hz();
  if (!wanted || set || hz == 0) {
    if (!wanted && set) {
      set_isr_bits(0, bit);
    }
    context_.events.cancel(pending);
    pending = 0;
    return;
  }
  if (pending != 0) {
    return;
  }
  const Picoseconds when = context_.now() + (2 * picoseconds_per_second + hz - 1) / hz;
  pending = context_.schedule(when, *this, flag_kind, (static_cast<uint64_t>(bit) << 32) | event);
}

void Rtc::on_event(uint32_t kind, uint64_t argument) {
  if (kind == second_kind) {
    on_second(argument);
    return;
  }
  if (kind != flag_kind || (argument & 0xFFFFFFFFU) >= event_count) {
    RegisterPeripheral::on_event(kind, argument);
  }
  const auto bit = static_cast<uint32_t>(argument >> 32);
  flag_events_[argument & 0xFFFFFFFFU] = 0;
  if (bit == isr_initf) {
    // The calendar stops here: the copies keep the last value until the next copy after initialisation.
    shadow_ = calendar();
    shadow_ss_ = subseconds();
    shadow_live_ = false;
  }
  if (bit == isr_rsf) {
    shadow_live_ = true;
  }
  set_isr_bits(bit, 0);
  refresh();
}

void Rtc::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  clock_.save_state(out);
  out.u32(phase_);
  out.u64(second_event_);
  out.values(flag_events_);
  out.i32(key_state_);
  out.boolean(shadow_live_);
  out.u32(shadow_.tr);
  out.u32(shadow_.dr);
  out.u32(shadow_ss_);
  out.optional_u64(locked_tr_);
  out.optional_u64(locked_dr_);
  out.values(ts_input_);
  out.boolean(no_clock_);
}

void Rtc::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  clock_.load_state(in);
  phase_ = in.u32();
  second_event_ = in.u64();
  in.values_into(flag_events_);
  key_state_ = in.i32();
  shadow_live_ = in.boolean();
  shadow_.tr = in.u32();
  shadow_.dr = in.u32();
  shadow_ss_ = in.u32();
  locked_tr_ = in.optional_u64<uint32_t>();
  locked_dr_ = in.optional_u64<uint32_t>();
  in.values_into(ts_input_);
  no_clock_ = in.boolean();
}

void Rtc::on_second(Picoseconds at) {
  second_event_ = 0;
  const bool twelve_hour = (regs_.value("CR") & cr_fmt) != 0;
  const CalendarValue next = rtc_calendar::next_second(calendar(), twelve_hour);
  regs_.set_value("TR", next.tr);
  regs_.set_value("DR", next.dr);
  const uint32_t cr = regs_.value("CR");
  for (int alarm = 0; alarm < 2; ++alarm) {
    const uint32_t alrmr = regs_.value(alarm == 0 ? "ALRMAR" : "ALRMBR");
    if ((cr & (cr_alrae << alarm)) != 0 && rtc_calendar::alarm_matches(alrmr, next)) {
      set_isr_bits(isr_alraf << alarm, 0);
    }
  }
  phase_ = 0;
  clock_.anchor(at, clock_.hz());
  const Picoseconds when = clock_.time_of(second_length());
  second_event_ = context_.schedule(when, *this, second_kind, when);
  update_irq();
}

void Rtc::on_time_stamp_input(uint32_t selection, bool level) {
  const bool was = ts_input_.at(selection);
  ts_input_.at(selection) = level;
  const uint32_t cr = regs_.value("CR");
  const uint32_t tsinsel = std::min<uint32_t>((regs_.value("OR") >> 1) & 3U, 2);
  if (was == level || (cr & cr_tse) == 0 || tsinsel != selection || clock_hz() == 0) {
    return;
  }
  const bool falling_edge_selected = (cr & cr_tsedge) != 0;
  if (level == falling_edge_selected) {
    return;
  }
  if ((regs_.value("ISR") & isr_tsf) != 0) {
    set_isr_bits(isr_tsovf, 0);
  } else {
    const CalendarValue now = calendar();
    regs_.set_value("TSTR", now.tr & 0x007F7F7FU);
    regs_.set_value("TSDR", now.dr & 0x0000FF3FU);
    regs_.set_value("TSSSR", subseconds());
    set_isr_bits(isr_tsf, 0);
  }
  update_irq();
}

void Rtc::update_irq() {
  const uint32_t cr = regs_.value("CR");
  if ((cr & cr_interrupts) != 0) {
    context_.log.unimplemented(
        "RTC: alarm, wake-up and time-stamp interrupts (through EXTI lines 17, 21, 22) "
        "not modelled");
  }
}

std::vector<Figure> Rtc::figures() const {
  if (!context_.clocks.tree.rtc_enabled) {
    return {};
  }
  const uint64_t hz = no_clock_ ? 0 : clock_hz();
  const CalendarValue now = calendar();
  char time[16];
  char date[16];
  std::snprintf(time, sizeof time, "%02x:%02x:%02x", (now.tr >> 16) & 0x3FU, (now.tr >> 8) & 0x7FU, now.tr & 0x7FU);
  std::snprintf(date, sizeof date, "%02x-%02x-%02x", now.dr & 0x3FU, (now.dr >> 8) & 0x1FU, (now.dr >> 16) & 0xFFU);
  std::vector<Figure> figures{
      {"clock_hz", "RTC clock", static_cast<int64_t>(hz), "Hz"},
      {"prescaler", "prescalers", static_cast<int64_t>(second_length()), "cycles per second"},
  };
  if (hz != 0) {
    figures.push_back(
        {"second_s", "calendar second", static_cast<double>(second_length()) / static_cast<double>(hz), "s"});
  }
  figures.push_back({"time", "time", std::string(time)});
  figures.push_back({"date", "date (DD-MM-YY)", std::string(date)});
  figures.push_back({"weekday", "weekday", static_cast<int64_t>((now.dr >> 13) & 7U)});
  const uint32_t cr = regs_.value("CR");
  figures.push_back({"alarm_a", "alarm A armed", (cr & cr_alrae) != 0});
  figures.push_back({"alarm_b", "alarm B armed", (cr & (cr_alrae << 1)) != 0});
  figures.push_back({"time_stamp", "time-stamp armed", (cr & cr_tse) != 0});
  figures.push_back({"time_stamp_flag", "time-stamp taken", (regs_.value("ISR") & isr_tsf) != 0});
  return figures;
}

}  // namespace vboard
