// Flash interface model: ACR, KEYR, OPTKEYR, SR, CR, OPTCR, OPTCR1 with RM0385's reset values.
//
// Modelled: ACR LATENCY (all four bits take any value, as on the chip), published to the clock rule checks,
// which compare it with HCLK; PRFTEN, ARTEN and ARTRST as plain bits.
// Not modelled: programming and erasing (KEYR unlock, CR, SR), option bytes; wait states cost no time, since
// every instruction takes one cycle on this board.
// Decided: KEYR and OPTKEYR read 0 (they are write-only); writes to them are accepted and do nothing.

#include "periph/clock/flash_interface.hpp"

namespace vboard {
namespace {

constexpr uint32_t acr_latency = 0xFU;

}  // namespace

FlashInterface::FlashInterface(BoardContext& context)
    : RegisterPeripheral("FLASH",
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
                              .pre_write = [](RegisterBlock&, uint32_t, uint32_t) { return 0U; }},
                             {.name = "SR", .offset = 0x0C, .reset = 0x00000000, .writable = 0, .w1c = 0x000000F3},
                             {.name = "CR", .offset = 0x10, .reset = 0x80000000, .writable = 0},
                             {.name = "OPTCR", .offset = 0x14, .reset = 0xFFFFAAFD, .writable = 0},
                             {.name = "OPTCR1", .offset = 0x18, .reset = 0x00400080, .writable = 0},
                         },
                         context.log),
      context_(context) {
  publish();
}

void FlashInterface::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  publish();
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
