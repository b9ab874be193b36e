// USB OTG controller model (OTG_FS, OTG_HS): the core's global registers, the host registers and host channels,
// and the power and clock gating register, with RM0385's offsets, reset values and writable bits.
//
// Modelled: the core soft reset (GRSTCTL CSRST), which completes a microsecond after it is requested when the
// clock of the selected PHY runs, and otherwise never (the HAL's wait then times out): the ULPI clock (RCC
// AHB1ENR OTGHSULPIEN) for a ULPI core, the 48 MHz domain for the embedded full-speed transceiver; completion
// clears the interrupt flags and the port's change bits and keeps the configuration registers. AHBIDL always
// reads 1 (the core's DMA never runs); the FIFO flushes and the frame counter reset end at once. Forced host or
// device mode (GUSBCFG FHMOD, FDMOD) takes effect 25 ms after it is written, shown by GINTSTS CMOD; with neither
// the core is a B-device, since no cable is attached. GINTSTS with its write-1-to-clear flags and the summary
// bits HPRTINT and HCINT computed from the port's change bits and the channels' unmasked flags (HAINT); the
// interrupt line is GAHBCFG GINT and any flag of GINTSTS unmasked in GINTMSK. HPRT with port power, its change
// bits write-1-to-clear and PENA cleared by a written 1. Channels up to the core's count (12 on OTG_FS, 16 on
// OTG_HS). Fault (--fault usb-fs-reset-stuck / usb-hs-reset-stuck): the core never leaves its soft reset.
// The device IN endpoint FIFO size registers (DIEPTXF1-5 on OTG_FS, DIEPTXF1-7 on OTG_HS) exist with their reset
// value and store what is written; device mode is not modelled, so a write to them is logged as unimplemented.
// Decided: RM0385 gives each DIEPTXFx of both cores one reset value, 0x02000400 (INEPTXFD 512 words at
// INEPTXSA 0x400); the board uses it for every x.
// Not modelled: any device on the port (no connection is ever detected), transfers and the FIFO RAM, device
// mode's registers, DMA, ULPI register access, low-power modes, OTG negotiation, the wake-up interrupts.
// Decided: the reset samples the PHY clock when CSRST is written; a reset started without it stays stuck even if
// the clock comes later (a new CSRST write then starts one that completes). A 48 MHz domain that is off stops
// the full-speed PHY; one that runs at another rate is a warning, since full-speed signalling needs 48 MHz
// within 0.25 %.

#include "periph/usb/usb_otg.hpp"

#include <cmath>
#include <string>

namespace vboard {
namespace {

constexpr Picoseconds us = 1'000'000;
constexpr Picoseconds ms = 1000 * us;
constexpr Picoseconds core_reset_time = 1 * us;
constexpr Picoseconds mode_change_time = 25 * ms;
constexpr uint64_t full_speed_clock_hz = 48'000'000;

constexpr uint32_t gahbcfg_gint = 1U << 0;
constexpr uint32_t gusbcfg_physel = 1U << 6;
constexpr uint32_t gusbcfg_fhmod = 1U << 29;
constexpr uint32_t gusbcfg_fdmod = 1U << 30;
constexpr uint32_t grstctl_csrst = 1U << 0;
constexpr uint32_t grstctl_hsrst = 1U << 1;
constexpr uint32_t grstctl_fcrst = 1U << 2;
constexpr uint32_t grstctl_rxfflsh = 1U << 4;
constexpr uint32_t grstctl_txfflsh = 1U << 5;
constexpr uint32_t grstctl_ahbidl = 1U << 31;
constexpr uint32_t gintsts_cmod = 1U << 0;
constexpr uint32_t gintsts_hprtint = 1U << 24;
constexpr uint32_t gintsts_hcint = 1U << 25;
constexpr uint32_t gintsts_reset = 0x04000020;  // PTXFE and NPTXFE: both transmit FIFOs empty
constexpr uint32_t gintsts_w1c = 0xF8F0FC0A;
constexpr uint32_t hcfg_fslss = 1U << 2;
constexpr uint32_t hprt_pcdet = 1U << 1;
constexpr uint32_t hprt_pena = 1U << 2;
constexpr uint32_t hprt_penchng = 1U << 3;
constexpr uint32_t hprt_pocchng = 1U << 5;
constexpr uint32_t hprt_ppwr = 1U << 12;
constexpr uint32_t hprt_changes = hprt_pcdet | hprt_penchng | hprt_pocchng;
constexpr uint32_t hcint_all = 0x7FF;
constexpr uint32_t channel_base = 0x500;
constexpr uint32_t channel_stride = 0x20;

std::string channel_register(unsigned channel, const char* name) {
  return "HC" + std::string(name) + std::to_string(channel);
}

// RM0385 field names of the core and host registers; the host channels' (HCCHARx, ...) and the device IN
// endpoint FIFOs' (DIEPTXFx) by register kind.
const FieldNames& otg_fields() {
  static const FieldNames names = [] {
    FieldNames out{
        {"GOTGCTL",
         {{"SRQSCS", 0},
          {"SRQ", 1},
          {"VBVALOEN", 2},
          {"VBVALOVAL", 3},
          {"AVALOEN", 4},
          {"AVALOVAL", 5},
          {"BVALOEN", 6},
          {"BVALOVAL", 7},
          {"HNGSCS", 8},
          {"HNPRQ", 9},
          {"HSHNPEN", 10},
          {"DHNPEN", 11},
          {"EHEN", 12},
          {"CIDSTS", 16},
          {"DBCT", 17},
          {"ASVLD", 18},
          {"BSVLD", 19},
          {"OTGVER", 20}}},
        {"GOTGINT",
         {{"SEDET", 2},
          {"SRSSCHG", 8},
          {"HNSSCHG", 9},
          {"HNGDET", 17},
          {"ADTOCHG", 18},
          {"DBCDNE", 19},
          {"IDCHNG", 20}}},
        {"GAHBCFG", {{"GINT", 0}, {"HBSTLEN", 1, 4}, {"DMAEN", 5}, {"TXFELVL", 7}, {"PTXFELVL", 8}}},
        {"GUSBCFG",
         {{"TOCAL", 0, 3},
          {"PHYSEL", 6},
          {"SRPCAP", 8},
          {"HNPCAP", 9},
          {"TRDT", 10, 4},
          {"PHYLPCS", 15},
          {"ULPIFSLS", 17},
          {"ULPIAR", 18},
          {"ULPICSM", 19},
          {"ULPIEVBUSD", 20},
          {"ULPIEVBUSI", 21},
          {"TSDPS", 22},
          {"PCCI", 23},
          {"PTCI", 24},
          {"ULPIIPD", 25},
          {"FHMOD", 29},
          {"FDMOD", 30}}},
        {"GRSTCTL",
         {{"CSRST", 0},
          {"HSRST", 1},
          {"FCRST", 2},
          {"RXFFLSH", 4},
          {"TXFFLSH", 5},
          {"TXFNUM", 6, 5},
          {"DMAREQ", 30},
          {"AHBIDL", 31}}},
        {"GINTSTS",
         {{"CMOD", 0},       {"MMIS", 1},     {"OTGINT", 2},   {"SOF", 3},      {"RXFLVL", 4},    {"NPTXFE", 5},
          {"GINAKEFF", 6},   {"GONAKEFF", 7}, {"ESUSP", 10},   {"USBSUSP", 11}, {"USBRST", 12},   {"ENUMDNE", 13},
          {"ISOODRP", 14},   {"EOPF", 15},    {"IEPINT", 18},  {"OEPINT", 19},  {"IISOIXFR", 20}, {"IPXFR", 21},
          {"DATAFSUSP", 22}, {"RSTDET", 23},  {"HPRTINT", 24}, {"HCINT", 25},   {"PTXFE", 26},    {"LPMINT", 27},
          {"CIDSCHG", 28},   {"DISCINT", 29}, {"SRQINT", 30},  {"WKUPINT", 31}}},
        {"GINTMSK",
         {{"MMISM", 1},     {"OTGINT", 2},  {"SOFM", 3},      {"RXFLVLM", 4},    {"NPTXFEM", 5},   {"GINAKEFFM", 6},
          {"GONAKEFFM", 7}, {"ESUSPM", 10}, {"USBSUSPM", 11}, {"USBRST", 12},    {"ENUMDNEM", 13}, {"ISOODRPM", 14},
          {"EOPFM", 15},    {"IEPINT", 18}, {"OEPINT", 19},   {"IISOIXFRM", 20}, {"IPXFRM", 21},   {"RSTDETM", 23},
          {"PRTIM", 24},    {"HCIM", 25},   {"PTXFEM", 26},   {"LPMINTM", 27},   {"CIDSCHGM", 28}, {"DISCINT", 29},
          {"SRQIM", 30},    {"WUIM", 31}}},
        {"GRXSTSR", {{"CHNUM", 0, 4}, {"BCNT", 4, 11}, {"DPID", 15, 2}, {"PKTSTS", 17, 4}}},
        {"GRXSTSP", {{"CHNUM", 0, 4}, {"BCNT", 4, 11}, {"DPID", 15, 2}, {"PKTSTS", 17, 4}}},
        {"GRXFSIZ", {{"RXFD", 0, 16}}},
        {"HNPTXFSIZ", {{"NPTXFSA", 0, 16}, {"NPTXFD", 16, 16}}},
        {"HNPTXSTS", {{"NPTXFSAV", 0, 16}, {"NPTQXSAV", 16, 8}, {"NPTXQTOP", 24, 7}}},
        {"GCCFG",
         {{"DCDET", 0},
          {"PDET", 1},
          {"SDET", 2},
          {"PS2DET", 3},
          {"PWRDWN", 16},
          {"BCDEN", 17},
          {"DCDEN", 18},
          {"PDEN", 19},
          {"SDEN", 20},
          {"VBDEN", 21}}},
        {"CID", {{"PRODUCT_ID", 0, 32}}},
        {"GLPMCFG",
         {{"LPMEN", 0},
          {"LPMACK", 1},
          {"BESL", 2, 4},
          {"REMWAKE", 6},
          {"L1SSEN", 7},
          {"BESLTHRS", 8, 4},
          {"L1DSEN", 12},
          {"LPMRST", 13, 2},
          {"SLPSTS", 15},
          {"L1RSMOK", 16},
          {"LPMCHIDX", 17, 4},
          {"LPMRCNT", 21, 3},
          {"SNDLPM", 24},
          {"LPMRCNTSTS", 25, 3},
          {"ENBESL", 28}}},
        {"HPTXFSIZ", {{"PTXSA", 0, 16}, {"PTXFSIZ", 16, 16}}},
        {"HCFG", {{"FSLSPCS", 0, 2}, {"FSLSS", 2}}},
        {"HFIR", {{"FRIVL", 0, 16}}},
        {"HFNUM", {{"FRNUM", 0, 16}, {"FTREM", 16, 16}}},
        {"HPTXSTS", {{"PTXFSAVL", 0, 16}, {"PTXQSAV", 16, 8}, {"PTXQTOP", 24, 8}}},
        {"HAINT", {{"HAINT", 0, 16}}},
        {"HAINTMSK", {{"HAINTM", 0, 16}}},
        {"HPRT",
         {{"PCSTS", 0},
          {"PCDET", 1},
          {"PENA", 2},
          {"PENCHNG", 3},
          {"POCA", 4},
          {"POCCHNG", 5},
          {"PRES", 6},
          {"PSUSP", 7},
          {"PRST", 8},
          {"PLSTS", 10, 2},
          {"PPWR", 12},
          {"PTCTL", 13, 4},
          {"PSPD", 17, 2}}},
        {"PCGCCTL", {{"STPPCLK", 0}, {"GATEHCLK", 1}, {"PHYSUSP", 4}}},
    };
    const FieldNames channel{
        {"CHAR",
         {{"MPSIZ", 0, 11},
          {"EPNUM", 11, 4},
          {"EPDIR", 15},
          {"LSDEV", 17},
          {"EPTYP", 18, 2},
          {"MCNT", 20, 2},
          {"DAD", 22, 7},
          {"ODDFRM", 29},
          {"CHDIS", 30},
          {"CHENA", 31}}},
        {"SPLT", {{"PRTADDR", 0, 7}, {"HUBADDR", 7, 7}, {"XACTPOS", 14, 2}, {"COMPLSPLT", 16}, {"SPLITEN", 31}}},
        {"INT",
         {{"XFRC", 0},
          {"CHH", 1},
          {"AHBERR", 2},
          {"STALL", 3},
          {"NAK", 4},
          {"ACK", 5},
          {"NYET", 6},
          {"TXERR", 7},
          {"BBERR", 8},
          {"FRMOR", 9},
          {"DTERR", 10}}},
        {"INTMSK",
         {{"XFRCM", 0},
          {"CHHM", 1},
          {"AHBERR", 2},
          {"STALLM", 3},
          {"NAKM", 4},
          {"ACKM", 5},
          {"NYET", 6},
          {"TXERRM", 7},
          {"BBERRM", 8},
          {"FRMORM", 9},
          {"DTERRM", 10}}},
        {"TSIZ", {{"XFRSIZ", 0, 19}, {"PKTCNT", 19, 10}, {"DPID", 29, 2}, {"DOPING", 31}}},
        {"DMA", {{"DMAADDR", 0, 32}}},
    };
    for (unsigned index = 0; index < 16; ++index) {
      for (const auto& [kind, fields] : channel) {
        out.emplace_back(channel_register(index, kind.c_str()), fields);
      }
    }
    for (unsigned fifo = 1; fifo <= 7; ++fifo) {
      out.push_back({"DIEPTXF" + std::to_string(fifo), {{"INEPTXSA", 0, 16}, {"INEPTXFD", 16, 16}}});
    }
    return out;
  }();
  return names;
}

}  // namespace

std::vector<RegisterRow> UsbOtg::register_table(UsbOtg* self, const UsbOtgVariant& variant) {
  const bool hs = variant.high_speed;
  auto changed = [self](RegisterBlock&, uint32_t, uint32_t) { self->update(); };
  std::vector<RegisterRow> table{
      {.name = "GOTGCTL", .offset = 0x000, .reset = 0x00010000, .writable = 0x00101EFE},
      {.name = "GOTGINT", .offset = 0x004, .writable = 0, .w1c = 0x001E0304},
      {.name = "GAHBCFG", .offset = 0x008, .writable = hs ? 0x1BFU : 0x181U, .post_write = changed},
      {.name = "GUSBCFG",
       .offset = 0x00C,
       // The full-speed core has only its embedded transceiver: PHYSEL reads 1.
       .reset = hs ? 0x00001400U : 0x00001440U,
       .writable = hs ? 0x63FEBF47U : 0x60003F07U,
       .post_write = [self](RegisterBlock&, uint32_t old_value,
                            uint32_t new_value) { self->on_usbcfg_written(old_value, new_value); }},
      {.name = "GRSTCTL",
       .offset = 0x010,
       .reset = grstctl_ahbidl,
       .writable = 0x000007F7,
       .post_write = [self](RegisterBlock&, uint32_t, uint32_t new_value) { self->on_rstctl_written(new_value); }},
      {.name = "GINTSTS",
       .offset = 0x014,
       .reset = gintsts_reset,
       .writable = 0,
       .w1c = gintsts_w1c,
       .post_write = changed},
      {.name = "GINTMSK", .offset = 0x018, .writable = 0xFFFFFFFE, .post_write = changed},
      {.name = "GRXSTSR", .offset = 0x01C, .writable = 0},
      {.name = "GRXSTSP", .offset = 0x020, .writable = 0},
      {.name = "GRXFSIZ", .offset = 0x024, .reset = 0x00000200, .writable = 0x0000FFFF},
      {.name = "HNPTXFSIZ", .offset = 0x028, .reset = 0x00000200, .writable = 0xFFFFFFFF},
      {.name = "HNPTXSTS", .offset = 0x02C, .reset = 0x00080200, .writable = 0},
      {.name = "GCCFG", .offset = 0x038, .writable = 0x003F0000},
      {.name = "CID", .offset = 0x03C, .reset = hs ? 0x00001100U : 0x00001200U, .writable = 0xFFFFFFFF},
      {.name = "GLPMCFG", .offset = 0x054, .writable = 0x1BFF3FFF},
      {.name = "HPTXFSIZ", .offset = 0x100, .reset = 0x02000600, .writable = 0xFFFFFFFF},
      // The full-speed core supports full and low speed only: FSLSS reads 1.
      {.name = "HCFG", .offset = 0x400, .reset = hs ? 0U : hcfg_fslss, .writable = hs ? 0x7U : 0x3U},
      {.name = "HFIR", .offset = 0x404, .reset = 0x0000EA60, .writable = 0x0000FFFF},
      {.name = "HFNUM", .offset = 0x408, .reset = 0x00003FFF, .writable = 0},
      {.name = "HPTXSTS", .offset = 0x410, .reset = 0x00080100, .writable = 0},
      {.name = "HAINT", .offset = 0x414, .writable = 0},
      {.name = "HAINTMSK", .offset = 0x418, .writable = (1U << variant.host_channels) - 1U, .post_write = changed},
      {.name = "HPRT", .offset = 0x440, .writable = 0x0001F1C0, .w1c = hprt_changes | hprt_pena, .post_write = changed},
      {.name = "PCGCCTL", .offset = 0xE00, .writable = 0x00000003},
  };
  // The device IN endpoint transmit FIFO sizes (DIEPTXF1-5 on OTG_FS, DIEPTXF1-7 on OTG_HS): device mode is not
  // modelled, but the registers exist and come out of reset with RM0385's value.
  for (unsigned fifo = 1; fifo <= (hs ? 7U : 5U); ++fifo) {
    table.push_back({.name = "DIEPTXF" + std::to_string(fifo),
                     .offset = 0x104 + 4 * (fifo - 1),
                     .reset = 0x02000400,
                     .writable = 0xFFFFFFFF,
                     .modelled = false});
  }
  for (unsigned channel = 0; channel < variant.host_channels; ++channel) {
    const uint32_t base = channel_base + channel * channel_stride;
    table.push_back({.name = channel_register(channel, "CHAR"), .offset = base + 0x00, .writable = 0xFFFFFFFF});
    if (hs) {
      table.push_back({.name = channel_register(channel, "SPLT"), .offset = base + 0x04, .writable = 0x8001FFFF});
    }
    table.push_back({.name = channel_register(channel, "INT"),
                     .offset = base + 0x08,
                     .writable = 0,
                     .w1c = hcint_all,
                     .post_write = changed});
    table.push_back({.name = channel_register(channel, "INTMSK"),
                     .offset = base + 0x0C,
                     .writable = hcint_all,
                     .post_write = changed});
    table.push_back({.name = channel_register(channel, "TSIZ"), .offset = base + 0x10, .writable = 0xFFFFFFFF});
    if (hs) {
      table.push_back({.name = channel_register(channel, "DMA"), .offset = base + 0x14, .writable = 0xFFFFFFFF});
    }
  }
  return table;
}

UsbOtg::UsbOtg(const UsbOtgVariant& variant, BoardContext& context)
    : RegisterPeripheral(variant.name, with_fields(register_table(this, variant), otg_fields()), context.log),
      variant_(variant),
      context_(context) {}

void UsbOtg::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  reset_event_ = 0;  // the board clears its event queue with every reset
  mode_event_ = 0;
}

bool UsbOtg::host_mode() const {
  return (regs_.value("GINTSTS") & gintsts_cmod) != 0;
}

bool UsbOtg::in_core_reset() const {
  return (regs_.value("GRSTCTL") & grstctl_csrst) != 0;
}

bool UsbOtg::uses_ulpi() const {
  return variant_.high_speed && (regs_.value("GUSBCFG") & gusbcfg_physel) == 0;
}

bool UsbOtg::phy_clock_running() const {
  if (uses_ulpi()) {
    return context_.clock_enabled(ClockGate{RccEnableRegister::ahb1enr, 30});
  }
  const auto clk48 = context_.clocks.tree.kernel_hz.find("CLK48");
  return clk48 != context_.clocks.tree.kernel_hz.end() && clk48->second != 0;
}

void UsbOtg::on_rstctl_written(uint32_t new_value) {
  // The flushes and the frame counter reset take a few clocks: done by the time software looks.
  uint32_t done = grstctl_hsrst | grstctl_fcrst;
  if (!in_core_reset()) {
    done |= grstctl_rxfflsh | grstctl_txfflsh;
  }
  regs_.set_value("GRSTCTL", regs_.value("GRSTCTL") & ~done);
  if ((new_value & grstctl_csrst) != 0) {
    start_core_reset();
  }
}

void UsbOtg::start_core_reset() {
  if (reset_event_ != 0) {
    return;
  }
  if (reset_stuck_) {
    return;
  }
  if (!phy_clock_running()) {
    context_.log.warning(std::string(variant_.name) + ": core soft reset requested without the PHY clock (" +
                         (uses_ulpi() ? "RCC AHB1ENR OTGHSULPIEN clear" : "48 MHz domain off") +
                         "): the reset never completes");
    return;
  }
  if (!uses_ulpi()) {
    const uint64_t hz = context_.clocks.tree.kernel_hz.at("CLK48");
    if (std::llabs(static_cast<long long>(hz) - static_cast<long long>(full_speed_clock_hz)) * 400 >
        static_cast<long long>(full_speed_clock_hz)) {
      context_.log.warning(std::string(variant_.name) + ": the full-speed PHY runs from " + std::to_string(hz) +
                           " Hz; full-speed USB needs 48 MHz within 0.25 %");
    }
  }
  reset_event_ = context_.schedule(context_.now() + core_reset_time, *this, core_reset_kind);
}

void UsbOtg::on_event(uint32_t kind, uint64_t argument) {
  if (kind == core_reset_kind) {
    finish_core_reset();
    return;
  }
  if (kind != mode_change_kind) {
    RegisterPeripheral::on_event(kind, argument);
  }
  mode_event_ = 0;
  const bool to_host = argument != 0;
  const uint32_t sts = regs_.value("GINTSTS");
  regs_.set_value("GINTSTS", to_host ? (sts | gintsts_cmod) : (sts & ~gintsts_cmod));
  update();
}

void UsbOtg::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.u64(reset_event_);
  out.u64(mode_event_);
  out.boolean(reset_stuck_);
}

void UsbOtg::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  reset_event_ = in.u64();
  mode_event_ = in.u64();
  reset_stuck_ = in.boolean();
}

void UsbOtg::finish_core_reset() {
  reset_event_ = 0;
  regs_.set_value("GRSTCTL", regs_.value("GRSTCTL") & ~(grstctl_csrst | grstctl_rxfflsh | grstctl_txfflsh));
  regs_.set_value("GINTSTS", gintsts_reset | (regs_.value("GINTSTS") & gintsts_cmod));
  regs_.set_value("GOTGINT", 0);
  regs_.set_value("HPRT", regs_.value("HPRT") & ~hprt_changes);
  for (unsigned channel = 0; channel < variant_.host_channels; ++channel) {
    regs_.set_value(channel_register(channel, "INT"), 0);
  }
  update();
}

void UsbOtg::on_usbcfg_written(uint32_t old_value, uint32_t new_value) {
  const uint32_t force = gusbcfg_fhmod | gusbcfg_fdmod;
  if (((old_value ^ new_value) & force) == 0) {
    return;
  }
  if (mode_event_ != 0) {
    context_.events.cancel(mode_event_);
    mode_event_ = 0;
  }
  // Forcing device mode, or dropping the force bits with no cable (a B-device), both end in device mode.
  const bool to_host = (new_value & force) == gusbcfg_fhmod;
  if (to_host == host_mode()) {
    return;
  }
  mode_event_ = context_.schedule(context_.now() + mode_change_time, *this, mode_change_kind, to_host ? 1 : 0);
}

void UsbOtg::update() {
  uint32_t haint = 0;
  for (unsigned channel = 0; channel < variant_.host_channels; ++channel) {
    if ((regs_.value(channel_register(channel, "INT")) & regs_.value(channel_register(channel, "INTMSK"))) != 0) {
      haint |= 1U << channel;
    }
  }
  regs_.set_value("HAINT", haint);
  uint32_t sts = regs_.value("GINTSTS") & ~(gintsts_hprtint | gintsts_hcint);
  if ((regs_.value("HPRT") & hprt_changes) != 0) {
    sts |= gintsts_hprtint;
  }
  if ((haint & regs_.value("HAINTMSK")) != 0) {
    sts |= gintsts_hcint;
  }
  regs_.set_value("GINTSTS", sts);
  update_irq();
}

void UsbOtg::update_irq() {
  context_.set_irq_line(
      variant_.irq,
      (regs_.value("GAHBCFG") & gahbcfg_gint) != 0 && (regs_.value("GINTSTS") & regs_.value("GINTMSK")) != 0, this);
}

std::vector<Figure> UsbOtg::figures() const {
  if (!context_.clock_enabled(variant_.bus_gate)) {
    return {};
  }
  return {
      {"mode", "mode", std::string(host_mode() ? "host" : "device")},
      {"phy", "PHY", std::string(uses_ulpi() ? "ULPI" : "embedded full-speed")},
      {"core_reset", "core reset", std::string(in_core_reset() ? "stuck" : "complete")},
      {"port_power", "port power", (regs_.value("HPRT") & hprt_ppwr) != 0},
      {"global_interrupt_unmasked", "global interrupt unmasked", (regs_.value("GAHBCFG") & gahbcfg_gint) != 0},
  };
}

FaultList UsbOtg::fs_faults() {
  return {{"usb-fs-reset-stuck", "the OTG_FS core never leaves its soft reset: GRSTCTL CSRST stays set"}};
}

FaultList UsbOtg::hs_faults() {
  return {{"usb-hs-reset-stuck", "the OTG_HS core never leaves its soft reset: GRSTCTL CSRST stays set"}};
}

void UsbOtg::inject_fault(std::string_view name) {
  if (name == variant_.reset_stuck_fault) {
    reset_stuck_ = true;
  }
}

std::unique_ptr<Peripheral> make_otg_fs(BoardContext& context) {
  return std::make_unique<UsbOtg>(
      UsbOtgVariant{"OTG_FS", 67, {RccEnableRegister::ahb2enr, 7}, false, 12, "usb-fs-reset-stuck"}, context);
}

std::unique_ptr<Peripheral> make_otg_hs(BoardContext& context) {
  return std::make_unique<UsbOtg>(
      UsbOtgVariant{"OTG_HS", 77, {RccEnableRegister::ahb1enr, 29}, true, 16, "usb-hs-reset-stuck"}, context);
}

}  // namespace vboard
