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

namespace {

// RM0385 field names of the registers.
const FieldNames& spdifrx_fields() {
  static const FieldNames names{
      {"CR",
       {{"SPDIFRXEN", 0, 2},
        {"RXDMAEN", 2},
        {"RXSTEO", 3},
        {"DRFMT", 4, 2},
        {"PMSK", 6},
        {"VMSK", 7},
        {"CUMSK", 8},
        {"PTMSK", 9},
        {"CBDMAEN", 10},
        {"CHSEL", 11},
        {"NBTR", 12, 2},
        {"WFA", 14},
        {"INSEL", 16, 3}}},
      {"IMR",
       {{"RXNEIE", 0}, {"CSRNEIE", 1}, {"PERRIE", 2}, {"OVRIE", 3}, {"SBLKIE", 4}, {"SYNCDIE", 5}, {"IFEIE", 6}}},
      {"SR",
       {{"RXNE", 0},
        {"CSRNE", 1},
        {"PERR", 2},
        {"OVR", 3},
        {"SBD", 4},
        {"SYNCD", 5},
        {"FERR", 6},
        {"SERR", 7},
        {"TERR", 8},
        {"WIDTH5", 16, 15}}},
      {"IFCR", {{"PERRCF", 2}, {"OVRCF", 3}, {"SBDCF", 4}, {"SYNCDCF", 5}}},
      {"DR", {{"DR", 0, 32}}},
      {"CSR", {{"USR", 0, 16}, {"CS", 16, 8}, {"SOB", 24}}},
      {"DIR", {{"THI", 0, 13}, {"TLO", 16, 13}}},
  };
  return names;
}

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
    : RegisterPeripheral("SPDIFRX", with_fields(register_table(this), spdifrx_fields()), context.log),
      context_(context) {}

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
