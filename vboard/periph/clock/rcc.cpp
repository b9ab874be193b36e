// RCC model: the register file of RM0385 "RCC registers" with the chip's reset values and writable bits, and
// the dynamic behaviour of the clock controller behind it.
//
// Modelled: HSI on and ready at reset; HSE, LSI, LSE and the three PLLs become ready only a start-up or lock
// time after they are switched on (events on the board's queue), a PLL only while its input oscillator runs,
// and each drops its ready flag at once when switched off. The system-clock switch (SWS) follows SW only to a
// ready source, and completes by itself once that source becomes ready. The clock tree is recomputed after
// every change and published for the other models and the run loop (clock_tree.cpp). PLL configuration
// registers take no write while their PLL is on: the write is ignored and logged as a guest error, as is the
// shared input (PLLM, PLLSRC) while any PLL is on. An oscillator or PLL that drives the system clock cannot be
// switched off (the bit stays set, logged). BDCR takes writes only while PWR CR1 DBP is set; its RTC source,
// once selected, stays until a backup-domain reset (BDRST), which clears BDCR and tells the backup-domain
// models; BDCR keeps its value over a warm reset, while CSR keeps only its reset flags. CIR clear bits and
// CSR RMVF clear the flags they name. The peripheral clock gates (AHBxENR, APBxENR) are what the bus consults.
// Faults (--fault): no-hse, no-lsi and pll-no-lock keep that source from ever becoming ready.
// Not modelled: the clock security system, MCO outputs, spread spectrum, the RCC interrupt, the low-power
// enables, reset-flag setting on a warm reset.
// Decided, from the STM32F746 datasheet: HSI 2 us, HSE crystal 2 ms, LSI 40 us and PLL lock 100 us. LSE gets
// 100 ms, shorter than a real 32 kHz crystal's up to 2 s, so that a backup-domain reset with LSE on does not
// cost seconds of emulation; nothing in the firmware depends on LSE timing. A write to a reserved bit is
// dropped silently, as the chip does.

#include "periph/clock/rcc.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr Picoseconds us = 1'000'000;
constexpr Picoseconds ms = 1'000 * us;

constexpr uint32_t cr_hsion = 1U << 0;
constexpr uint32_t cr_hsirdy = 1U << 1;
constexpr uint32_t cr_hseon = 1U << 16;
constexpr uint32_t cr_hserdy = 1U << 17;
constexpr uint32_t cr_hsebyp = 1U << 18;
constexpr uint32_t cr_pllon = 1U << 24;
constexpr uint32_t cr_pllrdy = 1U << 25;
constexpr uint32_t cr_plli2son = 1U << 26;
constexpr uint32_t cr_plli2srdy = 1U << 27;
constexpr uint32_t cr_pllsaion = 1U << 28;
constexpr uint32_t cr_pllsairdy = 1U << 29;
constexpr uint32_t pllcfgr_shared_input = (1U << 22) | 0x3FU;  // PLLSRC, PLLM
constexpr uint32_t pllcfgr_pllsrc = 1U << 22;
constexpr uint32_t bdcr_lseon = 1U << 0;
constexpr uint32_t bdcr_lserdy = 1U << 1;
constexpr uint32_t bdcr_lsebyp = 1U << 2;
constexpr uint32_t bdcr_rtcsel = 3U << 8;
constexpr uint32_t bdcr_rtcen = 1U << 15;
constexpr uint32_t bdcr_bdrst = 1U << 16;
constexpr uint32_t csr_lsion = 1U << 0;
constexpr uint32_t csr_lsirdy = 1U << 1;

uint32_t sws(uint32_t cfgr) {
  return (cfgr >> 2) & 3U;
}

// The peripherals of each bus by their bit in the enable, reset and low-power enable registers (RM0385 names);
// a register names those of its writable bits.
const std::vector<std::pair<const char*, unsigned>> ahb1_bits{
    {"GPIOA", 0},      {"GPIOB", 1},  {"GPIOC", 2},     {"GPIOD", 3},   {"GPIOE", 4},     {"GPIOF", 5},
    {"GPIOG", 6},      {"GPIOH", 7},  {"GPIOI", 8},     {"GPIOJ", 9},   {"GPIOK", 10},    {"CRC", 12},
    {"AXI", 13},       {"FLITF", 15}, {"SRAM1", 16},    {"SRAM2", 17},  {"BKPSRAM", 18},  {"DTCMRAM", 20},
    {"DMA1", 21},      {"DMA2", 22},  {"DMA2D", 23},    {"ETHMAC", 25}, {"ETHMACTX", 26}, {"ETHMACRX", 27},
    {"ETHMACPTP", 28}, {"OTGHS", 29}, {"OTGHSULPI", 30}};
const std::vector<std::pair<const char*, unsigned>> ahb2_bits{
    {"DCMI", 0}, {"CRYP", 4}, {"HASH", 5}, {"RNG", 6}, {"OTGFS", 7}};
const std::vector<std::pair<const char*, unsigned>> ahb3_bits{{"FMC", 0}, {"QSPI", 1}};
const std::vector<std::pair<const char*, unsigned>> apb1_bits{
    {"TIM2", 0},  {"TIM3", 1},     {"TIM4", 2},    {"TIM5", 3},    {"TIM6", 4},   {"TIM7", 5},
    {"TIM12", 6}, {"TIM13", 7},    {"TIM14", 8},   {"LPTIM1", 9},  {"WWDG", 11},  {"SPI2", 14},
    {"SPI3", 15}, {"SPDIFRX", 16}, {"USART2", 17}, {"USART3", 18}, {"UART4", 19}, {"UART5", 20},
    {"I2C1", 21}, {"I2C2", 22},    {"I2C3", 23},   {"I2C4", 24},   {"CAN1", 25},  {"CAN2", 26},
    {"CEC", 27},  {"PWR", 28},     {"DAC", 29},    {"UART7", 30},  {"UART8", 31}};
const std::vector<std::pair<const char*, unsigned>> apb2_bits{
    {"TIM1", 0},    {"TIM8", 1},  {"USART1", 4}, {"USART6", 5},  {"ADC1", 8},  {"ADC2", 9},   {"ADC3", 10},
    {"SDMMC1", 11}, {"SPI1", 12}, {"SPI4", 13},  {"SYSCFG", 14}, {"TIM9", 16}, {"TIM10", 17}, {"TIM11", 18},
    {"SPI5", 20},   {"SPI6", 21}, {"SAI1", 22},  {"SAI2", 23},   {"LTDC", 26}};

std::vector<RegisterField> pll_fields(const std::string& pll) {
  return {{pll + "N", 6, 9}, {pll + "P", 16, 2}, {pll + "Q", 24, 4}, {pll + "R", 28, 3}};
}

}  // namespace

// Offsets and reset values from RM0385; writable masks are the bits the manual marks rw.
std::vector<RegisterRow> Rcc::register_table(Rcc* self) {
  std::vector<RegisterRow> table{
      {.name = "CR",
       .offset = 0x00,
       .reset = 0x00000083,
       .writable = 0x150D00F9,
       .fields = {{"HSION", 0},
                  {"HSIRDY", 1},
                  {"HSITRIM", 3, 5},
                  {"HSICAL", 8, 8},
                  {"HSEON", 16},
                  {"HSERDY", 17},
                  {"HSEBYP", 18},
                  {"CSSON", 19},
                  {"PLLON", 24},
                  {"PLLRDY", 25},
                  {"PLLI2SON", 26},
                  {"PLLI2SRDY", 27},
                  {"PLLSAION", 28},
                  {"PLLSAIRDY", 29}}},
      {.name = "PLLCFGR",
       .offset = 0x04,
       .reset = 0x24003010,
       .writable = 0x0F437FFF,
       .fields = {{"PLLM", 0, 6}, {"PLLN", 6, 9}, {"PLLP", 16, 2}, {"PLLSRC", 22}, {"PLLQ", 24, 4}}},
      {.name = "CFGR",
       .offset = 0x08,
       .reset = 0x00000000,
       .writable = 0xFFFFFCF3,
       .fields = {{"SW", 0, 2},
                  {"SWS", 2, 2},
                  {"HPRE", 4, 4},
                  {"PPRE1", 10, 3},
                  {"PPRE2", 13, 3},
                  {"RTCPRE", 16, 5},
                  {"MCO1", 21, 2},
                  {"I2SSRC", 23},
                  {"MCO1PRE", 24, 3},
                  {"MCO2PRE", 27, 3},
                  {"MCO2", 30, 2}}},
      {.name = "CIR",
       .offset = 0x0C,
       .reset = 0x00000000,
       .writable = 0x00007F00,
       .fields = {{"LSIRDYF", 0},     {"LSERDYF", 1},     {"HSIRDYF", 2},   {"HSERDYF", 3},      {"PLLRDYF", 4},
                  {"PLLI2SRDYF", 5},  {"PLLSAIRDYF", 6},  {"CSSF", 7},      {"LSIRDYIE", 8},     {"LSERDYIE", 9},
                  {"HSIRDYIE", 10},   {"HSERDYIE", 11},   {"PLLRDYIE", 12}, {"PLLI2SRDYIE", 13}, {"PLLSAIRDYIE", 14},
                  {"LSIRDYC", 16},    {"LSERDYC", 17},    {"HSIRDYC", 18},  {"HSERDYC", 19},     {"PLLRDYC", 20},
                  {"PLLI2SRDYC", 21}, {"PLLSAIRDYC", 22}, {"CSSC", 23}}},
      {.name = "AHB1RSTR",
       .offset = 0x10,
       .reset = 0x00000000,
       .writable = 0x22E017FF,
       .fields = bit_fields(ahb1_bits, "RST", 0x22E017FF)},
      {.name = "AHB2RSTR",
       .offset = 0x14,
       .reset = 0x00000000,
       .writable = 0x000000F1,
       .fields = bit_fields(ahb2_bits, "RST", 0x000000F1)},
      {.name = "AHB3RSTR",
       .offset = 0x18,
       .reset = 0x00000000,
       .writable = 0x00000003,
       .fields = bit_fields(ahb3_bits, "RST", 0x00000003)},
      {.name = "APB1RSTR",
       .offset = 0x20,
       .reset = 0x00000000,
       .writable = 0xFFFFCBFF,
       .fields = bit_fields(apb1_bits, "RST", 0xFFFFCBFF)},
      {.name = "APB2RSTR",
       .offset = 0x24,
       .reset = 0x00000000,
       .writable = 0x04F77933,
       .fields = bit_fields(apb2_bits, "RST", 0x04F77933)},
      {.name = "AHB1ENR",
       .offset = 0x30,
       .reset = 0x00100000,
       .writable = 0x7EF417FF,
       .fields = bit_fields(ahb1_bits, "EN", 0x7EF417FF)},
      {.name = "AHB2ENR",
       .offset = 0x34,
       .reset = 0x00000000,
       .writable = 0x000000F1,
       .fields = bit_fields(ahb2_bits, "EN", 0x000000F1)},
      {.name = "AHB3ENR",
       .offset = 0x38,
       .reset = 0x00000000,
       .writable = 0x00000003,
       .fields = bit_fields(ahb3_bits, "EN", 0x00000003)},
      {.name = "APB1ENR",
       .offset = 0x40,
       .reset = 0x00000000,
       .writable = 0xFFFFCBFF,
       .fields = bit_fields(apb1_bits, "EN", 0xFFFFCBFF)},
      {.name = "APB2ENR",
       .offset = 0x44,
       .reset = 0x00000000,
       .writable = 0x04F77F33,
       .fields = bit_fields(apb2_bits, "EN", 0x04F77F33)},
      {.name = "AHB1LPENR",
       .offset = 0x50,
       .reset = 0x7EF7B7FF,
       .writable = 0x7EF7B7FF,
       .fields = bit_fields(ahb1_bits, "LPEN", 0x7EF7B7FF)},
      {.name = "AHB2LPENR",
       .offset = 0x54,
       .reset = 0x000000F1,
       .writable = 0x000000F1,
       .fields = bit_fields(ahb2_bits, "LPEN", 0x000000F1)},
      {.name = "AHB3LPENR",
       .offset = 0x58,
       .reset = 0x00000003,
       .writable = 0x00000003,
       .fields = bit_fields(ahb3_bits, "LPEN", 0x00000003)},
      {.name = "APB1LPENR",
       .offset = 0x60,
       .reset = 0xFFFFCBFF,
       .writable = 0xFFFFCBFF,
       .fields = bit_fields(apb1_bits, "LPEN", 0xFFFFCBFF)},
      {.name = "APB2LPENR",
       .offset = 0x64,
       .reset = 0x04F77F33,
       .writable = 0x04F77F33,
       .fields = bit_fields(apb2_bits, "LPEN", 0x04F77F33)},
      {.name = "BDCR",
       .offset = 0x70,
       .reset = 0x00000000,
       .writable = 0x0001831D,
       .backup_domain = true,
       .fields = {{"LSEON", 0},
                  {"LSERDY", 1},
                  {"LSEBYP", 2},
                  {"LSEDRV", 3, 2},
                  {"RTCSEL", 8, 2},
                  {"RTCEN", 15},
                  {"BDRST", 16}}},
      {.name = "CSR",
       .offset = 0x74,
       .reset = 0x0E000000,
       .writable = 0x00000001,
       .backup_domain = true,
       .fields = {{"LSION", 0},
                  {"LSIRDY", 1},
                  {"RMVF", 24},
                  {"BORRSTF", 25},
                  {"PINRSTF", 26},
                  {"PORRSTF", 27},
                  {"SFTRSTF", 28},
                  {"IWDGRSTF", 29},
                  {"WWDGRSTF", 30},
                  {"LPWRRSTF", 31}}},
      {.name = "SSCGR",
       .offset = 0x80,
       .reset = 0x00000000,
       .writable = 0xCFFFFFFF,
       .fields = {{"MODPER", 0, 13}, {"INCSTEP", 13, 15}, {"SPREADSEL", 30}, {"SSCGEN", 31}}},
      {.name = "PLLI2SCFGR",
       .offset = 0x84,
       .reset = 0x24003000,
       .writable = 0x7F037FC0,
       .fields = pll_fields("PLLI2S")},
      {.name = "PLLSAICFGR",
       .offset = 0x88,
       .reset = 0x24003000,
       .writable = 0x7F037FC0,
       .fields = pll_fields("PLLSAI")},
      {.name = "DCKCFGR1",
       .offset = 0x8C,
       .reset = 0x00000000,
       .writable = 0x31F31F1F,
       .fields = {{"PLLI2SDIVQ", 0, 5},
                  {"PLLSAIDIVQ", 8, 5},
                  {"PLLSAIDIVR", 16, 2},
                  {"SAI1SEL", 20, 2},
                  {"SAI2SEL", 22, 2},
                  {"TIMPRE", 24}}},
      {.name = "DCKCFGR2",
       .offset = 0x90,
       .reset = 0x00000000,
       .writable = 0x3FFFFFFF,
       .fields = {{"USART1SEL", 0, 2},
                  {"USART2SEL", 2, 2},
                  {"USART3SEL", 4, 2},
                  {"UART4SEL", 6, 2},
                  {"UART5SEL", 8, 2},
                  {"USART6SEL", 10, 2},
                  {"UART7SEL", 12, 2},
                  {"UART8SEL", 14, 2},
                  {"I2C1SEL", 16, 2},
                  {"I2C2SEL", 18, 2},
                  {"I2C3SEL", 20, 2},
                  {"I2C4SEL", 22, 2},
                  {"LPTIM1SEL", 24, 2},
                  {"CECSEL", 26},
                  {"CK48MSEL", 27},
                  {"SDMMC1SEL", 28}}},
  };
  const auto clock_change = [self](RegisterBlock&, uint32_t, uint32_t) { self->update_sources(); };
  for (auto& row : table) {
    const std::string& name = row.name;
    if (name == "CR") {
      row.pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) { return self->guard_cr(value, lanes); };
    } else if (name == "PLLCFGR") {
      row.pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) {
        return self->guard_pll_config("PLLCFGR", cr_pllon, "main PLL", value, lanes);
      };
    } else if (name == "PLLI2SCFGR") {
      row.pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) {
        return self->guard_pll_config("PLLI2SCFGR", cr_plli2son, "PLLI2S", value, lanes);
      };
    } else if (name == "PLLSAICFGR") {
      row.pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) {
        return self->guard_pll_config("PLLSAICFGR", cr_pllsaion, "PLLSAI", value, lanes);
      };
    } else if (name == "BDCR") {
      row.pre_write = [self](RegisterBlock&, uint32_t value, uint32_t lanes) { return self->guard_bdcr(value, lanes); };
    } else if (name == "CIR") {
      // The clear bits (LSIRDYC..CSSC, 16-23) clear the flag eight bits below them and always read 0.
      row.pre_write = [](RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
        const uint32_t clear = (value >> 16) & 0xFFU;
        block.set_value("CIR", block.value("CIR") & ~clear);
        return value;
      };
    } else if (name == "CSR") {
      // RMVF (bit 24) clears every reset flag (bits 25-31) and reads 0.
      row.pre_write = [](RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
        if ((value & (1U << 24)) != 0) {
          block.set_value("CSR", block.value("CSR") & ~0xFE000000U);
        }
        return value;
      };
    }
    if (name == "CR" || name == "PLLCFGR" || name == "CFGR" || name == "BDCR" || name == "CSR" ||
        name == "PLLI2SCFGR" || name == "PLLSAICFGR" || name == "DCKCFGR1" || name == "DCKCFGR2") {
      row.post_write = clock_change;
    }
  }
  return table;
}

Rcc::Rcc(BoardContext& context)
    : RegisterPeripheral("RCC", register_table(this), context.log),
      context_(context),
      sources_{{
          {"HSI", "CR", cr_hsion, cr_hsirdy, 2 * us},
          {"HSE", "CR", cr_hseon, cr_hserdy, 2 * ms},
          {"main PLL", "CR", cr_pllon, cr_pllrdy, 100 * us},
          {"PLLI2S", "CR", cr_plli2son, cr_plli2srdy, 100 * us},
          {"PLLSAI", "CR", cr_pllsaion, cr_pllsairdy, 100 * us},
          {"LSI", "CSR", csr_lsion, csr_lsirdy, 40 * us},
          {"LSE", "BDCR", bdcr_lseon, bdcr_lserdy, 100 * ms},
      }},
      rules_(context.log) {
  // Every guest access asks for a gate, so the enable registers are found by name once, here.
  for (size_t which = 1; which < enable_offsets_.size(); ++which) {
    const std::string name = enable_register_name(static_cast<RccEnableRegister>(which));
    const auto& rows = regs_.rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const RegisterRow& r) { return r.name == name; });
    if (row == rows.end()) {
      throw BoardError("RCC: no register named " + name);
    }
    enable_offsets_[which] = row->offset;
  }
  context_.clocks.subscribe([this] { rules_.check(context_.clocks); });
  recompute();
}

void Rcc::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  for (auto& source : sources_) {
    source.pending = 0;  // the board clears its event queue with every reset
  }
  if (kind == ResetKind::system) {
    // LSI is not part of the backup domain: a system reset stops it, while CSR keeps its reset flags.
    regs_.set_value("CSR", regs_.value("CSR") & ~(csr_lsion | csr_lsirdy));
  }
  rules_.reset();
  recompute();
}

bool Rcc::clock_enabled(const ClockGate& gate) const {
  if (gate.enable_register == RccEnableRegister::none) {
    return true;
  }
  // No RCC register has a read_value: what peek gives is what is stored.
  const uint32_t offset = enable_offsets_[static_cast<size_t>(gate.enable_register)];
  return (regs_.peek(offset, 4) & (1U << gate.bit)) != 0;
}

bool Rcc::preset_backup_domain(const std::string& rtc_source) {
  uint32_t bdcr = 0;
  if (rtc_source == "lse") {
    bdcr = bdcr_lseon | bdcr_lserdy | (1U << 8) | bdcr_rtcen;
  } else if (rtc_source == "lsi") {
    bdcr = (2U << 8) | bdcr_rtcen;
  } else if (rtc_source == "hse") {
    bdcr = (3U << 8) | bdcr_rtcen;
  } else if (rtc_source != "none") {
    return false;
  }
  regs_.set_value("BDCR", bdcr);
  recompute();
  return true;
}

FaultList Rcc::faults() {
  return {{"no-hse", "no crystal fitted: HSE never becomes ready"},
          {"no-lsi", "the low-speed internal oscillator never becomes ready"},
          {"pll-no-lock", "the main PLL never locks"}};
}

void Rcc::inject_fault(std::string_view name) {
  if (name == "no-hse") {
    never_ready_[hse] = true;
  } else if (name == "no-lsi") {
    never_ready_[lsi] = true;
  } else if (name == "pll-no-lock") {
    never_ready_[pll] = true;
  }
}

bool Rcc::faulty(SourceIndex source) const {
  return never_ready_[source];
}

// The three PLLs share one input, HSE or HSI as PLLCFGR PLLSRC selects.
bool Rcc::input_running(SourceIndex source) const {
  if (source != pll && source != plli2s && source != pllsai) {
    return true;
  }
  const bool from_hse = (regs_.value("PLLCFGR") & pllcfgr_pllsrc) != 0;
  return is_ready(sources_[from_hse ? hse : hsi]);
}

bool Rcc::is_on(const Source& source) const {
  return (regs_.value(source.register_name) & source.on_bit) != 0;
}

bool Rcc::is_ready(const Source& source) const {
  return (regs_.value(source.register_name) & source.ready_bit) != 0;
}

void Rcc::set_ready(Source& source, bool ready) {
  const uint32_t value = regs_.value(source.register_name);
  regs_.set_value(source.register_name, ready ? (value | source.ready_bit) : (value & ~source.ready_bit));
}

void Rcc::update_sources() {
  // Twice, so that a PLL sees its input's state from this same change.
  for (int pass = 0; pass < 2; ++pass) {
    for (int index = 0; index < source_count; ++index) {
      Source& source = sources_[static_cast<size_t>(index)];
      const auto which = static_cast<SourceIndex>(index);
      if (!is_on(source) || !input_running(which)) {
        set_ready(source, false);
        if (source.pending != 0) {
          context_.events.cancel(source.pending);
          source.pending = 0;
        }
        continue;
      }
      if (is_ready(source) || source.pending != 0 || faulty(which)) {
        continue;
      }
      source.pending =
          context_.schedule(context_.now() + source.startup, *this, source_ready_event, static_cast<uint64_t>(index));
    }
  }
  recompute();
}

RccClockRegisters Rcc::clock_registers() const {
  return RccClockRegisters{
      .cr = regs_.value("CR"),
      .pllcfgr = regs_.value("PLLCFGR"),
      .cfgr = regs_.value("CFGR"),
      .bdcr = regs_.value("BDCR"),
      .csr = regs_.value("CSR"),
      .plli2scfgr = regs_.value("PLLI2SCFGR"),
      .pllsaicfgr = regs_.value("PLLSAICFGR"),
      .dckcfgr1 = regs_.value("DCKCFGR1"),
      .dckcfgr2 = regs_.value("DCKCFGR2"),
  };
}

void Rcc::recompute() {
  // The switch completes only to a ready source; until then SWS keeps reporting the old one.
  const uint32_t cfgr = regs_.value("CFGR");
  const uint32_t wanted = cfgr & 3U;
  const std::array<const Source*, 3> switchable{&sources_[hsi], &sources_[hse], &sources_[pll]};
  if (wanted < switchable.size() && sws(cfgr) != wanted && is_ready(*switchable[wanted])) {
    regs_.set_value("CFGR", (cfgr & ~(3U << 2)) | (wanted << 2));
  }
  context_.clocks.tree = compute_clock_tree(clock_registers());
  context_.clocks.changed();
  context_.end_slice();
}

uint32_t Rcc::guard_cr(uint32_t value, uint32_t lanes) {
  const uint32_t stored = regs_.value("CR");
  const uint32_t source = sws(regs_.value("CFGR"));
  const bool pll_from_hse = (regs_.value("PLLCFGR") & pllcfgr_pllsrc) != 0;
  const bool hsi_in_use = source == 0 || (source == 2 && !pll_from_hse);
  const bool hse_in_use = source == 1 || (source == 2 && pll_from_hse);
  uint32_t result = value;
  const auto keep = [&](uint32_t bit, bool in_use, const char* what) {
    if (in_use && (lanes & bit) != 0 && (stored & bit) != 0 && (value & bit) == 0) {
      result |= bit;
      context_.log.guest_error(std::string("RCC.CR: ") + what + " drives the system clock and cannot be switched off");
    }
  };
  keep(cr_hsion, hsi_in_use, "HSI");
  keep(cr_hseon, hse_in_use, "HSE");
  keep(cr_pllon, source == 2, "the main PLL");
  if ((lanes & cr_hsebyp) != 0 && (stored & cr_hseon) != 0 && ((value ^ stored) & cr_hsebyp) != 0) {
    result = (result & ~cr_hsebyp) | (stored & cr_hsebyp);
    context_.log.guest_error("RCC.CR: HSEBYP changed while HSE is on (ignored)");
  }
  return result;
}

uint32_t Rcc::guard_pll_config(const char* register_name, uint32_t on_bit, const char* pll, uint32_t value,
                               uint32_t lanes) {
  const uint32_t stored = regs_.value(register_name);
  const uint32_t cr = regs_.value("CR");
  if ((cr & on_bit) != 0) {
    if (((value ^ stored) & lanes) != 0) {
      context_.log.guest_error(std::string("RCC.") + register_name + ": write of " + hex32(value) + " while the " +
                               pll + " is on (ignored: a PLL is configured only while it is off)");
    }
    return stored;
  }
  const bool other_pll_on = (cr & (cr_pllon | cr_plli2son | cr_pllsaion) & ~on_bit) != 0;
  if (on_bit == cr_pllon && other_pll_on && ((value ^ stored) & lanes & pllcfgr_shared_input) != 0) {
    context_.log.guest_error(
        "RCC.PLLCFGR: PLLM or PLLSRC changed while PLLI2S or PLLSAI is on (kept: their shared input)");
    return (value & ~pllcfgr_shared_input) | (stored & pllcfgr_shared_input);
  }
  return value;
}

uint32_t Rcc::guard_bdcr(uint32_t value, uint32_t lanes) {
  const uint32_t stored = regs_.value("BDCR");
  if (!context_.clocks.power.backup_write_enabled) {
    context_.log.guest_error("RCC.BDCR: write of " + hex32(value) +
                             " without PWR CR1 DBP (ignored: the backup domain is "
                             "write-protected)");
    return stored;
  }
  if ((value & lanes & bdcr_bdrst) != 0) {
    // The backup domain is held in reset while BDRST is set: everything else in it reads its reset value.
    if ((stored & bdcr_bdrst) == 0) {
      Source& lse_source = sources_[lse];
      if (lse_source.pending != 0) {
        context_.events.cancel(lse_source.pending);
        lse_source.pending = 0;
      }
      ++backup_domain_resets_;
      context_.clocks.backup_domain_reset();
    }
    return bdcr_bdrst;
  }
  uint32_t result = value;
  const uint32_t held = stored & bdcr_rtcsel;
  if (held != 0 && (lanes & bdcr_rtcsel) != 0 && (value & bdcr_rtcsel) != held) {
    result = (result & ~bdcr_rtcsel) | held;
    context_.log.guest_error("RCC.BDCR: RTCSEL change from " + std::to_string(held >> 8) + " to " +
                             std::to_string((value & bdcr_rtcsel) >> 8) +
                             " ignored: the RTC source stays until a backup-domain reset");
  }
  if ((lanes & bdcr_lsebyp) != 0 && (stored & bdcr_lseon) != 0 && ((value ^ stored) & bdcr_lsebyp) != 0) {
    result = (result & ~bdcr_lsebyp) | (stored & bdcr_lsebyp);
    context_.log.guest_error("RCC.BDCR: LSEBYP changed while LSE is on (ignored)");
  }
  return result;
}

void Rcc::on_event(uint32_t kind, uint64_t argument) {
  if (kind != source_ready_event || argument >= source_count) {
    RegisterPeripheral::on_event(kind, argument);
  }
  Source& ready = sources_[static_cast<size_t>(argument)];
  ready.pending = 0;
  set_ready(ready, true);
  update_sources();
}

void Rcc::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  for (const auto& source : sources_) {
    out.u64(source.pending);
  }
  out.values(never_ready_);
  out.u32(backup_domain_resets_);
  rules_.save_state(out);
}

void Rcc::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  for (auto& source : sources_) {
    source.pending = in.u64();
  }
  in.values_into(never_ready_);
  backup_domain_resets_ = in.u32();
  rules_.load_state(in);
  // The tree is a function of the registers (ready flags included); the listeners restore their own state.
  context_.clocks.tree = compute_clock_tree(clock_registers());
}

}  // namespace vboard
