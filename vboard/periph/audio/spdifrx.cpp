// SPDIFRX model: CR, IMR, SR, IFCR, DR, CSR and DIR with RM0385's offsets, reset values and writable bits.
//
// Modelled: the registers; the figures give the selected input, the receiver state (SPDIFEN), the data format
// and the kernel clock the RCC model gives (PLLI2S P).
// Not modelled: any signal on the inputs, so synchronisation, reception, the channel status and the flags;
// leaving the idle state (SPDIFEN non-zero) is logged as unimplemented. IFCR is write-only and clears nothing
// since no flag is ever set.

#include "periph/audio/spdifrx.hpp"

#include <string>

namespace vboard {
namespace {

constexpr uint32_t cr_spdifen = 3U << 0;
constexpr uint32_t cr_rxsteo = 1U << 3;
constexpr uint32_t cr_drfmt_pos = 4;
constexpr uint32_t cr_insel_pos = 16;
constexpr uint32_t apb1enr_spdifrxen = 16;

}  // namespace

std::vector<RegisterRow> Spdifrx::register_table(Spdifrx* self) {
  return {
      {.name = "CR",
       .offset = 0x00,
       .writable = 0x00077FFF,
       .post_write =
           [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
             if ((new_value & cr_spdifen) != 0 && (old_value & cr_spdifen) == 0) {
               self->context_.log.unimplemented("SPDIFRX: synchronisation and reception are not modelled");
             }
           }},
      {.name = "IMR", .offset = 0x04, .writable = 0x0000007F},
      {.name = "SR", .offset = 0x08, .writable = 0},
      {.name = "IFCR",
       .offset = 0x0C,
       .writable = 0,
       .pre_write = [](RegisterBlock&, uint32_t, uint32_t) { return 0U; }},
      {.name = "DR", .offset = 0x10, .writable = 0},
      {.name = "CSR", .offset = 0x14, .writable = 0},
      {.name = "DIR", .offset = 0x18, .writable = 0},
  };
}

Spdifrx::Spdifrx(BoardContext& context)
    : RegisterPeripheral("SPDIFRX", register_table(this), context.log), context_(context) {}

std::vector<Figure> Spdifrx::figures() const {
  if (!context_.clock_enabled(ClockGate{RccEnableRegister::apb1enr, apb1enr_spdifrxen})) {
    return {};
  }
  static const char* const states[] = {"idle", "synchronising", "reserved", "receiving"};
  static const char* const formats[] = {"right-aligned", "left-aligned", "channel A/B 32-bit", "reserved"};
  const uint32_t cr = regs_.value("CR");
  const auto kernel = context_.clocks.tree.kernel_hz.find("SPDIFRX");
  return {
      {"input", "input", "IN" + std::to_string((cr >> cr_insel_pos) & 7U)},
      {"state", "state", std::string(states[cr & cr_spdifen])},
      {"data_format", "data format", std::string(formats[(cr >> cr_drfmt_pos) & 3U])},
      {"stereo", "stereo", (cr & cr_rxsteo) != 0},
      {"kernel_clock_hz", "kernel clock",
       static_cast<int64_t>(kernel == context_.clocks.tree.kernel_hz.end() ? 0 : kernel->second), "Hz"},
  };
}

std::unique_ptr<Peripheral> make_spdifrx(BoardContext& context) {
  return std::make_unique<Spdifrx>(context);
}

}  // namespace vboard
