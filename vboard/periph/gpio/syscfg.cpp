// SYSCFG model (RM0385 "System configuration controller"): MEMRMP, PMC, EXTICR1-4, CMPCR.
//
// Modelled: the registers with their reset values and writable bits; EXTICR1-4 select the port whose pin n feeds
// EXTI line n, and the fabric follows every change (a selection of a reserved port, 11-15, is a guest error and
// connects the line to nothing). CMPCR READY follows CMP_PD at once.
// Not modelled: the FMC bank swap (MEMRMP SWP_FMC is stored only), the Ethernet interface selection
// and ADC options in PMC, the compensation cell's start-up time.
// MEMRMP MEM_BOOT is read-only and reads the BOOT pin, which is low on this board: the core boots from the
// address in BOOT_ADD0, 0x00200000 (see base/memory_map.hpp).

#include "periph/gpio/syscfg.hpp"

#include "base/hex.hpp"
#include "base/memory_map.hpp"

namespace vboard {
namespace {

constexpr int no_port = -1;
constexpr uint32_t cmp_pd = 1U << 0;
constexpr uint32_t cmp_ready = 1U << 8;

}  // namespace

namespace {

// RM0385 field names of the registers.
const FieldNames& syscfg_fields() {
  static const FieldNames names{
      {"MEMRMP", {{"MEM_BOOT", 0}, {"SWP_FMC", 10, 2}}},
      {"PMC", {{"ADC1DC2", 16}, {"ADC2DC2", 17}, {"ADC3DC2", 18}, {"MII_RMII_SEL", 23}}},
      {"CMPCR", {{"CMP_PD", 0}, {"READY", 8}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Syscfg::register_table(Syscfg* self) {
  std::vector<RegisterRow> table{
      {.name = "MEMRMP", .offset = 0x00, .reset = memory_map::boot_pin_high ? 1U : 0U, .writable = 0x00000D00},
      {.name = "PMC", .offset = 0x04, .writable = 0x00870000},
      {.name = "CMPCR",
       .offset = 0x20,
       .writable = cmp_pd,
       .read_value = [](const RegisterBlock&,
                        uint32_t stored) { return (stored & cmp_pd) != 0 ? stored | cmp_ready : stored; }},
  };
  for (int reg = 0; reg < 4; ++reg) {
    table.push_back(
        RegisterRow{.name = "EXTICR" + std::to_string(reg + 1),
                    .offset = 0x08 + static_cast<uint32_t>(reg) * 4,
                    .writable = 0xFFFF,
                    .post_write = [self, reg](RegisterBlock&, uint32_t /*old_value*/,
                                              uint32_t new_value) { self->route_lines(reg * 4, new_value); },
                    .fields = field_array("EXTI", static_cast<unsigned>(reg) * 4, 4, 4)});
  }
  return table;
}

Syscfg::Syscfg(BoardContext& context, GpioFabric& fabric)
    : RegisterPeripheral("SYSCFG", with_fields(register_table(this), syscfg_fields()), context.log), fabric_(fabric) {}

std::unique_ptr<Peripheral> make_syscfg(BoardContext& context) {
  return std::make_unique<Syscfg>(context, gpio_fabric(context));
}

void Syscfg::route_lines(int first_line, uint32_t exticr) {
  for (int at = 0; at < 4; ++at) {
    const int port = static_cast<int>((exticr >> (at * 4)) & 0xFU);
    const int line = first_line + at;
    if (port >= gpio_port_count) {
      regs_.log().guest_error("SYSCFG.EXTICR" + std::to_string(first_line / 4 + 1) + ": line " + std::to_string(line) +
                              " selects reserved port " + std::to_string(port) + " (" + hex32(exticr) + ")");
      fabric_.set_exti_source(line, no_port);
      continue;
    }
    fabric_.set_exti_source(line, port);
  }
}

void Syscfg::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  for (int line = 0; line < 16; ++line) {
    fabric_.set_exti_source(line, 0);
  }
}

}  // namespace vboard
