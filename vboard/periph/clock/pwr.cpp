// PWR model: CR1, CSR1, CR2, CSR2 with RM0385's reset values and writable bits, and the regulator's over-drive
// and voltage scaling as far as the clocks depend on them.
//
// Modelled: VOS (voltage scale; it may change only while the main PLL is off, a change with the PLL on is
// ignored and logged) and VOSRDY, which follows the main PLL, since the chip applies the selected scale only
// while the PLL runs; ODEN raises ODRDY an over-drive ramp time later, when voltage scale 1 is selected and
// the main PLL runs (otherwise it stays low, logged); ODSWEN with ODRDY set raises ODSWRDY a switch time later
// (without ODRDY it is logged and nothing happens); clearing either drops its flag at once. DBP, published to
// the RCC, which write-protects the backup domain with it. Fault (--fault overdrive-stuck): ODRDY never comes.
// Not modelled: low-power modes, the under-drive mode, PVD, wake-up pins, the backup regulator.
// Decided: the ramp and switch times are 50 us and 20 us, within the datasheet's over-drive timings.

#include "periph/clock/pwr.hpp"

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr Picoseconds us = 1'000'000;
constexpr Picoseconds overdrive_ramp = 50 * us;
constexpr Picoseconds overdrive_switch = 20 * us;

constexpr uint32_t cr1_dbp = 1U << 8;
constexpr uint32_t cr1_vos = 3U << 14;
constexpr uint32_t cr1_oden = 1U << 16;
constexpr uint32_t cr1_odswen = 1U << 17;
constexpr uint32_t csr1_vosrdy = 1U << 14;
constexpr uint32_t csr1_odrdy = 1U << 16;
constexpr uint32_t csr1_odswrdy = 1U << 17;

int voltage_scale(uint32_t cr1) {
  switch ((cr1 & cr1_vos) >> 14) {
    case 3:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

namespace {

// RM0385 field names of the registers.
const FieldNames& pwr_fields() {
  static const FieldNames names{
      {"CR1",
       {{"LPDS", 0},
        {"PDDS", 1},
        {"CSBF", 3},
        {"PVDE", 4},
        {"PLS", 5, 3},
        {"DBP", 8},
        {"FPDS", 9},
        {"LPUDS", 10},
        {"MRUDS", 11},
        {"ADCDC1", 13},
        {"VOS", 14, 2},
        {"ODEN", 16},
        {"ODSWEN", 17},
        {"UDEN", 18, 2}}},
      {"CSR1",
       {{"WUIF", 0},
        {"SBF", 1},
        {"PVDO", 2},
        {"BRR", 3},
        {"EIWUP", 8},
        {"BRE", 9},
        {"VOSRDY", 14},
        {"ODRDY", 16},
        {"ODSWRDY", 17},
        {"UDRDY", 18, 2}}},
      {"CR2",
       {{"CWUPF1", 0},
        {"CWUPF2", 1},
        {"CWUPF3", 2},
        {"CWUPF4", 3},
        {"CWUPF5", 4},
        {"CWUPF6", 5},
        {"WUPP1", 8},
        {"WUPP2", 9},
        {"WUPP3", 10},
        {"WUPP4", 11},
        {"WUPP5", 12},
        {"WUPP6", 13}}},
      {"CSR2",
       {{"WUPF1", 0},
        {"WUPF2", 1},
        {"WUPF3", 2},
        {"WUPF4", 3},
        {"WUPF5", 4},
        {"WUPF6", 5},
        {"EWUP1", 8},
        {"EWUP2", 9},
        {"EWUP3", 10},
        {"EWUP4", 11},
        {"EWUP5", 12},
        {"EWUP6", 13}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Pwr::register_table(Pwr* self) {
  return {
      {.name = "CR1",
       .offset = 0x00,
       .reset = 0x0000C000,
       .writable = 0x000FEFF3,
       .pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) { return self->guard_cr1(value, lanes); },
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t) { self->update(); }},
      {.name = "CSR1", .offset = 0x04, .reset = 0x00000000, .writable = 0x00000300},
      {.name = "CR2", .offset = 0x08, .reset = 0x00000000, .writable = 0x00003F00, .w1c = 0x0000003F},
      {.name = "CSR2", .offset = 0x0C, .reset = 0x00000000, .writable = 0x00003F00},
  };
}

Pwr::Pwr(BoardContext& context)
    : RegisterPeripheral("PWR", with_fields(register_table(this), pwr_fields()), context.log), context_(context) {
  // VOSRDY and the over-drive conditions follow the main PLL.
  context_.clocks.subscribe([this] { update(); });
  publish();
}

void Pwr::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  overdrive_ready_event_ = 0;
  overdrive_switch_event_ = 0;
  publish();
}

uint32_t Pwr::guard_cr1(uint32_t value, uint32_t lanes) {
  const uint32_t stored = regs_.value("CR1");
  const bool pll_on = context_.clocks.tree.pll_p_hz != 0;
  if (pll_on && (lanes & cr1_vos) != 0 && ((value ^ stored) & cr1_vos) != 0) {
    context_.log.guest_error("PWR.CR1: VOS changed while the main PLL is on (ignored)");
    value = (value & ~cr1_vos) | (stored & cr1_vos);
  }
  if ((lanes & cr1_oden) != 0 && (value & cr1_oden) != 0 && (stored & cr1_oden) == 0 &&
      (!pll_on || voltage_scale(value) != 1)) {
    context_.log.guest_error("PWR.CR1: ODEN set without voltage scale 1 and a running main PLL (no over-drive)");
  }
  if ((lanes & cr1_odswen) != 0 && (value & cr1_odswen) != 0 && (stored & cr1_odswen) == 0 &&
      (regs_.value("CSR1") & csr1_odrdy) == 0) {
    context_.log.guest_error("PWR.CR1: ODSWEN set before over-drive is ready (ODRDY clear)");
  }
  return value;
}

void Pwr::update() {
  const uint32_t cr1 = regs_.value("CR1");
  uint32_t csr1 = regs_.value("CSR1");
  const bool pll_running = context_.clocks.tree.pll_p_hz != 0;
  csr1 = pll_running ? (csr1 | csr1_vosrdy) : (csr1 & ~csr1_vosrdy);

  const bool oden = (cr1 & cr1_oden) != 0;
  const bool overdrive_possible = oden && pll_running && voltage_scale(cr1) == 1;
  if (!overdrive_possible) {
    csr1 &= ~(csr1_odrdy | csr1_odswrdy);
    if (overdrive_ready_event_ != 0) {
      context_.events.cancel(overdrive_ready_event_);
      overdrive_ready_event_ = 0;
    }
  } else if ((csr1 & csr1_odrdy) == 0 && overdrive_ready_event_ == 0 && !overdrive_stuck_) {
    overdrive_ready_event_ = context_.schedule(context_.now() + overdrive_ramp, *this, overdrive_ready);
  }

  const bool odswen = (cr1 & cr1_odswen) != 0;
  if (!odswen || (csr1 & csr1_odrdy) == 0) {
    csr1 &= ~csr1_odswrdy;
    if (overdrive_switch_event_ != 0) {
      context_.events.cancel(overdrive_switch_event_);
      overdrive_switch_event_ = 0;
    }
  } else if ((csr1 & csr1_odswrdy) == 0 && overdrive_switch_event_ == 0) {
    overdrive_switch_event_ = context_.schedule(context_.now() + overdrive_switch, *this, overdrive_switched);
  }
  regs_.set_value("CSR1", csr1);
  publish();
}

void Pwr::on_event(uint32_t kind, uint64_t argument) {
  if (kind == overdrive_ready) {
    overdrive_ready_event_ = 0;
    regs_.set_value("CSR1", regs_.value("CSR1") | csr1_odrdy);
  } else if (kind == overdrive_switched) {
    overdrive_switch_event_ = 0;
    regs_.set_value("CSR1", regs_.value("CSR1") | csr1_odswrdy);
  } else {
    RegisterPeripheral::on_event(kind, argument);
  }
  update();
}

void Pwr::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.u64(overdrive_ready_event_);
  out.u64(overdrive_switch_event_);
  out.boolean(overdrive_stuck_);
}

void Pwr::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  overdrive_ready_event_ = in.u64();
  overdrive_switch_event_ = in.u64();
  overdrive_stuck_ = in.boolean();
  context_.clocks.power = power_state();
}

PowerState Pwr::power_state() const {
  const uint32_t cr1 = regs_.value("CR1");
  const uint32_t csr1 = regs_.value("CSR1");
  return PowerState{
      .voltage_scale = voltage_scale(cr1),
      .overdrive_ready = (csr1 & csr1_odrdy) != 0,
      .overdrive_switched = (csr1 & csr1_odswrdy) != 0,
      .backup_write_enabled = (cr1 & cr1_dbp) != 0,
  };
}

void Pwr::publish() {
  const PowerState next = power_state();
  PowerState& current = context_.clocks.power;
  const bool differs = next.voltage_scale != current.voltage_scale || next.overdrive_ready != current.overdrive_ready ||
                       next.overdrive_switched != current.overdrive_switched ||
                       next.backup_write_enabled != current.backup_write_enabled;
  current = next;
  if (differs) {
    context_.clocks.changed();
  }
}

FaultList Pwr::faults() {
  return {{"overdrive-stuck", "over-drive never becomes ready: PWR CSR1 ODRDY stays clear"}};
}

void Pwr::inject_fault(std::string_view name) {
  if (name == "overdrive-stuck") {
    overdrive_stuck_ = true;
  }
}

}  // namespace vboard
