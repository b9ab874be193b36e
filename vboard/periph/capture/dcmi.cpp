// DCMI model: CR, SR, RIS, IER, MIS, ICR, ESCR, ESUR, CWSTRTR, CWSIZER and DR with RM0385's offsets, reset
// values and writable bits.
//
// Modelled: the registers; the figures give the synchronisation (hardware or embedded codes), the data width,
// the pixel clock edge, the sync polarities, the frame rate divider and whether the interface is enabled.
// Not modelled: a sensor, so no pixel clock, no capture, no flags; enabling the interface or a capture is
// logged as unimplemented. ICR is write-only and clears nothing since no flag is ever set.

#include "periph/capture/dcmi.hpp"

#include <string>

namespace vboard {
namespace {

constexpr uint32_t cr_capture = 1U << 0;
constexpr uint32_t cr_jpeg = 1U << 3;
constexpr uint32_t cr_ess = 1U << 4;
constexpr uint32_t cr_pckpol = 1U << 5;
constexpr uint32_t cr_hspol = 1U << 6;
constexpr uint32_t cr_vspol = 1U << 7;
constexpr uint32_t cr_fcrc_pos = 8;
constexpr uint32_t cr_edm_pos = 10;
constexpr uint32_t cr_enable = 1U << 14;
constexpr uint32_t ahb2enr_dcmien = 0;

}  // namespace

std::vector<RegisterRow> Dcmi::register_table(Dcmi* self) {
  auto write_only = [](RegisterBlock&, uint32_t, uint32_t) { return 0U; };
  return {
      {.name = "CR",
       .offset = 0x00,
       .writable = 0x001F4FFF,
       .post_write =
           [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
             const uint32_t started = new_value & ~old_value & (cr_enable | cr_capture);
             if (started != 0) {
               self->context_.log.unimplemented("DCMI: enabled or capture started, but no sensor is modelled");
             }
           }},
      {.name = "SR", .offset = 0x04, .writable = 0},
      {.name = "RIS", .offset = 0x08, .writable = 0},
      {.name = "IER", .offset = 0x0C, .writable = 0x0000001F},
      {.name = "MIS", .offset = 0x10, .writable = 0},
      {.name = "ICR", .offset = 0x14, .writable = 0, .pre_write = write_only},
      {.name = "ESCR", .offset = 0x18, .writable = 0xFFFFFFFF},
      {.name = "ESUR", .offset = 0x1C, .writable = 0xFFFFFFFF},
      {.name = "CWSTRTR", .offset = 0x20, .writable = 0x1FFF3FFF},
      {.name = "CWSIZER", .offset = 0x24, .writable = 0x3FFF3FFF},
      {.name = "DR", .offset = 0x28, .writable = 0},
  };
}

Dcmi::Dcmi(BoardContext& context) : RegisterPeripheral("DCMI", register_table(this), context.log), context_(context) {}

std::vector<Figure> Dcmi::figures() const {
  if (!context_.clock_enabled(ClockGate{RccEnableRegister::ahb2enr, ahb2enr_dcmien})) {
    return {};
  }
  static const int widths[] = {8, 10, 12, 14};
  static const char* const rates[] = {"every frame", "every second frame", "every fourth frame", "reserved"};
  const uint32_t cr = regs_.value("CR");
  return {
      {"sync", "synchronisation", std::string((cr & cr_ess) != 0 ? "embedded codes" : "hardware (HSYNC, VSYNC)")},
      {"data_bits", "data width", static_cast<int64_t>(widths[(cr >> cr_edm_pos) & 3U]), "bits"},
      {"pixel_clock_edge", "sampled on pixel clock edge", std::string((cr & cr_pckpol) != 0 ? "rising" : "falling")},
      {"vsync_active", "VSYNC active", std::string((cr & cr_vspol) != 0 ? "high" : "low")},
      {"hsync_active", "HSYNC active", std::string((cr & cr_hspol) != 0 ? "high" : "low")},
      {"capture_rate", "capture", std::string(rates[(cr >> cr_fcrc_pos) & 3U])},
      {"jpeg", "JPEG", (cr & cr_jpeg) != 0},
      {"enabled", "enabled", (cr & cr_enable) != 0},
  };
}

std::unique_ptr<Peripheral> make_dcmi(BoardContext& context) {
  return std::make_unique<Dcmi>(context);
}

}  // namespace vboard
