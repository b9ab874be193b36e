// RCC model: the register file of RM0385 "RCC registers" with the chip's reset values and the writable bits of
// each register, so software sees the reset state and a write changes only the bits the chip lets it change.
//
// Modelled: every register of the block at its offset; read-only status bits (ready flags, SWS, reset flags)
// keep their reset values; the CIR flag-clear bits and CSR RMVF clear the flags they name; the peripheral
// clock gates (AHBxENR, APBxENR) that the bus consults; the backup-domain register BDCR and the reset flags in
// CSR keep their values over a warm reset, as on the chip.
// Not modelled yet: oscillator start-up and ready times, the PLLs, the clock switch (SWS follows nothing),
// the clock tree. `hclk_hz` is therefore the HSI's 16 MHz; the clock-tree model makes it follow CFGR and the
// PLL, and the ready flags become events on the board's queue. The register table stays as it is then:
// dynamic behaviour goes into call-backs.
// Decided: a write to a reserved bit is dropped silently, as the chip does; reads of reserved offsets return 0
// and are logged as unimplemented by the register code.

#include "periph/rcc.hpp"

namespace vboard {
namespace {

// Offsets and reset values from RM0385; writable masks are the bits the manual marks rw.
std::vector<RegisterSpec> rcc_registers() {
  std::vector<RegisterSpec> table{
      {.name = "CR", .offset = 0x00, .reset = 0x00000083, .writable = 0x150D00F9},
      {.name = "PLLCFGR", .offset = 0x04, .reset = 0x24003010, .writable = 0x0F437FFF},
      {.name = "CFGR", .offset = 0x08, .reset = 0x00000000, .writable = 0xFFFFFFF3},
      {.name = "CIR", .offset = 0x0C, .reset = 0x00000000, .writable = 0x00007F00},
      {.name = "AHB1RSTR", .offset = 0x10, .reset = 0x00000000, .writable = 0x22E017FF},
      {.name = "AHB2RSTR", .offset = 0x14, .reset = 0x00000000, .writable = 0x000000F1},
      {.name = "AHB3RSTR", .offset = 0x18, .reset = 0x00000000, .writable = 0x00000003},
      {.name = "APB1RSTR", .offset = 0x20, .reset = 0x00000000, .writable = 0xFFFFCBFF},
      {.name = "APB2RSTR", .offset = 0x24, .reset = 0x00000000, .writable = 0x04F77933},
      {.name = "AHB1ENR", .offset = 0x30, .reset = 0x00100000, .writable = 0x7EF417FF},
      {.name = "AHB2ENR", .offset = 0x34, .reset = 0x00000000, .writable = 0x000000F1},
      {.name = "AHB3ENR", .offset = 0x38, .reset = 0x00000000, .writable = 0x00000003},
      {.name = "APB1ENR", .offset = 0x40, .reset = 0x00000000, .writable = 0xFFFFCBFF},
      {.name = "APB2ENR", .offset = 0x44, .reset = 0x00000000, .writable = 0x04F77F33},
      {.name = "AHB1LPENR", .offset = 0x50, .reset = 0x7EF7B7FF, .writable = 0x7EF7B7FF},
      {.name = "AHB2LPENR", .offset = 0x54, .reset = 0x000000F1, .writable = 0x000000F1},
      {.name = "AHB3LPENR", .offset = 0x58, .reset = 0x00000003, .writable = 0x00000003},
      {.name = "APB1LPENR", .offset = 0x60, .reset = 0xFFFFCBFF, .writable = 0xFFFFCBFF},
      {.name = "APB2LPENR", .offset = 0x64, .reset = 0x04F77F33, .writable = 0x04F77F33},
      {.name = "BDCR", .offset = 0x70, .reset = 0x00000000, .writable = 0x0001831D, .backup_domain = true},
      {.name = "CSR", .offset = 0x74, .reset = 0x0E000000, .writable = 0x00000001, .backup_domain = true},
      {.name = "SSCGR", .offset = 0x80, .reset = 0x00000000, .writable = 0xCFFFFFFF},
      {.name = "PLLI2SCFGR", .offset = 0x84, .reset = 0x24003000, .writable = 0x7F037FC0},
      {.name = "PLLSAICFGR", .offset = 0x88, .reset = 0x24003000, .writable = 0x7F037FC0},
      {.name = "DCKCFGR1", .offset = 0x8C, .reset = 0x00000000, .writable = 0x31F31F1F},
      {.name = "DCKCFGR2", .offset = 0x90, .reset = 0x00000000, .writable = 0x3FFFFFFF},
  };
  for (auto& spec : table) {
    if (spec.name == "CIR") {
      // The clear bits (LSIRDYC..CSSC, 16-23) clear the flag eight bits below them and always read 0.
      spec.pre_write = [](RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
        const uint32_t clear = (value >> 16) & 0xFFU;
        block.set_value("CIR", block.value("CIR") & ~clear);
        return value;
      };
    }
    if (spec.name == "CSR") {
      // RMVF (bit 24) clears every reset flag (bits 25-31) and reads 0.
      spec.pre_write = [](RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
        if ((value & (1U << 24)) != 0) {
          block.set_value("CSR", block.value("CSR") & ~0xFE000000U);
        }
        return value;
      };
    }
  }
  return table;
}

const char* enable_register_name(RccEnableRegister which) {
  switch (which) {
    case RccEnableRegister::ahb1enr:
      return "AHB1ENR";
    case RccEnableRegister::ahb2enr:
      return "AHB2ENR";
    case RccEnableRegister::ahb3enr:
      return "AHB3ENR";
    case RccEnableRegister::apb1enr:
      return "APB1ENR";
    case RccEnableRegister::apb2enr:
      return "APB2ENR";
    case RccEnableRegister::none:
      break;
  }
  return nullptr;
}

}  // namespace

Rcc::Rcc(BoardContext& context) : RegisterPeripheral("RCC", rcc_registers(), context.log), context_(context) {}

uint64_t Rcc::hclk_hz() const {
  return hsi_hz;
}

bool Rcc::clock_enabled(const ClockGate& gate) const {
  const char* name = enable_register_name(gate.enable_register);
  if (name == nullptr) {
    return true;
  }
  return (regs_.value(name) & (1U << gate.bit)) != 0;
}

}  // namespace vboard
