// LCD-TFT display controller model: the timing generator, the two layers with their shadow registers, the
// interrupt flags, and the picture the panel shows.
//
// Modelled: SSCR, BPCR, AWCR, TWCR, GCR (enable, polarities stored), SRCR (immediate reload at once, vertical
// blanking reload at the next blanking), BCCR, IER/ISR/ICR, LIPCR, CPSR and CDSR computed from virtual time at
// the LCD-TFT kernel clock the RCC model gives (PLLSAI R / DIVR); the layer registers behind shadows, so a
// written value takes effect only at a reload. A read of a shadowed register returns its active value: RM0385
// (LTDC_SRCR) makes every layer register but LxCLUTWR a shadow register, and the shadow registers read back the
// active values, the old one until the reload has been done; so a driver that forgets SRCR reads its write back
// unchanged, as on the chip. The global registers (SSCR, BPCR, AWCR, TWCR, GCR, BCCR, ...) are not shadowed and
// take effect at once. Flags: LIF when the scan
// reaches the LIPCR line, RRIF after a reload, TERRIF when an enabled layer's frame buffer is not memory a bus
// master can read (an AHB error); line and reload on interrupt 88, underrun and transfer error on 89 (the error
// line). Each frame touches the first and last byte of each enabled layer's frame buffer, so an unstarted SDRAM
// shows up as a warning. The picture (render) blends the layers over the background as BFCR says, reading the
// frame buffers without side effects; outside its window, and while disabled, a layer contributes its default
// colour, as the reference manual has it.
// Not modelled: colour keying, CLUT formats (L8, AL44, AL88 render their first byte as grey and are logged as
// unimplemented), FIFO underrun (FUIF never sets: memory always answers in time here), dithering, the sync and
// data-enable pins themselves.
// Decided: the scan position counts pixel clocks from the moment LTDCEN is set; a change of the total width or
// height while running applies from the next position computed, with no attempt to keep the frame phase.

#include "periph/display/ltdc.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t gcr_ltdcen = 1U << 0;
// Both reload requests can be set in one write: IMR is served and cleared at once, while VBR stays
// readable in SRCR until on_blanking_event() serves it.
constexpr uint32_t srcr_imr = 1U << 0;
constexpr uint32_t srcr_vbr = 1U << 1;
constexpr uint32_t isr_lif = 1U << 0;
constexpr uint32_t isr_fuif = 1U << 1;
constexpr uint32_t isr_terrif = 1U << 2;
constexpr uint32_t isr_rrif = 1U << 3;
constexpr int ltdc_irq = 88;
constexpr int ltdc_error_irq = 89;

// Indexes the three tables below and each layer's row of active_, so the enumerators and the table
// entries must keep the same order. The offsets are not contiguous (BFCR at 0x1C is followed by
// CFBAR at 0x28), which is why they are listed and not computed.
enum LayerRegister : size_t { cr, whpcr, wvpcr, ckcr, pfcr, cacr, dccr, bfcr, cfbar, cfblr, cfblnr, clutwr };
constexpr std::array<uint32_t, 12> layer_register_offsets{0x00, 0x04, 0x08, 0x0C, 0x10, 0x14,
                                                          0x18, 0x1C, 0x28, 0x2C, 0x30, 0x40};
constexpr std::array<const char*, 12> layer_register_names{"CR",   "WHPCR", "WVPCR", "CKCR",  "PFCR",   "CACR",
                                                           "DCCR", "BFCR",  "CFBAR", "CFBLR", "CFBLNR", "CLUTWR"};
struct LayerSpec {
  uint32_t reset;
  uint32_t writable;
};
// Reset value and writable mask, in LayerRegister order. CACR resets to full constant alpha, and
// BFCR to factor codes 6 and 7, the pair that render() blends with pixel alpha x constant alpha.
// CLUTWR has no writable bit, so it reads 0.
constexpr std::array<LayerSpec, 12> layer_rows{{{0, 0x13},
                                                {0, 0x0FFF0FFF},
                                                {0, 0x07FF07FF},
                                                {0, 0x00FFFFFF},
                                                {0, 0x7},
                                                {0xFF, 0xFF},
                                                {0, 0xFFFFFFFF},
                                                {0x607, 0x707},
                                                {0, 0xFFFFFFFF},
                                                {0, 0x1FFF1FFF},
                                                {0, 0x7FF},
                                                {0, 0}}};

// Indexed by the three PFCR PF bits, as is format_bytes, so every masked value has an entry. Codes
// 5 and up are the ones render() reports as CLUT formats.
constexpr std::array<const char*, 8> format_names{"ARGB8888", "RGB888", "RGB565", "ARGB1555",
                                                  "ARGB4444", "L8",     "AL44",   "AL88"};
constexpr std::array<uint32_t, 8> format_bytes{4, 3, 2, 2, 2, 1, 1, 2};

// `layer` counts from 0 but the register names count from 1: layer 0 with pfcr gives "L1PFCR". The
// register table, the field names and reload_shadows() must agree on these strings, since
// registers are looked up by name.
std::string layer_name(int layer, size_t reg) {
  return "L" + std::to_string(layer + 1) + layer_register_names[reg];
}

// The horizontal half of a timing or window register: 12 bits from bit 16.
uint32_t high(uint32_t value) {
  return (value >> 16) & 0xFFFU;
}
// The vertical half: 11 bits from bit 0. For a vertical field that lies in the upper half, as in
// WVPCR, callers shift the value down by 16 first.
uint32_t low(uint32_t value) {
  return value & 0x7FFU;
}

// Expands a pixel of `format` to ARGB8888.
uint32_t to_argb(uint32_t format, uint32_t raw) {
  // Scales a channel of `bits` bits to 0-255, rounding to nearest by adding half the divisor. Five
  // bits holding 16 give (16 * 255 + 15) / 31 = 132, and the largest value, 31, gives exactly 255;
  // a plain left shift would stop at 248.
  auto expand = [](uint32_t value, int bits) {
    return (value * 255U + ((1U << bits) - 1U) / 2U) / ((1U << bits) - 1U);
  };
  switch (format) {
    case 0:
      return raw;
    case 1:
      return 0xFF000000U | (raw & 0xFFFFFFU);
    case 2:
      return 0xFF000000U | (expand((raw >> 11) & 0x1F, 5) << 16) | (expand((raw >> 5) & 0x3F, 6) << 8) |
             expand(raw & 0x1F, 5);
    // The single alpha bit becomes either 0 or 255, with nothing in between.
    case 3:
      return ((raw & 0x8000U) != 0 ? 0xFF000000U : 0U) | (expand((raw >> 10) & 0x1F, 5) << 16) |
             (expand((raw >> 5) & 0x1F, 5) << 8) | expand(raw & 0x1F, 5);
    case 4:
      return (expand((raw >> 12) & 0xF, 4) << 24) | (expand((raw >> 8) & 0xF, 4) << 16) |
             (expand((raw >> 4) & 0xF, 4) << 8) | expand(raw & 0xF, 4);
    // Codes 5 to 7. Only the lowest byte counts, so for the two-byte AL88 the second byte is read
    // but ignored, and the result is opaque.
    default: {
      const uint32_t grey = raw & 0xFFU;
      return 0xFF000000U | (grey << 16) | (grey << 8) | grey;
    }
  }
}

}  // namespace

// The layers' register banks lie 0x80 apart, the first at 0x84: CFBAR of layer index 1 is at 0x84
// + 0x80 + 0x28 = 0x12C.
uint32_t Ltdc::layer_offset(int layer, size_t reg) {
  return 0x84U + 0x80U * static_cast<uint32_t>(layer) + layer_register_offsets[reg];
}

namespace {

// RM0385 field names of the registers.
const FieldNames& ltdc_fields() {
  static const FieldNames names{
      {"SSCR", {{"VSH", 0, 11}, {"HSW", 16, 12}}},
      {"BPCR", {{"AVBP", 0, 11}, {"AHBP", 16, 12}}},
      {"AWCR", {{"AAH", 0, 11}, {"AAW", 16, 12}}},
      {"TWCR", {{"TOTALH", 0, 11}, {"TOTALW", 16, 12}}},
      {"GCR",
       {{"LTDCEN", 0},
        {"DBW", 4, 3},
        {"DGW", 8, 3},
        {"DRW", 12, 3},
        {"DEN", 16},
        {"PCPOL", 28},
        {"DEPOL", 29},
        {"VSPOL", 30},
        {"HSPOL", 31}}},
      {"SRCR", {{"IMR", 0}, {"VBR", 1}}},
      {"BCCR", {{"BCBLUE", 0, 8}, {"BCGREEN", 8, 8}, {"BCRED", 16, 8}}},
      {"IER", {{"LIE", 0}, {"FUIE", 1}, {"TERRIE", 2}, {"RRIE", 3}}},
      {"ISR", {{"LIF", 0}, {"FUIF", 1}, {"TERRIF", 2}, {"RRIF", 3}}},
      {"ICR", {{"CLIF", 0}, {"CFUIF", 1}, {"CTERRIF", 2}, {"CRRIF", 3}}},
      {"LIPCR", {{"LIPOS", 0, 11}}},
      {"CPSR", {{"CYPOS", 0, 16}, {"CXPOS", 16, 16}}},
      {"CDSR", {{"VDES", 0}, {"HDES", 1}, {"VSYNCS", 2}, {"HSYNCS", 3}}},
  };
  // The layer registers, L1CR to L2CLUTWR.
  static const FieldNames all = [] {
    // Written once without a prefix, then added for "L1" and "L2" below, so the two layers cannot
    // differ in their fields. The resulting names must match what layer_name() builds.
    static const FieldNames layer{
        {"CR", {{"LEN", 0}, {"COLKEN", 1}, {"CLUTEN", 4}}},
        {"WHPCR", {{"WHSTPOS", 0, 12}, {"WHSPPOS", 16, 12}}},
        {"WVPCR", {{"WVSTPOS", 0, 11}, {"WVSPPOS", 16, 11}}},
        {"CKCR", {{"CKBLUE", 0, 8}, {"CKGREEN", 8, 8}, {"CKRED", 16, 8}}},
        {"PFCR", {{"PF", 0, 3}}},
        {"CACR", {{"CONSTA", 0, 8}}},
        {"DCCR", {{"DCBLUE", 0, 8}, {"DCGREEN", 8, 8}, {"DCRED", 16, 8}, {"DCALPHA", 24, 8}}},
        {"BFCR", {{"BF2", 0, 3}, {"BF1", 8, 3}}},
        {"CFBAR", {{"CFBADD", 0, 32}}},
        {"CFBLR", {{"CFBLL", 0, 13}, {"CFBP", 16, 13}}},
        {"CFBLNR", {{"CFBLNBR", 0, 11}}},
        {"CLUTWR", {{"BLUE", 0, 8}, {"GREEN", 8, 8}, {"RED", 16, 8}, {"CLUTADD", 24, 8}}},
    };
    FieldNames out = names;
    for (const char* prefix : {"L1", "L2"}) {
      for (const auto& [name, fields] : layer) {
        out.emplace_back(prefix + name, fields);
      }
    }
    return out;
  }();
  return all;
}

}  // namespace

// Runs while the base class is still being constructed, so the handlers may only capture `self`
// here; using its members has to wait until a register is accessed.
std::vector<RegisterRow> Ltdc::register_table(Ltdc* self) {
  // Only a change of LTDCEN restarts the scan. Writing the polarity bits or DEN while running
  // leaves the position and the pending events alone.
  auto on_gcr = [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
    if (((old_value ^ new_value) & gcr_ltdcen) != 0) {
      self->on_enable_change();
    }
  };
  // AWCR, TWCR and LIPCR determine when the line and blanking events fall due, so a write to one
  // of them must recompute both; otherwise the old times would stay in the queue.
  auto reschedule = [self](RegisterBlock&, uint32_t, uint32_t) { self->schedule(); };
  // In GCR the writable mask leaves out DBW, DGW and DRW, which therefore keep reading 2 each from
  // the reset value 0x2220.
  std::vector<RegisterRow> table{
      {.name = "SSCR", .offset = 0x08, .writable = 0x0FFF07FF},
      {.name = "BPCR", .offset = 0x0C, .writable = 0x0FFF07FF},
      {.name = "AWCR", .offset = 0x10, .writable = 0x0FFF07FF, .post_write = reschedule},
      {.name = "TWCR", .offset = 0x14, .writable = 0x0FFF07FF, .post_write = reschedule},
      {.name = "GCR", .offset = 0x18, .reset = 0x00002220, .writable = 0xF0010001, .post_write = on_gcr},
      {.name = "SRCR",
       .offset = 0x24,
       .writable = 0x3,
       .post_write =
           [self](RegisterBlock& block, uint32_t, uint32_t value) {
             if ((value & srcr_imr) != 0) {
               self->reload_shadows(true);
               // Only IMR is dropped. If VBR was set in the same write it remains, and a second
               // reload follows at the blanking event.
               block.set_value("SRCR", value & ~srcr_imr);
             }
           }},
      {.name = "BCCR", .offset = 0x2C, .writable = 0x00FFFFFF},
      {.name = "IER", .offset = 0x34, .writable = 0xF},
      {.name = "ISR", .offset = 0x38, .writable = 0},
      {.name = "ICR",
       .offset = 0x3C,
       .writable = 0,
       .pre_write =
           [](RegisterBlock& block, uint32_t value, uint32_t) {
             // Writing 1 clears the matching flag in ISR, and writing 0 leaves it. Returning 0
             // keeps ICR itself empty; ISR takes no direct writes, so this is the way software
             // clears a flag.
             block.set_value("ISR", block.value("ISR") & ~(value & 0xFU));
             return 0U;
           }},
      {.name = "LIPCR", .offset = 0x40, .writable = 0x7FF, .post_write = reschedule},
      {.name = "CPSR",
       .offset = 0x44,
       .writable = 0,
       .read_value =
           [self](const RegisterBlock&, uint32_t) {
             uint32_t x = 0;
             uint32_t y = 0;
             self->position(x, y);
             return (x << 16) | y;
           }},
      {.name = "CDSR",
       .offset = 0x48,
       .reset = 0xF,
       .writable = 0,
       .read_value =
           [self](const RegisterBlock& block, uint32_t stored) {
             // With the scan stopped there is no position to judge, so the stored value, the reset
             // value 0xF, is returned.
             if (!self->running()) {
               return stored;
             }
             uint32_t x = 0;
             uint32_t y = 0;
             self->position(x, y);
             const uint32_t sscr = block.value("SSCR");
             const uint32_t bpcr = block.value("BPCR");
             const uint32_t awcr = block.value("AWCR");
             const bool vde = y > low(bpcr) && y <= low(awcr);
             const bool hde = x > high(bpcr) && x <= high(awcr);
             return (vde ? 1U : 0U) | (hde ? 2U : 0U) | (y <= low(sscr) ? 4U : 0U) | (x <= high(sscr) ? 8U : 0U);
           }},
  };
  for (int layer = 0; layer < 2; ++layer) {
    for (size_t reg = 0; reg < layer_registers; ++reg) {
      RegisterRow layer_row{.name = layer_name(layer, reg),
                            .offset = layer_offset(layer, reg),
                            .reset = layer_rows[reg].reset,
                            .writable = layer_rows[reg].writable};
      // CLUTWR is the one layer register without a shadow read: the write is reported and 0 is
      // stored in its place.
      if (reg == clutwr) {
        layer_row.pre_write = [self](RegisterBlock&, uint32_t, uint32_t) {
          self->context_.log.unimplemented("LTDC: colour look-up table (CLUTWR) writes are not stored");
          return 0U;
        };
      } else {
        // The write still lands in the register block, where reload_shadows() picks it up. Reads
        // go to active_ instead, so the two differ between a write and the next reload.
        layer_row.read_value = [self, layer, reg](const RegisterBlock&, uint32_t) { return self->active(layer, reg); };
      }
      table.push_back(std::move(layer_row));
    }
  }
  return table;
}

Ltdc::Ltdc(BoardContext& context)
    : RegisterPeripheral("LTDC", with_fields(register_table(this), ltdc_fields()), context.log), context_(context) {
  // Fills active_ with the reset values, so that reads of the layer registers are right before the
  // first reload. Passing false keeps this from setting RRIF or touching the bus.
  reload_shadows(false);
  // The listener captures `this`, and ClockDomain has no way to unsubscribe, so this object must
  // live for as long as the domain may call changed().
  context_.clocks.subscribe([this] { on_clock_change(); });
}

void Ltdc::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  // Must follow the base reset: it copies the registers, which by now hold their reset values,
  // into active_.
  reload_shadows(false);
  // A rate of 0 makes running() false. The real rate is picked up when LTDCEN is next set or when
  // the clock tree next reports a change.
  clock_.anchor(context_.now(), 0);
  clocks_before_anchor_ = 0;
  line_event_ = 0;  // the board clears its event queue with every reset
  blanking_event_ = 0;
}

// Line and reload share one interrupt line, underrun and transfer error the other. The levels
// follow ISR and IER as they stand, so code that sets a flag from an event must call this
// afterwards.
void Ltdc::update_irq() {
  const uint32_t pending = regs_.value("ISR") & regs_.value("IER");
  context_.set_irq_line(ltdc_irq, (pending & (isr_lif | isr_rrif)) != 0, this);
  context_.set_irq_line(ltdc_error_irq, (pending & (isr_fuif | isr_terrif)) != 0, this);
}

// Enabling the controller is not enough: while the kernel clock is 0 the position stays at 0,0 and
// no event is scheduled. A later clock change starts the scan through on_clock_change().
bool Ltdc::running() const {
  return (regs_.value("GCR") & gcr_ltdcen) != 0 && clock_.hz() != 0 && frame_clocks() != 0;
}

// TWCR holds totals minus one, so the product is at least 1 even for an all-zero register and can
// be divided by. TOTALW 799 and TOTALH 524 give 800 * 525 = 420000 clocks.
uint64_t Ltdc::frame_clocks() const {
  const uint32_t twcr = regs_.value("TWCR");
  return static_cast<uint64_t>(high(twcr) + 1) * (low(twcr) + 1);
}

// Pixel clocks since LTDCEN last changed: those gathered at earlier rates plus those at the
// present rate since the anchor.
uint64_t Ltdc::clocks_now() const {
  return clocks_before_anchor_ + clock_.cycles_at(context_.now());
}

void Ltdc::position(uint32_t& x, uint32_t& y) const {
  x = 0;
  y = 0;
  if (!running()) {
    return;
  }
  const uint64_t width = high(regs_.value("TWCR")) + 1;
  const uint64_t in_frame = clocks_now() % frame_clocks();
  x = static_cast<uint32_t>(in_frame % width);
  y = static_cast<uint32_t>(in_frame / width);
}

// Copies both layers' written registers into active_, the values that scanning, rendering and
// register reads use. With `flag` it also raises RRIF and fetches; the interrupt line is not
// updated here.
void Ltdc::reload_shadows(bool flag) {
  for (int layer = 0; layer < 2; ++layer) {
    for (size_t reg = 0; reg < layer_registers; ++reg) {
      active_[static_cast<size_t>(layer)][reg] = regs_.value(layer_name(layer, reg));
    }
  }
  if (flag) {
    regs_.set_value("ISR", regs_.value("ISR") | isr_rrif);
    fetch_layers();  // a layer fetches from the moment it is enabled
  }
}

void Ltdc::on_enable_change() {
  clocks_before_anchor_ = 0;
  clock_.anchor(context_.now(),
                context_.clocks.tree.kernel_hz.count("LTDC") != 0 ? context_.clocks.tree.kernel_hz.at("LTDC") : 0);
  schedule();
}

void Ltdc::on_clock_change() {
  const auto found = context_.clocks.tree.kernel_hz.find("LTDC");
  const uint64_t hz = found == context_.clocks.tree.kernel_hz.end() ? 0 : found->second;
  // The domain notifies its listeners of any change, not just of this clock. With an unchanged
  // rate, the anchor and the events remain valid.
  if (hz == clock_.hz()) {
    return;
  }
  // Bank the clocks counted at the old rate before anchoring at the new one. In the other order
  // they would be lost and the scan would jump back.
  clocks_before_anchor_ += clock_.cycles_at(context_.now());
  clock_.anchor(context_.now(), hz);
  schedule();
}

// Replaces both pending events with ones computed from the current registers and clock. Call it
// after anything that moves the position or changes the rate; when the scan is not running it only
// cancels.
void Ltdc::schedule() {
  for (EventQueue::Id* id : {&line_event_, &blanking_event_}) {
    if (*id != 0) {
      context_.events.cancel(*id);
      *id = 0;
    }
  }
  if (!running()) {
    return;
  }
  const uint64_t width = high(regs_.value("TWCR")) + 1;
  const uint64_t height = low(regs_.value("TWCR")) + 1;
  const uint64_t frame = frame_clocks();
  const uint64_t now = clocks_now();
  auto next = [&](uint64_t line) {
    uint64_t target = (now / frame) * frame + (line % height) * width;
    // Equality counts as past: on_line_event() calls schedule() at the very clock of its line, and
    // without this the same event would be due again at once.
    if (target <= now) {
      target += frame;
    }
    // clock_ counts from its anchor, so the clocks before it are taken off. The difference cannot
    // go below zero, because the target is later than `now`, which already includes them.
    return clock_.time_of(target - clocks_before_anchor_);
  };
  line_event_ = context_.schedule(next(low(regs_.value("LIPCR"))), *this, line_kind);
  blanking_event_ = context_.schedule(next(low(regs_.value("AWCR")) + 1), *this, blanking_kind);
}

void Ltdc::on_event(uint32_t kind, uint64_t argument) {
  if (kind == line_kind) {
    // The id is cleared before the handler runs, because the handler calls schedule(), which would
    // otherwise try to cancel an event that has already been delivered. The same holds for the
    // blanking event.
    line_event_ = 0;
    on_line_event();
  } else if (kind == blanking_kind) {
    blanking_event_ = 0;
    on_blanking_event();
  } else {
    RegisterPeripheral::on_event(kind, argument);
  }
}

// load_state() must read these in the same order. The event ids are stored as plain numbers and
// nothing is rescheduled on loading, so they are only meaningful alongside an event queue restored
// with the same ids.
void Ltdc::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  clock_.save_state(out);
  out.u64(clocks_before_anchor_);
  for (const auto& layer : active_) {
    out.values(layer);
  }
  out.u64(line_event_);
  out.u64(blanking_event_);
}

void Ltdc::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  clock_.load_state(in);
  clocks_before_anchor_ = in.u64();
  for (auto& layer : active_) {
    in.values_into(layer);
  }
  line_event_ = in.u64();
  blanking_event_ = in.u64();
}

void Ltdc::on_line_event() {
  regs_.set_value("ISR", regs_.value("ISR") | isr_lif);
  schedule();
  update_irq();
}

void Ltdc::fetch_layers() {
  if (!running()) {
    return;
  }
  // A frame fetches each enabled layer's buffer: its first and last byte stand for it.
  for (int layer = 0; layer < 2; ++layer) {
    if ((active(layer, cr) & 1U) == 0) {
      continue;
    }
    const uint32_t pitch = high(active(layer, cfblr)) & 0x1FFFU;
    const uint32_t cfbll = active(layer, cfblr) & 0x1FFFU;
    // CFBLL holds the line length in bytes plus 3; smaller values count as an empty line and do
    // not wrap below zero.
    const uint32_t length = cfbll > 3 ? cfbll - 3U : 0;
    const uint32_t lines = active(layer, cfblnr);
    const uint32_t first = active(layer, cfbar);
    // The last line's start plus its last byte. For 272 lines of 1920 bytes with an equal pitch
    // this is first + 271 * 1920 + 1919 = first + 522239. Zero lines or a zero length add nothing,
    // so the first byte is then simply read twice.
    const uint32_t last = first + (lines == 0 ? 0 : (lines - 1) * pitch) + (length == 0 ? 0 : length - 1);
    const std::string master = "LTDC layer " + std::to_string(layer + 1);
    uint32_t value = 0;
    // The value read is discarded; only whether memory answers matters. If the first byte fails,
    // the last is not tried.
    if (!context_.master_read(master, first, 1, value) || !context_.master_read(master, last, 1, value)) {
      regs_.set_value("ISR", regs_.value("ISR") | isr_terrif);
    }
  }
}

void Ltdc::on_blanking_event() {
  // The reload comes before the fetch, so the frame buffer address checked below is the newly
  // written one. VBR is cleared once its reload is done, which lets a driver poll it.
  if ((regs_.value("SRCR") & srcr_vbr) != 0) {
    reload_shadows(true);
    regs_.set_value("SRCR", regs_.value("SRCR") & ~srcr_vbr);
  }
  fetch_layers();
  schedule();
  update_irq();
}

// Turns the raw registers into panel geometry for figures() and render(). Global registers are
// taken as written, layer registers as active, so a layer change awaiting its reload does not show
// here.
LtdcFigures Ltdc::scan() const {
  LtdcFigures figures;
  const uint32_t bpcr = regs_.value("BPCR");
  const uint32_t awcr = regs_.value("AWCR");
  const uint32_t twcr = regs_.value("TWCR");
  figures.enabled = (regs_.value("GCR") & gcr_ltdcen) != 0;
  figures.pixel_clock_hz = clock_.hz();
  figures.total_width = high(twcr) + 1;
  figures.total_height = low(twcr) + 1;
  figures.active_x0 = high(bpcr) + 1;
  figures.active_y0 = low(bpcr) + 1;
  // An active end at or before the back porch gives an empty area; the unsigned subtraction would
  // otherwise wrap to a huge size that render() would try to allocate.
  figures.active_width = high(awcr) > high(bpcr) ? high(awcr) - high(bpcr) : 0;
  figures.active_height = low(awcr) > low(bpcr) ? low(awcr) - low(bpcr) : 0;
  figures.frames_per_second = figures.pixel_clock_hz == 0
                                  ? 0.0
                                  : static_cast<double>(figures.pixel_clock_hz) / static_cast<double>(frame_clocks());
  if (running()) {
    const uint64_t blanking = static_cast<uint64_t>(low(awcr) + 1) * figures.total_width;
    const uint64_t clocks = clocks_now();
    // Counts how many times the scan has reached the start of blanking, worked out from the clock
    // count with the present timing. With 800 x 525 clocks and AAH 514, blanking starts at 515 *
    // 800 = 412000, so at clock 900000 the result is 488000 / 420000 + 1 = 2.
    figures.frames_scanned = clocks >= blanking ? (clocks - blanking) / frame_clocks() + 1 : 0;
  }
  figures.background = regs_.value("BCCR");
  for (int layer = 0; layer < 2; ++layer) {
    LtdcLayerFigures row;
    row.number = layer + 1;
    row.enabled = (active(layer, cr) & 1U) != 0;
    row.x_start = active(layer, whpcr) & 0xFFFU;
    row.x_stop = high(active(layer, whpcr));
    row.y_start = low(active(layer, wvpcr));
    row.y_stop = low(active(layer, wvpcr) >> 16);
    row.format = format_names[active(layer, pfcr) & 7U];
    row.constant_alpha = active(layer, cacr) & 0xFFU;
    const uint32_t bf1 = (active(layer, bfcr) >> 8) & 7U;
    const uint32_t bf2 = active(layer, bfcr) & 7U;
    row.blending = std::string(bf1 == 6   ? "pixel alpha x constant alpha"
                               : bf1 == 4 ? "constant alpha"
                                          : "reserved") +
                   " / " +
                   (bf2 == 7   ? "1 - pixel alpha x constant alpha"
                    : bf2 == 5 ? "1 - constant alpha"
                               : "reserved");
    row.frame_buffer = active(layer, cfbar);
    row.pitch_bytes = high(active(layer, cfblr)) & 0x1FFFU;
    row.line_bytes = (active(layer, cfblr) & 0x1FFFU) >= 3 ? (active(layer, cfblr) & 0x1FFFU) - 3U : 0;
    row.lines = active(layer, cfblnr);
    row.default_colour = active(layer, dccr);
    figures.layers.push_back(row);
  }
  return figures;
}

std::vector<Figure> Ltdc::figures() const {
  const LtdcFigures panel = scan();
  // A disabled controller reports nothing, and below a disabled layer is left out.
  if (!panel.enabled) {
    return {};
  }
  std::vector<Figure> out{
      {"pixel_clock_hz", "pixel clock", static_cast<int64_t>(panel.pixel_clock_hz), "Hz"},
      {"total_width", "clocks per line", static_cast<int64_t>(panel.total_width)},
      {"total_height", "lines per frame", static_cast<int64_t>(panel.total_height)},
      {"active_width", "active width", static_cast<int64_t>(panel.active_width), "pixels"},
      {"active_height", "active height", static_cast<int64_t>(panel.active_height), "lines"},
      {"frames_per_second", "refresh rate", panel.frames_per_second, "frames/s"},
      {"frames_scanned", "frames scanned", static_cast<int64_t>(panel.frames_scanned)},
      {"background", "background", hex32(panel.background)},
  };
  for (const auto& layer : panel.layers) {
    if (!layer.enabled) {
      continue;
    }
    const std::string key = "layer" + std::to_string(layer.number) + "_";
    const std::string label = "layer " + std::to_string(layer.number) + " ";
    out.push_back({key + "window", label + "window",
                   "columns " + std::to_string(layer.x_start) + "-" + std::to_string(layer.x_stop) + ", lines " +
                       std::to_string(layer.y_start) + "-" + std::to_string(layer.y_stop)});
    out.push_back({key + "format", label + "format", layer.format});
    out.push_back({key + "constant_alpha", label + "constant alpha", static_cast<int64_t>(layer.constant_alpha)});
    out.push_back({key + "blending", label + "blending", layer.blending});
    out.push_back({key + "frame_buffer", label + "frame buffer", hex32(layer.frame_buffer)});
    out.push_back({key + "pitch", label + "pitch", static_cast<int64_t>(layer.pitch_bytes), "bytes"});
    out.push_back({key + "lines", label + "lines", static_cast<int64_t>(layer.lines)});
  }
  return out;
}

// The layer's ARGB8888 colour at a scan position. x and y count from the start of the frame, sync
// and back porch included, as the window registers do. `from_memory` tells the caller whether the
// colour came from the frame buffer or is the default colour.
uint32_t Ltdc::pixel_at(int layer, uint32_t x, uint32_t y, bool& from_memory) const {
  from_memory = false;
  const bool enabled = (active(layer, cr) & 1U) != 0;
  const uint32_t x0 = active(layer, whpcr) & 0xFFFU;
  const uint32_t x1 = high(active(layer, whpcr));
  const uint32_t y0 = low(active(layer, wvpcr));
  const uint32_t y1 = low(active(layer, wvpcr) >> 16);
  const uint32_t format = active(layer, pfcr) & 7U;
  // Wraps to a large number above the window, but the y < y0 test below rejects that case before
  // `line` is used.
  const uint32_t line = y - y0;
  if (!enabled || x < x0 || x > x1 || y < y0 || y > y1 || line >= active(layer, cfblnr)) {
    return active(layer, dccr);
  }
  const uint32_t pitch = high(active(layer, cfblr)) & 0x1FFFU;
  const uint32_t address = active(layer, cfbar) + line * pitch + (x - x0) * format_bytes[format];
  uint32_t raw = 0;
  for (uint32_t byte = 0; byte < format_bytes[format]; ++byte) {
    // Peeking leaves the bus and its error flags alone. The bytes are joined lowest address first,
    // and one that memory does not supply counts as 0, so rendering never fails on a bad address.
    const auto value = context_.memory_peek(address + byte);
    raw |= static_cast<uint32_t>(value.value_or(0)) << (8U * byte);
  }
  from_memory = true;
  return to_argb(format, raw);
}

// Gives one 0x00RRGGBB value per active pixel, row by row; the vector is empty if the active area
// is.
std::vector<uint32_t> Ltdc::render() const {
  const LtdcFigures shape = scan();
  std::vector<uint32_t> picture(static_cast<size_t>(shape.active_width) * shape.active_height);
  bool clut_seen = false;
  for (uint32_t row = 0; row < shape.active_height; ++row) {
    for (uint32_t column = 0; column < shape.active_width; ++column) {
      const uint32_t x = shape.active_x0 + column;
      const uint32_t y = shape.active_y0 + row;
      const uint32_t background = shape.background;
      double colour[3] = {static_cast<double>((background >> 16) & 0xFF), static_cast<double>((background >> 8) & 0xFF),
                          static_cast<double>(background & 0xFF)};
      // The order matters: layer 1 is blended over the background, then layer 2 over that result.
      for (int layer = 0; layer < 2; ++layer) {
        bool from_memory = false;
        const uint32_t argb = pixel_at(layer, x, y, from_memory);
        // Pixels showing the default colour do not count, so a CLUT layer is reported only if its
        // buffer is actually drawn. The message is logged once per picture, not per pixel.
        clut_seen = clut_seen || (from_memory && (active(layer, pfcr) & 7U) >= 5);
        const double constant = static_cast<double>(active(layer, cacr) & 0xFFU) / 255.0;
        const double pixel = static_cast<double>(argb >> 24) / 255.0;
        const uint32_t bf1 = (active(layer, bfcr) >> 8) & 7U;
        const uint32_t bf2 = active(layer, bfcr) & 7U;
        // Any BF1 code other than 6, and any BF2 code other than 7, is blended by constant alpha
        // alone.
        const double f1 = bf1 == 6 ? pixel * constant : constant;
        const double f2 = bf2 == 7 ? 1.0 - pixel * constant : 1.0 - constant;
        for (int channel = 0; channel < 3; ++channel) {
          const double value = static_cast<double>((argb >> (16 - 8 * channel)) & 0xFFU);
          // The two factors need not add up to 1. With BF1 4, BF2 7, full constant alpha and a
          // pixel alpha of 0, both are 1, so white over white would come to 510 without the clamp.
          colour[channel] = std::clamp(f1 * value + f2 * colour[channel], 0.0, 255.0);
        }
      }
      uint32_t rgb = 0;
      for (double channel : colour) {
        // Adding 0.5 rounds to nearest. The clamp above keeps the sum at 255.5 or less, so a
        // channel cannot spill into its neighbour.
        rgb = (rgb << 8) | static_cast<uint32_t>(channel + 0.5);
      }
      picture[static_cast<size_t>(row) * shape.active_width + column] = rgb;
    }
  }
  if (clut_seen) {
    context_.log.unimplemented("LTDC: CLUT pixel formats render their first byte as grey");
  }
  return picture;
}

std::unique_ptr<Peripheral> make_ltdc(BoardContext& context) {
  return std::make_unique<Ltdc>(context);
}

}  // namespace vboard
