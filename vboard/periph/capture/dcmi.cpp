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

namespace {

// RM0385 field names of the registers.
const FieldNames& dcmi_fields() {
  static const FieldNames names{
      {"CR",
       {{"CAPTURE", 0},
        {"CM", 1},
        {"CROP", 2},
        {"JPEG", 3},
        {"ESS", 4},
        {"PCKPOL", 5},
        {"HSPOL", 6},
        {"VSPOL", 7},
        {"FCRC", 8, 2},
        {"EDM", 10, 2},
        {"ENABLE", 14},
        {"BSM", 16, 2},
        {"OEBS", 18},
        {"LSM", 19},
        {"OELS", 20}}},
      {"SR", {{"HSYNC", 0}, {"VSYNC", 1}, {"FNE", 2}}},
      {"RIS", {{"FRAME_RIS", 0}, {"OVR_RIS", 1}, {"ERR_RIS", 2}, {"VSYNC_RIS", 3}, {"LINE_RIS", 4}}},
      {"IER", {{"FRAME_IE", 0}, {"OVR_IE", 1}, {"ERR_IE", 2}, {"VSYNC_IE", 3}, {"LINE_IE", 4}}},
      {"MIS", {{"FRAME_MIS", 0}, {"OVR_MIS", 1}, {"ERR_MIS", 2}, {"VSYNC_MIS", 3}, {"LINE_MIS", 4}}},
      {"ICR", {{"FRAME_ISC", 0}, {"OVR_ISC", 1}, {"ERR_ISC", 2}, {"VSYNC_ISC", 3}, {"LINE_ISC", 4}}},
      {"ESCR", {{"FSC", 0, 8}, {"LSC", 8, 8}, {"LEC", 16, 8}, {"FEC", 24, 8}}},
      {"ESUR", {{"FSU", 0, 8}, {"LSU", 8, 8}, {"LEU", 16, 8}, {"FEU", 24, 8}}},
      {"CWSTRTR", {{"HOFFCNT", 0, 14}, {"VST", 16, 13}}},
      {"CWSIZER", {{"CAPCNT", 0, 14}, {"VLINE", 16, 14}}},
      {"DR", {{"BYTE0", 0, 8}, {"BYTE1", 8, 8}, {"BYTE2", 16, 8}, {"BYTE3", 24, 8}}},
  };
  return names;
}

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

Dcmi::Dcmi(BoardContext& context)
    : RegisterPeripheral("DCMI", with_fields(register_table(this), dcmi_fields()), context.log), context_(context) {}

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
