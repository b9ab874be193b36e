// Flash interface model: ACR, KEYR, OPTKEYR, SR, CR, OPTCR, OPTCR1 with RM0385's reset values.
//
// Modelled: ACR LATENCY (all four bits take any value, as on the chip), published to the clock rule checks,
// which compare it with HCLK; PRFTEN, ARTEN and ARTRST as plain bits. The option control register's lock:
// OPTCR comes out of reset locked (OPTLOCK) and ignores writes, a guest error, until OPTKEYR receives
// OPTKEY1 then OPTKEY2; a wrong key locks it until the next reset, as on the chip. Unlocked, its option fields
// store what is written (the F74x/F75x layout: bits 29:24 are reserved there, unlike the F76x's nDBANK and
// nDBOOT), and OPTLOCK can be set again but not cleared by a write.
// Not modelled: programming and erasing (KEYR unlock, CR, SR), and what the option bytes do: a write to OPTCR
// once unlocked (OPTSTRT included) is logged as unimplemented and OPTCR1 as well; wait states cost no time,
// since every instruction takes one cycle on this board.
// Decided: KEYR and OPTKEYR read 0 (they are write-only); writes to KEYR are accepted and do nothing.

#include "periph/clock/flash_interface.hpp"

#include "base/hex.hpp"
#include "base/memory_map.hpp"

namespace vboard {
namespace {

constexpr uint32_t acr_latency = 0xFU;
constexpr uint32_t optcr_optlock = 1U << 0;
// RM0385 FLASH_OPTCR: IWDG_STOP, IWDG_STDBY, nWRP[7:0], RDP[7:0], nRST_STDBY, nRST_STOP, IWDG_SW, WWDG_SW,
// BOR_LEV[1:0], OPTSTRT, OPTLOCK. Reset value 0xC0FFAAFD.
constexpr uint32_t optcr_reset = 0xC0FFAAFDU;
constexpr uint32_t optcr_writable = 0xC0FFFFFFU;
constexpr uint32_t optcr_optstrt = 1U << 1;
constexpr uint32_t optkey1 = 0x08192A3BU;
constexpr uint32_t optkey2 = 0x4C5D6E7FU;

const FieldNames& flash_fields() {
  static const FieldNames names{
      {"ACR", {{"LATENCY", 0, 4}, {"PRFTEN", 8}, {"ARTEN", 9}, {"ARTRST", 11}}},
      {"KEYR", {{"KEY", 0, 32}}},
      {"OPTKEYR", {{"OPTKEYR", 0, 32}}},
      {"SR", {{"EOP", 0}, {"OPERR", 1}, {"WRPERR", 4}, {"PGAERR", 5}, {"PGPERR", 6}, {"ERSERR", 7}, {"BSY", 16}}},
      {"CR",
       {{"PG", 0},
        {"SER", 1},
        {"MER", 2},
        {"SNB", 3, 4},
        {"PSIZE", 8, 2},
        {"STRT", 16},
        {"EOPIE", 24},
        {"ERRIE", 25},
        {"LOCK", 31}}},
      {"OPTCR",
       {{"OPTLOCK", 0},
        {"OPTSTRT", 1},
        {"BOR_LEV", 2, 2},
        {"WWDG_SW", 4},
        {"IWDG_SW", 5},
        {"nRST_STOP", 6},
        {"nRST_STDBY", 7},
        {"RDP", 8, 8},
        {"nWRP", 16, 8},
        {"IWDG_STDBY", 30},
        {"IWDG_STOP", 31}}},
      {"OPTCR1", {{"BOOT_ADD0", 0, 16}, {"BOOT_ADD1", 16, 16}}},
  };
  return names;
}

}  // namespace

FlashInterface::FlashInterface(BoardContext& context)
    : RegisterPeripheral("FLASH",
                         with_fields(
                             {
                                 {.name = "ACR",
                                  .offset = 0x00,
                                  .reset = 0x00000000,
                                  .writable = 0x00000B0F,
                                  .post_write = [this](RegisterBlock&, uint32_t, uint32_t) { publish(); }},
                                 {.name = "KEYR",
                                  .offset = 0x04,
                                  .writable = 0,
                                  .pre_write = [](RegisterBlock&, uint32_t, uint32_t) { return 0U; }},
                                 {.name = "OPTKEYR",
                                  .offset = 0x08,
                                  .writable = 0,
                                  .pre_write =
                                      [this](RegisterBlock&, uint32_t value, uint32_t) {
                                        option_key(value);
                                        return 0U;
                                      }},
                                 {.name = "SR", .offset = 0x0C, .reset = 0x00000000, .writable = 0, .w1c = 0x000000F3},
                                 {.name = "CR", .offset = 0x10, .reset = 0x80000000, .writable = 0},
                                 {.name = "OPTCR",
                                  .offset = 0x14,
                                  .reset = optcr_reset,
                                  .writable = optcr_writable,
                                  .pre_write = [this](RegisterBlock& block, uint32_t value,
                                                      uint32_t lanes) { return guard_optcr(block, value, lanes); }},
                                 {.name = "OPTCR1",
                                  .offset = 0x18,
                                  .reset = (uint32_t{memory_map::boot_add1_factory} << 16) |
                                           memory_map::boot_add0_factory,
                                  .writable = 0,
                                  .pre_write = [this](RegisterBlock& block, uint32_t value,
                                                      uint32_t lanes) { return guard_optcr1(block, value, lanes); }},
                             },
                             flash_fields()),
                         context.log),
      context_(context) {
  publish();
}

void FlashInterface::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  key_step_ = 0;
  publish();
}

void FlashInterface::option_key(uint32_t value) {
  const bool locked = (regs_.value("OPTCR") & optcr_optlock) != 0;
  if (!locked) {
    return;
  }
  if (key_step_ == 0 && value == optkey1) {
    key_step_ = 1;
    return;
  }
  if (key_step_ == 1 && value == optkey2) {
    key_step_ = 0;
    regs_.set_value("OPTCR", regs_.value("OPTCR") & ~optcr_optlock);
    return;
  }
  // RM0385: a wrong sequence locks OPTCR until the next reset.
  key_step_ = -1;
  regs_.log().guest_error("FLASH.OPTKEYR: write of " + hex32(value) +
                          " out of the OPTKEY1, OPTKEY2 sequence: OPTCR stays locked until the next reset");
}

uint32_t FlashInterface::guard_optcr(RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
  const uint32_t current = block.value("OPTCR");
  if ((current & optcr_optlock) != 0) {
    block.log().guest_error("FLASH.OPTCR: write of " + hex32(value) +
                            " while OPTLOCK is set (ignored; unlock through OPTKEYR first)");
    return current;
  }
  block.log().unimplemented("FLASH.OPTCR: option bytes are not programmed (the write is stored only)");
  // Unlocked, OPTLOCK is clear: a written 1 locks again. OPTSTRT would start programming, which ends at once
  // here.
  return value & ~optcr_optstrt;
}

uint32_t FlashInterface::guard_optcr1(RegisterBlock& block, uint32_t value, uint32_t lanes) {
  const uint32_t current = block.value("OPTCR1");
  if ((block.value("OPTCR") & optcr_optlock) != 0) {
    block.log().guest_error("FLASH.OPTCR1: write of " + hex32(value) + " while OPTCR OPTLOCK is set (ignored)");
    return current;
  }
  block.log().unimplemented("FLASH.OPTCR1: option bytes are not programmed (the write is stored only)");
  block.set_value("OPTCR1", (current & ~lanes) | (value & lanes));
  return 0;
}

void FlashInterface::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.i32(key_step_);
}

void FlashInterface::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  key_step_ = in.i32();
  context_.clocks.flash_latency = regs_.value("ACR") & acr_latency;
}

void FlashInterface::publish() {
  const uint32_t latency = regs_.value("ACR") & acr_latency;
  if (latency == context_.clocks.flash_latency) {
    return;
  }
  context_.clocks.flash_latency = latency;
  context_.clocks.changed();
}

}  // namespace vboard
