// ADC model: ADC1, ADC2 and ADC3 (SR, CR1, CR2, SMPR1-2, JOFR1-4, HTR, LTR, SQR1-3, JSQR, JDR1-4, DR) and the
// common registers (CSR, CCR, CDR) with RM0385's offsets, reset values and writable bits.
//
// Modelled: the registers; SR's flags clear on a written 0; SWSTART and JSWSTART never stay set (no conversion
// runs). The clock gate per converter (APB2ENR ADC1EN-ADC3EN) and, for the common registers, any of the three:
// the bus cannot express a shared gate, so this model refuses unclocked accesses itself, logging them as the bus
// does. The figures: the ADC clock (PCLK2 / 2, 4, 6 or 8 from CCR ADCPRE) against the datasheet's 36 MHz
// maximum, and for each clocked converter its resolution, trigger (software or the EXTSEL source and EXTEN
// edge), regular sequence, end-of-conversion selection and the conversion time of the first rank (sampling
// time + resolution in ADC clocks). Powering a converter (ADON) with the ADC clock above the maximum is a
// warning.
// Not modelled: conversions (a software start with ADON set is logged as unimplemented), the analog inputs,
// injected conversions, the watchdog, DMA, multi-mode, interrupts.

#include "periph/capture/adc.hpp"

#include <string>

#include "base/hex.hpp"

namespace vboard {
namespace {

// Bus accesses enter through read, write and peek, which ask clocked() whether the addressed
// converter, or the common block, has its clock before handing over to the generic register
// storage. The rows built by register_table attach hooks to the status and CR2 registers, and the
// CR2 hook leads to on_cr2_written, which only logs. The figures are worked out from the stored
// register values on each call, so nothing is cached and no state is kept beside the registers.
// Converter n occupies the n-th 0x100 bytes, with the common registers after the third.
constexpr uint32_t block_size = 0x100;
constexpr uint32_t common_base = 0x300;
constexpr uint32_t sr_flags = 0x3F;
constexpr uint32_t cr1_res_pos = 24;
constexpr uint32_t cr2_adon = 1U << 0;
constexpr uint32_t cr2_eocs = 1U << 10;
constexpr uint32_t cr2_jswstart = 1U << 22;
constexpr uint32_t cr2_extsel_pos = 24;
constexpr uint32_t cr2_exten_pos = 28;
constexpr uint32_t cr2_swstart = 1U << 30;
constexpr uint32_t ccr_adcpre_pos = 16;
constexpr uint32_t sqr1_l_pos = 20;
// Bit for converter 1; converters 2 and 3 use the next two bits, which clocked() reaches by adding
// the converter number less one.
constexpr uint32_t apb2enr_adc1en = 8;

// One register block holds all three converters, so the prefix keeps equal register names apart:
// converter 2's CR1 is "ADC2.CR1". The table, the field names and the lookups all build names
// here, so they agree; CSR, CCR and CDR carry no prefix.
std::string adc_register(int adc, const char* name) {
  return "ADC" + std::to_string(adc) + "." + name;
}

}  // namespace

namespace {

// RM0385 field names of the registers of ADC1 to ADC3 and of the common registers.
const FieldNames& adc_fields() {
  // Built once, on the first call, by running the lambda; later calls return the same object.
  static const FieldNames names = [] {
    const FieldNames each{
        {"SR", {{"AWD", 0}, {"EOC", 1}, {"JEOC", 2}, {"JSTRT", 3}, {"STRT", 4}, {"OVR", 5}}},
        {"CR1",
         {{"AWDCH", 0, 5},
          {"EOCIE", 5},
          {"AWDIE", 6},
          {"JEOCIE", 7},
          {"SCAN", 8},
          {"AWDSGL", 9},
          {"JAUTO", 10},
          {"DISCEN", 11},
          {"JDISCEN", 12},
          {"DISCNUM", 13, 3},
          {"JAWDEN", 22},
          {"AWDEN", 23},
          {"RES", 24, 2},
          {"OVRIE", 26}}},
        {"CR2",
         {{"ADON", 0},
          {"CONT", 1},
          {"DMA", 8},
          {"DDS", 9},
          {"EOCS", 10},
          {"ALIGN", 11},
          {"JEXTSEL", 16, 4},
          {"JEXTEN", 20, 2},
          {"JSWSTART", 22},
          {"EXTSEL", 24, 4},
          {"EXTEN", 28, 2},
          {"SWSTART", 30}}},
        {"SMPR1",
         {{"SMP10", 0, 3},
          {"SMP11", 3, 3},
          {"SMP12", 6, 3},
          {"SMP13", 9, 3},
          {"SMP14", 12, 3},
          {"SMP15", 15, 3},
          {"SMP16", 18, 3},
          {"SMP17", 21, 3},
          {"SMP18", 24, 3}}},
        {"SMPR2",
         {{"SMP0", 0, 3},
          {"SMP1", 3, 3},
          {"SMP2", 6, 3},
          {"SMP3", 9, 3},
          {"SMP4", 12, 3},
          {"SMP5", 15, 3},
          {"SMP6", 18, 3},
          {"SMP7", 21, 3},
          {"SMP8", 24, 3},
          {"SMP9", 27, 3}}},
        {"JOFR1", {{"JOFFSET1", 0, 12}}},
        {"JOFR2", {{"JOFFSET2", 0, 12}}},
        {"JOFR3", {{"JOFFSET3", 0, 12}}},
        {"JOFR4", {{"JOFFSET4", 0, 12}}},
        {"HTR", {{"HT", 0, 12}}},
        {"LTR", {{"LT", 0, 12}}},
        {"SQR1", {{"SQ13", 0, 5}, {"SQ14", 5, 5}, {"SQ15", 10, 5}, {"SQ16", 15, 5}, {"L", 20, 4}}},
        {"SQR2", {{"SQ7", 0, 5}, {"SQ8", 5, 5}, {"SQ9", 10, 5}, {"SQ10", 15, 5}, {"SQ11", 20, 5}, {"SQ12", 25, 5}}},
        {"SQR3", {{"SQ1", 0, 5}, {"SQ2", 5, 5}, {"SQ3", 10, 5}, {"SQ4", 15, 5}, {"SQ5", 20, 5}, {"SQ6", 25, 5}}},
        {"JSQR", {{"JSQ1", 0, 5}, {"JSQ2", 5, 5}, {"JSQ3", 10, 5}, {"JSQ4", 15, 5}, {"JL", 20, 2}}},
        {"JDR1", {{"JDATA", 0, 16}}},
        {"JDR2", {{"JDATA", 0, 16}}},
        {"JDR3", {{"JDATA", 0, 16}}},
        {"JDR4", {{"JDATA", 0, 16}}},
        {"DR", {{"DATA", 0, 16}}},
    };
    FieldNames out{
        {"CSR",
         {{"AWD1", 0},
          {"EOC1", 1},
          {"JEOC1", 2},
          {"JSTRT1", 3},
          {"STRT1", 4},
          {"OVR1", 5},
          {"AWD2", 8},
          {"EOC2", 9},
          {"JEOC2", 10},
          {"JSTRT2", 11},
          {"STRT2", 12},
          {"OVR2", 13},
          {"AWD3", 16},
          {"EOC3", 17},
          {"JEOC3", 18},
          {"JSTRT3", 19},
          {"STRT3", 20},
          {"OVR3", 21}}},
        {"CCR",
         {{"MULTI", 0, 5},
          {"DELAY", 8, 4},
          {"DDS", 13},
          {"DMA", 14, 2},
          {"ADCPRE", 16, 2},
          {"VBATE", 22},
          {"TSVREFE", 23}}},
        {"CDR", {{"DATA1", 0, 16}, {"DATA2", 16, 16}}},
    };
    // Each converter gets its own copy of the shared field lists under its prefixed register
    // names, the same names register_table uses.
    for (int adc = 1; adc <= 3; ++adc) {
      for (const auto& [name, fields] : each) {
        out.emplace_back(adc_register(adc, name.c_str()), fields);
      }
    }
    return out;
  }();
  return names;
}

}  // namespace

// Lays out the three converters and then the common registers. SR and CR2 are written out
// separately because they need hooks; the rest differ only in offset, reset value and writable
// mask and come from the rows array. A writable mask of 0 makes a register read-only to the guest,
// as for the data registers.
std::vector<RegisterRow> Adc::register_table(Adc* self) {
  struct Row {
    const char* name;
    uint32_t offset;
    uint32_t reset;
    uint32_t writable;
  };
  static const Row rows[] = {
      {"CR1", 0x04, 0, 0x07C0FFFF},  {"SMPR1", 0x0C, 0, 0x07FFFFFF}, {"SMPR2", 0x10, 0, 0x3FFFFFFF},
      {"JOFR1", 0x14, 0, 0xFFF},     {"JOFR2", 0x18, 0, 0xFFF},      {"JOFR3", 0x1C, 0, 0xFFF},
      {"JOFR4", 0x20, 0, 0xFFF},     {"HTR", 0x24, 0xFFF, 0xFFF},    {"LTR", 0x28, 0, 0xFFF},
      {"SQR1", 0x2C, 0, 0x00FFFFFF}, {"SQR2", 0x30, 0, 0x3FFFFFFF},  {"SQR3", 0x34, 0, 0x3FFFFFFF},
      {"JSQR", 0x38, 0, 0x003FFFFF}, {"JDR1", 0x3C, 0, 0},           {"JDR2", 0x40, 0, 0},
      {"JDR3", 0x44, 0, 0},          {"JDR4", 0x48, 0, 0},           {"DR", 0x4C, 0, 0},
  };
  std::vector<RegisterRow> table;
  for (int adc = 1; adc <= 3; ++adc) {
    // Converter 3, for example, starts at 2 * 0x100 = 0x200, which puts its CR2 at 0x208.
    const uint32_t base = static_cast<uint32_t>(adc - 1) * block_size;
    table.push_back({.name = adc_register(adc, "SR"),
                     .offset = base + 0x00,
                     .writable = sr_flags,
                     // rc_w0: a written 0 clears the flag, a written 1 leaves it as it is.
                     .pre_write = [adc](RegisterBlock& block, uint32_t value, uint32_t) {
                       // ANDing with the stored value means a write can clear flags but not set
                       // them: with 0x12 stored, writing 0x3D leaves 0x10, so EOC is cleared and
                       // STRT stays. The converter number is captured by value because the hook
                       // runs long after the loop has ended.
                       return block.value(adc_register(adc, "SR")) & value;
                     }});
    // The mask leaves out bits 22 and 30, the two start bits, so they cannot be found by reading
    // the register back. The hook therefore looks at the value being written, while the block
    // still holds the old one for comparison.
    table.push_back({.name = adc_register(adc, "CR2"),
                     .offset = base + 0x08,
                     .writable = 0x3F3F0F03,
                     .pre_write = [self, adc](RegisterBlock& block, uint32_t value, uint32_t) {
                       self->on_cr2_written(adc, block.value(adc_register(adc, "CR2")), value);
                       return value;
                     }});
    for (const Row& row : rows) {
      table.push_back({.name = adc_register(adc, row.name),
                       .offset = base + row.offset,
                       .reset = row.reset,
                       .writable = row.writable});
    }
  }
  table.push_back({.name = "CSR", .offset = common_base + 0x00, .writable = 0});
  // The mask covers exactly the fields named for CCR in adc_fields; the bits between them are not
  // writable.
  table.push_back({.name = "CCR", .offset = common_base + 0x04, .writable = 0x00C3EF1F});
  table.push_back({.name = "CDR", .offset = common_base + 0x08, .writable = 0});
  return table;
}

// The table is built before the base class and context_ are initialised, so register_table may
// only capture the pointer it is given and must not use the object behind it. The hooks keep that
// pointer, so the object has to stay at its address.
Adc::Adc(BoardContext& context)
    : RegisterPeripheral("ADC", with_fields(register_table(this), adc_fields()), context.log), context_(context) {}

// Maps an offset to the clock enable that governs it. Below the common block, the offset divided
// by 0x100 gives the converter: 0x14C / 0x100 + 1 = 2, so ADC2's bit decides.
bool Adc::clocked(uint32_t offset) const {
  auto enabled = [this](int adc) {
    return context_.clock_enabled(
        ClockGate{RccEnableRegister::apb2enr, apb2enr_adc1en + static_cast<uint32_t>(adc - 1)});
  };
  if (offset >= common_base) {
    return enabled(1) || enabled(2) || enabled(3);
  }
  return enabled(static_cast<int>(offset / block_size) + 1);
}

// The base class is not reached while the clock is off, so the guest sees 0 whatever the register
// holds; the stored value is left alone.
uint32_t Adc::read(uint32_t offset, unsigned size) {
  if (!clocked(offset)) {
    context_.log.guest_error("ADC: read at offset " + hex32(offset) + " while its clock is off (reads 0)");
    return 0;
  }
  return RegisterPeripheral::read(offset, size);
}

// Returning early also keeps the hooks from running, so an ignored CR2 write gives neither the
// clock warning nor the conversion message.
void Adc::write(uint32_t offset, unsigned size, uint32_t value) {
  if (!clocked(offset)) {
    context_.log.guest_error("ADC: write of " + hex32(value) + " at offset " + hex32(offset) +
                             " while its clock is off (ignored)");
    return;
  }
  RegisterPeripheral::write(offset, size, value);
}

// Follows the same clock rule as read, but logs nothing when the clock is off.
uint32_t Adc::peek(uint32_t offset, unsigned size) const {
  return clocked(offset) ? RegisterPeripheral::peek(offset, size) : 0;
}

uint32_t Adc::reg(int adc, const char* name) const {
  return regs_.value(adc_register(adc, name));
}

// The 2-bit prescaler code c divides by 2 * (c + 1), so codes 0 to 3 give 2, 4, 6 and 8. With
// PCLK2 at 108 MHz, code 1 gives 27 MHz and code 0 gives 54 MHz, which is over the maximum. The
// division drops any fraction of a hertz.
uint64_t Adc::adc_clock_hz() const {
  return context_.clocks.tree.pclk2_hz / (2U * (((regs_.value("CCR") >> ccr_adcpre_pos) & 3U) + 1U));
}

// Runs before the new value is stored, so it must work from its two arguments; reading CR2 here
// would give the old value.
void Adc::on_cr2_written(int adc, uint32_t old_value, uint32_t new_value) {
  const bool powered = (new_value & cr2_adon) != 0;
  // Only the change of ADON from 0 to 1 is checked, so rewriting CR2 on a powered converter does
  // not repeat the warning. A clock of exactly 36 MHz passes.
  if (powered && (old_value & cr2_adon) == 0 && adc_clock_hz() > max_adc_clock_hz) {
    context_.log.warning("ADC" + std::to_string(adc) + ": powered with an ADC clock of " +
                         std::to_string(adc_clock_hz()) + " Hz, above the 36 MHz maximum");
  }
  // ADON is taken from the same written value, so one write that both powers and starts the
  // converter is reported too.
  if (powered && (new_value & (cr2_swstart | cr2_jswstart)) != 0) {
    context_.log.unimplemented("ADC" + std::to_string(adc) + ": conversions are not modelled");
  }
}

std::vector<Figure> Adc::figures() const {
  // The common offset asks for any of the three clocks, so the list is empty only when all
  // converters are off.
  if (!clocked(common_base)) {
    return {};
  }
  std::vector<Figure> figures{
      {"adc_clock_hz", "ADC clock", static_cast<int64_t>(adc_clock_hz()), "Hz"},
      {"adc_clock_max_hz", "ADC clock maximum", static_cast<int64_t>(max_adc_clock_hz), "Hz"},
      {"adc_clock_within_maximum", "ADC clock within maximum", adc_clock_hz() <= max_adc_clock_hz},
  };
  // These tables are indexed directly by register codes, so their order is the hardware encoding;
  // the masks at the lookups keep each index inside its table.
  static const int resolutions[] = {12, 10, 8, 6};
  static const int sampling_cycles[] = {3, 15, 28, 56, 84, 112, 144, 480};
  static const char* const edges[] = {"none", "rising", "falling", "both"};
  for (int adc = 1; adc <= 3; ++adc) {
    // clocked() takes a register offset, so the converter's base address stands for the converter.
    if (!clocked(static_cast<uint32_t>(adc - 1) * block_size)) {
      continue;
    }
    const std::string key = "adc" + std::to_string(adc) + "_";
    const std::string label = "ADC" + std::to_string(adc) + " ";
    const uint32_t cr1 = reg(adc, "CR1");
    const uint32_t cr2 = reg(adc, "CR2");
    const int bits = resolutions[(cr1 >> cr1_res_pos) & 3U];
    const uint32_t edge = (cr2 >> cr2_exten_pos) & 3U;
    const std::string trigger =
        edge == 0 ? "software" : "EXTSEL " + std::to_string((cr2 >> cr2_extsel_pos) & 0xFU) + " " + edges[edge];
    // L holds the number of conversions less one, so the length runs from 1 to 16 and the sequence
    // has at least one channel.
    const uint32_t length = ((reg(adc, "SQR1") >> sqr1_l_pos) & 0xFU) + 1U;
    std::string sequence;
    for (uint32_t rank = 0; rank < length; ++rank) {
      // Ranks are packed six to a register in 5-bit fields, starting in SQR3 and ending in SQR1.
      // Counting from 0, rank 7 is in SQR2 at bit 5 * (7 % 6) = 5, which is the field SQ8.
      const char* sqr = rank < 6 ? "SQR3" : rank < 12 ? "SQR2" : "SQR1";
      const uint32_t channel = (reg(adc, sqr) >> (5U * (rank % 6U))) & 0x1FU;
      sequence += (sequence.empty() ? "" : ",") + std::to_string(channel);
    }
    const uint32_t first = reg(adc, "SQR3") & 0x1FU;
    const uint32_t smp =
        first >= 10 ? (reg(adc, "SMPR1") >> (3U * (first - 10U))) & 7U : (reg(adc, "SMPR2") >> (3U * first)) & 7U;
    // Conversion takes one ADC clock per bit of resolution after sampling: the shortest sampling
    // time at 12 bits gives 3 + 12 = 15 clocks.
    const int cycles = sampling_cycles[smp] + bits;
    figures.push_back({key + "resolution_bits", label + "resolution", static_cast<int64_t>(bits), "bits"});
    figures.push_back({key + "trigger", label + "trigger", trigger});
    figures.push_back({key + "sequence", label + "regular sequence (channels)", sequence});
    figures.push_back({key + "eoc_each_conversion", label + "EOC after each conversion", (cr2 & cr2_eocs) != 0});
    figures.push_back(
        {key + "conversion_cycles", label + "conversion (rank 1)", static_cast<int64_t>(cycles), "ADC clocks"});
    const uint64_t clock = adc_clock_hz();
    // A zero clock would make the time a division by zero, so that figure is left out. Otherwise
    // 15 clocks at 27 MHz come to about 555.6 ns.
    if (clock != 0) {
      figures.push_back({key + "conversion_ns", label + "conversion time (rank 1)",
                         static_cast<double>(cycles) * 1e9 / static_cast<double>(clock), "ns"});
    }
    figures.push_back({key + "powered", label + "powered", (cr2 & cr2_adon) != 0});
  }
  return figures;
}

std::unique_ptr<Peripheral> make_adc(BoardContext& context) {
  return std::make_unique<Adc>(context);
}

}  // namespace vboard
