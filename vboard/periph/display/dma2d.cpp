// DMA2D model: the registers and the transfers a user starts from the debugger.
//
// Modelled: CR (START, ABORT, the interrupt enables, MODE), ISR/IFCR, the foreground and background memory
// addresses, offsets, pixel format registers and colours, OPFCCR, OCOLR, OMAR, OOR, NLR, LWR, AMTCR. Transfers:
// memory-to-memory (MODE 00) with an ARGB8888 foreground and register-to-memory (MODE 11) with ARGB8888 output,
// NLR PL pixels by NL lines with the input and output line offsets. A transfer takes one AHB (HCLK) cycle per
// pixel, an approximation of the engine's two accesses per pixel at 32 bits; its data is moved and TCIF set
// when that time has passed, then START clears. TWIF is set at the end of a transfer that reaches the LWR
// line. A read or write no memory answers (a peripheral address, flash as a destination, beyond the SDRAM)
// stops the transfer with TEIF. ABORT drops a running transfer without TCIF. Interrupt 90 is each flag with
// its enable bit.
// While a transfer runs (from START until it ends or is aborted) the registers that describe it are read-only,
// as RM0385 says of each ("can only be written when data transfers are disabled; once the transfer has
// started, they are read-only"): FGMAR, FGOR, BGMAR, BGOR, FGPFCCR, FGCOLR, BGPFCCR, BGCOLR, OPFCCR, OCOLR,
// OMAR, OOR, NLR, LWR, AMTCR and CR MODE. A write to them then is ignored and logged as a guest error; CR's
// other bits (the interrupt enables, ABORT) still take writes.
// Decided: FGCMAR and BGCMAR, which the manual locks while a CLUT transfer runs, are locked during a data
// transfer as well (a CLUT is loaded as part of an indirect-colour transfer), and so are the CLUT fields of the
// PFC registers: the stricter side, where a driver changing them mid-transfer shows.
// Not modelled: pixel format conversion and blending (MODE 01 and 10), other colour modes, CLUTs and their
// loading (CLUT access error, CTCIF), suspend, the configuration-error checks (CEIF): a transfer the model
// cannot do is logged as unimplemented and ends at once, without moving data and without TCIF.

#include "periph/display/dma2d.hpp"

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr_start = 1U << 0;
constexpr uint32_t cr_abort = 1U << 2;
constexpr uint32_t cr_mode = 3U << 16;
constexpr uint32_t isr_teif = 1U << 0;
constexpr uint32_t isr_tcif = 1U << 1;
constexpr uint32_t isr_twif = 1U << 2;
constexpr uint32_t mode_m2m = 0;
constexpr uint32_t mode_r2m = 3;
constexpr uint32_t argb8888 = 0;
constexpr int dma2d_irq = 90;

}  // namespace

uint32_t Dma2d::guard_transfer(RegisterBlock& block, const char* reg, uint32_t value, uint32_t locked) const {
  const uint32_t stored = block.value(reg);
  if (!transferring() || (locked != 0xFFFFFFFFU && ((value ^ stored) & locked) == 0)) {
    return value;
  }
  context_.log.guest_error(std::string("DMA2D.") + reg + ": write of " + hex32(value) +
                           " while a transfer runs (ignored: read-only from CR START until the transfer ends)");
  return (value & ~locked) | (stored & locked);
}

bool Dma2d::transferring() const {
  return (regs_.value("CR") & cr_start) != 0;
}

namespace {

// RM0385 field names of the registers.
const FieldNames& dma2d_fields() {
  static const FieldNames names{
      {"CR",
       {{"START", 0},
        {"SUSP", 1},
        {"ABORT", 2},
        {"TEIE", 8},
        {"TCIE", 9},
        {"TWIE", 10},
        {"CAEIE", 11},
        {"CTCIE", 12},
        {"CEIE", 13},
        {"MODE", 16, 2}}},
      {"ISR", {{"TEIF", 0}, {"TCIF", 1}, {"TWIF", 2}, {"CAEIF", 3}, {"CTCIF", 4}, {"CEIF", 5}}},
      {"IFCR", {{"CTEIF", 0}, {"CTCIF", 1}, {"CTWIF", 2}, {"CAECIF", 3}, {"CCTCIF", 4}, {"CCEIF", 5}}},
      {"FGMAR", {{"MA", 0, 32}}},
      {"FGOR", {{"LO", 0, 14}}},
      {"BGMAR", {{"MA", 0, 32}}},
      {"BGOR", {{"LO", 0, 14}}},
      {"FGPFCCR", {{"CM", 0, 4}, {"CCM", 4}, {"START", 5}, {"CS", 8, 8}, {"AM", 16, 2}, {"ALPHA", 24, 8}}},
      {"FGCOLR", {{"BLUE", 0, 8}, {"GREEN", 8, 8}, {"RED", 16, 8}}},
      {"BGPFCCR", {{"CM", 0, 4}, {"CCM", 4}, {"START", 5}, {"CS", 8, 8}, {"AM", 16, 2}, {"ALPHA", 24, 8}}},
      {"BGCOLR", {{"BLUE", 0, 8}, {"GREEN", 8, 8}, {"RED", 16, 8}}},
      {"FGCMAR", {{"MA", 0, 32}}},
      {"BGCMAR", {{"MA", 0, 32}}},
      {"OPFCCR", {{"CM", 0, 3}}},
      {"OCOLR", {{"BLUE", 0, 8}, {"GREEN", 8, 8}, {"RED", 16, 8}, {"ALPHA", 24, 8}}},
      {"OMAR", {{"MA", 0, 32}}},
      {"OOR", {{"LO", 0, 14}}},
      {"NLR", {{"NL", 0, 16}, {"PL", 16, 14}}},
      {"LWR", {{"LW", 0, 16}}},
      {"AMTCR", {{"EN", 0}, {"DT", 8, 8}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Dma2d::register_table(Dma2d* self) {
  const auto locked = [self](const char* reg) {
    return [self, reg](RegisterBlock& block, uint32_t value, uint32_t) {
      return self->guard_transfer(block, reg, value, 0xFFFFFFFFU);
    };
  };
  return {
      {.name = "CR",
       .offset = 0x00,
       .writable = 0x00033F07,
       .pre_write = [self](RegisterBlock& block, uint32_t value,
                           uint32_t lanes) { return self->guard_transfer(block, "CR", value, cr_mode & lanes); },
       .post_write =
           [self](RegisterBlock& block, uint32_t old_value, uint32_t value) {
             if ((value & cr_abort) != 0) {
               if (self->done_event_ != 0) {
                 self->context_.events.cancel(self->done_event_);
                 self->done_event_ = 0;
               }
               block.set_value("CR", value & ~(cr_abort | cr_start));
               return;
             }
             if ((value & cr_start) != 0 && (old_value & cr_start) == 0) {
               self->start();
             }
           }},
      {.name = "ISR", .offset = 0x04, .writable = 0},
      {.name = "IFCR",
       .offset = 0x08,
       .writable = 0,
       .pre_write =
           [](RegisterBlock& block, uint32_t value, uint32_t) {
             block.set_value("ISR", block.value("ISR") & ~(value & 0x3FU));
             return 0U;
           }},
      {.name = "FGMAR", .offset = 0x0C, .pre_write = locked("FGMAR")},
      {.name = "FGOR", .offset = 0x10, .writable = 0x3FFF, .pre_write = locked("FGOR")},
      {.name = "BGMAR", .offset = 0x14, .pre_write = locked("BGMAR")},
      {.name = "BGOR", .offset = 0x18, .writable = 0x3FFF, .pre_write = locked("BGOR")},
      {.name = "FGPFCCR", .offset = 0x1C, .writable = 0xFF03FF3F, .pre_write = locked("FGPFCCR")},
      {.name = "FGCOLR", .offset = 0x20, .writable = 0x00FFFFFF, .pre_write = locked("FGCOLR")},
      {.name = "BGPFCCR", .offset = 0x24, .writable = 0xFF03FF3F, .pre_write = locked("BGPFCCR")},
      {.name = "BGCOLR", .offset = 0x28, .writable = 0x00FFFFFF, .pre_write = locked("BGCOLR")},
      {.name = "FGCMAR", .offset = 0x2C, .pre_write = locked("FGCMAR")},
      {.name = "BGCMAR", .offset = 0x30, .pre_write = locked("BGCMAR")},
      {.name = "OPFCCR", .offset = 0x34, .writable = 0x7, .pre_write = locked("OPFCCR")},
      {.name = "OCOLR", .offset = 0x38, .pre_write = locked("OCOLR")},
      {.name = "OMAR", .offset = 0x3C, .pre_write = locked("OMAR")},
      {.name = "OOR", .offset = 0x40, .writable = 0x3FFF, .pre_write = locked("OOR")},
      {.name = "NLR", .offset = 0x44, .writable = 0x3FFFFFFF, .pre_write = locked("NLR")},
      {.name = "LWR", .offset = 0x48, .writable = 0xFFFF, .pre_write = locked("LWR")},
      {.name = "AMTCR", .offset = 0x4C, .writable = 0xFF01, .pre_write = locked("AMTCR")},
  };
}

Dma2d::Dma2d(BoardContext& context)
    : RegisterPeripheral("DMA2D", with_fields(register_table(this), dma2d_fields()), context.log), context_(context) {}

void Dma2d::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  done_event_ = 0;  // the board clears its event queue with every reset
  transfers_ = 0;
}

void Dma2d::update_irq() {
  // TEIE..CEIE (CR bits 8-13) enable TEIF..CEIF (ISR bits 0-5).
  context_.set_irq_line(dma2d_irq, (regs_.value("ISR") & (regs_.value("CR") >> 8) & 0x3FU) != 0, this);
}

void Dma2d::start() {
  const uint32_t mode = (regs_.value("CR") >> 16) & 3U;
  const bool supported = (mode == mode_m2m && (regs_.value("FGPFCCR") & 0xFU) == argb8888) ||
                         (mode == mode_r2m && (regs_.value("OPFCCR") & 7U) == argb8888);
  if (!supported) {
    context_.log.unimplemented(
        "DMA2D: only memory-to-memory and register-to-memory transfers in ARGB8888 are "
        "modelled (CR MODE " +
        std::to_string(mode) + ")");
    regs_.set_value("CR", regs_.value("CR") & ~cr_start);
    return;
  }
  const uint32_t nlr = regs_.value("NLR");
  const uint64_t pixels = static_cast<uint64_t>(nlr >> 16) * (nlr & 0xFFFFU);
  const uint64_t hclk = context_.clocks.tree.hclk_hz == 0 ? 1 : context_.clocks.tree.hclk_hz;
  const Picoseconds at =
      context_.now() +
      static_cast<Picoseconds>((static_cast<unsigned __int128>(pixels) * picoseconds_per_second + hclk - 1) / hclk);
  done_event_ = context_.schedule(at, *this, 0);
}

void Dma2d::on_event(uint32_t /*kind*/, uint64_t /*argument*/) {
  done_event_ = 0;
  finish();
}

void Dma2d::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.u64(done_event_);
  out.u64(transfers_);
}

void Dma2d::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  done_event_ = in.u64();
  transfers_ = in.u64();
}

void Dma2d::finish() {
  const uint32_t cr = regs_.value("CR");
  const uint32_t mode = (cr >> 16) & 3U;
  const uint32_t nlr = regs_.value("NLR");
  const uint32_t per_line = nlr >> 16;
  const uint32_t lines = nlr & 0xFFFFU;
  const uint32_t output = regs_.value("OMAR");
  const uint32_t output_pitch = (per_line + (regs_.value("OOR") & 0x3FFFU)) * 4U;
  const uint32_t input = regs_.value("FGMAR");
  const uint32_t input_pitch = (per_line + (regs_.value("FGOR") & 0x3FFFU)) * 4U;
  bool error = false;
  for (uint32_t line = 0; line < lines && !error; ++line) {
    for (uint32_t pixel = 0; pixel < per_line; ++pixel) {
      uint32_t value = regs_.value("OCOLR");
      if (mode == mode_m2m && !context_.master_read("DMA2D", input + line * input_pitch + pixel * 4U, 4, value)) {
        error = true;
        break;
      }
      if (!context_.master_write("DMA2D", output + line * output_pitch + pixel * 4U, 4, value)) {
        error = true;
        break;
      }
    }
  }
  uint32_t flags = error ? isr_teif : isr_tcif;
  if (!error && lines > 0 && regs_.value("LWR") < lines) {
    flags |= isr_twif;
  }
  if (error) {
    context_.log.guest_error("DMA2D: transfer error: memory at the foreground or output address does not answer");
  }
  ++transfers_;
  regs_.set_value("ISR", regs_.value("ISR") | flags);
  regs_.set_value("CR", regs_.value("CR") & ~cr_start);
  update_irq();
}

std::vector<Figure> Dma2d::figures() const {
  if (transfers_ == 0) {
    return {};
  }
  return {{"transfers", "transfers done", static_cast<int64_t>(transfers_)}};
}

std::unique_ptr<Peripheral> make_dma2d(BoardContext& context) {
  return std::make_unique<Dma2d>(context);
}

}  // namespace vboard
