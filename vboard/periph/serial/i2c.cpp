// I2C controller model (I2C1-I2C4): the register file with its reset values and its enable rules, and the bus
// rate TIMINGR gives at the kernel clock the RCC model selects for the instance (DCKCFGR2 I2CxSEL).
//
// Modelled: CR1, CR2, OAR1, OAR2, TIMINGR, TIMEOUTR, ISR (TXE set at reset, the rest clear), ICR (write 1 to
// clear, reads 0), PECR, RXDR, TXDR. The fields the reference manual allows to change only while PE = 0 (CR1
// ANFOFF and DNF, TIMINGR) or while the own address is disabled (OAR1 OA1 and OA1MODE while OA1EN, OAR2 OA2
// and OA2MSK while OA2EN) keep their value on a write that breaks the rule, and the write is a guest error.
// Enabling the controller (PE 0 -> 1) checks the timing: the SCL rate is
//   f = 1 / ((SCLL + 1 + SCLH + 1) (PRESC + 1) t_I2CCLK + 2 t_SYNC),
// t_SYNC = 50 ns analog filter delay (when on; the data sheet's minimum) + (DNF + 2) t_I2CCLK (the shortest
// synchronisation the manual gives, 2 to 3 kernel clocks). This leaves out the bus's own rise and fall times,
// which also pass before the controller sees SCL change (RM0385: t_SYNC1 and t_SYNC2 depend on the SCL falling
// and rising slopes), so it is an upper bound: the report labels it so ("SCL at most"). Beside it the report
// gives the rate of the slowest bus the I2C-bus standard (UM10204) allows in that mode, with its maximum rise
// and fall times added to the period (standard mode tr 1000 ns, tf 300 ns; fast mode 300 / 300 ns; fast-mode
// plus 120 / 120 ns), the other delays as above: a real bus lies between the two. The shortest delays give the
// fastest bus the timing can make, which is the figure held against the limits. The mode is the slowest one whose rate
// limit that bus keeps (standard 100 kHz, fast 400 kHz, fast-plus 1 MHz); a low or high phase shorter than that mode's
// minimum (4.7/4.0 us, 1.3/0.6 us, 0.5/0.26 us) or a rate above 1 MHz is a guest error. A TIMINGR computed
// for another kernel clock shows up as a rate far from what was meant, so the report shows the rate.
// Not modelled: transfers, the bus lines, SMBus, wake-up, interrupts (nothing raises them).

#include "periph/serial/i2c.hpp"

#include <cstdio>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr1_pe = 1U << 0;
constexpr uint32_t cr1_dnf = 0xFU << 8;
constexpr uint32_t cr1_anfoff = 1U << 12;
constexpr uint32_t oar1_oa1en = 1U << 15;
constexpr uint32_t oar2_oa2en = 1U << 15;
constexpr uint32_t isr_txe = 1U << 0;

struct ModeLimit {
  const char* name;
  double max_hz;
  double min_low_ns;
  double min_high_ns;
  double max_rise_ns;
  double max_fall_ns;
};

// NXP I2C-bus standard (UM10204), the SCL clock frequency, the low and high periods and the maximum rise and
// fall times per mode.
constexpr ModeLimit mode_limits[] = {
    {"standard", 100'000.0, 4'700.0, 4'000.0, 1'000.0, 300.0},
    {"fast", 400'000.0, 1'300.0, 600.0, 300.0, 300.0},
    {"fast-plus", 1'000'000.0, 500.0, 260.0, 120.0, 120.0},
};

constexpr double analog_filter_delay_ns = 50.0;

std::string format_ns(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ns", ns);
  return text;
}

}  // namespace

I2cBusTiming i2c_bus_timing(uint32_t timingr, uint64_t kernel_hz, bool analog_filter, uint32_t digital_filter) {
  I2cBusTiming timing;
  if (kernel_hz == 0) {
    timing.mode = "no kernel clock";
    timing.fault = "no kernel clock";
    return timing;
  }
  const double clock_ns = 1e9 / static_cast<double>(kernel_hz);
  const uint32_t presc = (timingr >> 28) & 0xFU;
  const uint32_t sclh = (timingr >> 8) & 0xFFU;
  const uint32_t scll = timingr & 0xFFU;
  const double unit_ns = (presc + 1) * clock_ns;
  timing.low_ns = (scll + 1) * unit_ns;
  timing.high_ns = (sclh + 1) * unit_ns;
  const double sync_ns = (analog_filter ? analog_filter_delay_ns : 0.0) + (digital_filter + 2) * clock_ns;
  const double period_ns = timing.low_ns + timing.high_ns + 2 * sync_ns;
  timing.scl_hz = 1e9 / period_ns;
  for (const auto& limit : mode_limits) {
    // A rate on the limit itself (within rounding of the nanosecond sums) keeps it.
    if (timing.scl_hz <= limit.max_hz * (1 + 1e-9)) {
      timing.mode = limit.name;
      timing.rise_ns = limit.max_rise_ns;
      timing.fall_ns = limit.max_fall_ns;
      timing.scl_slowest_hz = 1e9 / (period_ns + limit.max_rise_ns + limit.max_fall_ns);
      if (timing.low_ns < limit.min_low_ns || timing.high_ns < limit.min_high_ns) {
        timing.fault = "SCL low " + format_ns(timing.low_ns) + " / high " + format_ns(timing.high_ns) +
                       " is shorter than " + limit.name + " mode's minimum " + format_ns(limit.min_low_ns) + " / " +
                       format_ns(limit.min_high_ns);
      }
      return timing;
    }
  }
  timing.mode = "beyond fast-plus";
  timing.fault = "SCL above the 1 MHz of fast-mode plus";
  return timing;
}

namespace {

// RM0385 field names of the registers.
const FieldNames& i2c_fields() {
  static const FieldNames names{
      {"CR1",
       {{"PE", 0},
        {"TXIE", 1},
        {"RXIE", 2},
        {"ADDRIE", 3},
        {"NACKIE", 4},
        {"STOPIE", 5},
        {"TCIE", 6},
        {"ERRIE", 7},
        {"DNF", 8, 4},
        {"ANFOFF", 12},
        {"TXDMAEN", 14},
        {"RXDMAEN", 15},
        {"SBC", 16},
        {"NOSTRETCH", 17},
        {"GCEN", 19},
        {"SMBHEN", 20},
        {"SMBDEN", 21},
        {"ALERTEN", 22},
        {"PECEN", 23}}},
      {"CR2",
       {{"SADD", 0, 10},
        {"RD_WRN", 10},
        {"ADD10", 11},
        {"HEAD10R", 12},
        {"START", 13},
        {"STOP", 14},
        {"NACK", 15},
        {"NBYTES", 16, 8},
        {"RELOAD", 24},
        {"AUTOEND", 25},
        {"PECBYTE", 26}}},
      {"OAR1", {{"OA1", 0, 10}, {"OA1MODE", 10}, {"OA1EN", 15}}},
      {"OAR2", {{"OA2", 1, 7}, {"OA2MSK", 8, 3}, {"OA2EN", 15}}},
      {"TIMINGR", {{"SCLL", 0, 8}, {"SCLH", 8, 8}, {"SDADEL", 16, 4}, {"SCLDEL", 20, 4}, {"PRESC", 28, 4}}},
      {"TIMEOUTR", {{"TIMEOUTA", 0, 12}, {"TIDLE", 12}, {"TIMOUTEN", 15}, {"TIMEOUTB", 16, 12}, {"TEXTEN", 31}}},
      {"ISR",
       {{"TXE", 0},
        {"TXIS", 1},
        {"RXNE", 2},
        {"ADDR", 3},
        {"NACKF", 4},
        {"STOPF", 5},
        {"TC", 6},
        {"TCR", 7},
        {"BERR", 8},
        {"ARLO", 9},
        {"OVR", 10},
        {"PECERR", 11},
        {"TIMEOUT", 12},
        {"ALERT", 13},
        {"BUSY", 15},
        {"DIR", 16},
        {"ADDCODE", 17, 7}}},
      {"ICR",
       {{"ADDRCF", 3},
        {"NACKCF", 4},
        {"STOPCF", 5},
        {"BERRCF", 8},
        {"ARLOCF", 9},
        {"OVRCF", 10},
        {"PECCF", 11},
        {"TIMOUTCF", 12},
        {"ALERTCF", 13}}},
      {"PECR", {{"PEC", 0, 8}}},
      {"RXDR", {{"RXDATA", 0, 8}}},
      {"TXDR", {{"TXDATA", 0, 8}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> I2c::register_table(I2c* self) {
  return {
      {.name = "CR1",
       .offset = 0x00,
       .writable = 0x00FFDFFF,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             const uint32_t old = block.value("CR1");
             // ANFOFF and DNF only while PE is 0, before and after the write.
             if ((old & cr1_pe) != 0 && (value & cr1_pe) != 0) {
               return self->guard_disabled_only("CR1", old, value, cr1_anfoff | cr1_dnf);
             }
             return value;
           },
       .post_write =
           [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
             if ((old_value & cr1_pe) == 0 && (new_value & cr1_pe) != 0) {
               self->check_timing();
             }
           }},
      {.name = "CR2", .offset = 0x04, .writable = 0x07FFFFFF},
      {.name = "OAR1",
       .offset = 0x08,
       .writable = 0x000087FF,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             const uint32_t old = block.value("OAR1");
             if ((old & oar1_oa1en) != 0 && (value & oar1_oa1en) != 0) {
               return self->guard_disabled_only("OAR1", old, value, 0x7FF);
             }
             return value;
           }},
      {.name = "OAR2",
       .offset = 0x0C,
       .writable = 0x000087FE,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             const uint32_t old = block.value("OAR2");
             if ((old & oar2_oa2en) != 0 && (value & oar2_oa2en) != 0) {
               return self->guard_disabled_only("OAR2", old, value, 0x7FE);
             }
             return value;
           }},
      {.name = "TIMINGR",
       .offset = 0x10,
       .writable = 0xF0FFFFFF,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t) {
             if ((block.value("CR1") & cr1_pe) != 0) {
               return self->guard_disabled_only("TIMINGR", block.value("TIMINGR"), value, 0xFFFFFFFF);
             }
             return value;
           }},
      {.name = "TIMEOUTR", .offset = 0x14, .writable = 0xFFFF9FFF},
      {.name = "ISR", .offset = 0x18, .reset = isr_txe, .writable = 0},
      {.name = "ICR",
       .offset = 0x1C,
       .writable = 0,
       .pre_write =
           [](RegisterBlock& block, uint32_t value, uint32_t) {
             // Flags cleared by a written 1 (ADDR, NACK, STOP, BERR, ARLO, OVR, PEC, TIMEOUT, ALERT).
             block.set_value("ISR", block.value("ISR") & ~(value & 0x3F38U));
             return 0U;
           }},
      {.name = "PECR", .offset = 0x20, .writable = 0},
      {.name = "RXDR", .offset = 0x24, .writable = 0},
      {.name = "TXDR", .offset = 0x28, .writable = 0xFF},
  };
}

I2c::I2c(const char* name, BoardContext& context)
    : RegisterPeripheral(name, with_fields(register_table(this), i2c_fields()), context.log), context_(context) {}

uint32_t I2c::guard_disabled_only(const char* reg, uint32_t old_value, uint32_t value, uint32_t locked) {
  if (((old_value ^ value) & locked) != 0) {
    context_.log.guest_error(name() + ": " + reg + " write of " + hex32(value) +
                             " changes bits that take a write only while the controller (or the address) is "
                             "disabled; they keep their value");
  }
  return (value & ~locked) | (old_value & locked);
}

uint64_t I2c::kernel_hz() const {
  const auto found = context_.clocks.tree.kernel_hz.find(name());
  return found == context_.clocks.tree.kernel_hz.end() ? 0 : found->second;
}

void I2c::check_timing() {
  const uint32_t cr1 = regs_.value("CR1");
  const I2cBusTiming timing =
      i2c_bus_timing(regs_.value("TIMINGR"), kernel_hz(), (cr1 & cr1_anfoff) == 0, (cr1 & cr1_dnf) >> 8);
  if (!timing.fault.empty()) {
    context_.log.guest_error(name() + ": enabled with TIMINGR " + hex32(regs_.value("TIMINGR")) + " at a " +
                             std::to_string(kernel_hz()) + " Hz kernel clock: " + timing.fault);
  }
}

std::vector<Figure> I2c::figures() const {
  const uint32_t cr1 = regs_.value("CR1");
  if ((cr1 & cr1_pe) == 0) {
    return {};
  }
  const I2cBusTiming timing =
      i2c_bus_timing(regs_.value("TIMINGR"), kernel_hz(), (cr1 & cr1_anfoff) == 0, (cr1 & cr1_dnf) >> 8);
  std::vector<Figure> figures{
      {"kernel_hz", "kernel clock", static_cast<int64_t>(kernel_hz()), "Hz"},
      {"timingr", "TIMINGR", hex32(regs_.value("TIMINGR"))},
      {"scl_hz", "SCL at most (rise and fall times left out)", timing.scl_hz, "Hz"},
  };
  if (timing.scl_slowest_hz > 0) {
    figures.push_back({"scl_slowest_hz",
                       "SCL at least (" +
                           (timing.mode == "fast-plus" ? std::string("fast-mode plus") : timing.mode + "-mode") +
                           " maximum rise " + format_ns(timing.rise_ns) + ", fall " + format_ns(timing.fall_ns) + ")",
                       timing.scl_slowest_hz, "Hz"});
  }
  const std::vector<Figure> rest{
      {"mode", "mode", timing.mode},
      {"analog_filter", "analog filter", (cr1 & cr1_anfoff) == 0},
      {"digital_filter", "digital filter", static_cast<int64_t>((cr1 & cr1_dnf) >> 8), "kernel clocks"},
  };
  figures.insert(figures.end(), rest.begin(), rest.end());
  return figures;
}

std::unique_ptr<Peripheral> make_i2c1(BoardContext& context) {
  return std::make_unique<I2c>("I2C1", context);
}
std::unique_ptr<Peripheral> make_i2c2(BoardContext& context) {
  return std::make_unique<I2c>("I2C2", context);
}
std::unique_ptr<Peripheral> make_i2c3(BoardContext& context) {
  return std::make_unique<I2c>("I2C3", context);
}
std::unique_ptr<Peripheral> make_i2c4(BoardContext& context) {
  return std::make_unique<I2c>("I2C4", context);
}

}  // namespace vboard
