// Quad-SPI interface model: the controller's registers, its busy flag, FIFO level and abort. No flash chip
// is attached to the model.
//
// Modelled: CR, DCR, SR (flags, BUSY, FLEVEL), FCR clearing TEF/TCF/SMF/TOF, DLR, CCR, AR, ABR, DR, PSMKR,
// PSMAR, PIR, LPTR as stored registers. A command (a CCR write while EN is set, in indirect or automatic
// polling mode) makes the controller busy; data written to DR in indirect write mode fills the 32-byte FIFO
// (FLEVEL). ABORT (CR bit 1) empties the FIFO, ends the command, clears BUSY, sets TCF and clears itself.
// The fields the reference manual lets change only while BUSY is 0 (CR PRESCALER, FTHRES, SSHIFT, DFM, FSEL,
// and DCR) keep their value on a write while busy, logged as a guest error. Interrupt 92 is TEF, TCF, FTF, SMF
// or TOF with its enable bit. The flash clock (report) is HCLK / (PRESCALER + 1) while EN is set.
// Not modelled: the flash device, so no command completes on its own (it is logged as unimplemented and the
// controller stays busy until aborted); memory-mapped mode, DMA, the FIFO threshold flag, time-out counter.
// Fault qspi-busy: BUSY reads 1 whatever happens, abort included, so every wait for it times out.

#include "periph/memory/quadspi.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr_en = 1U << 0;
constexpr uint32_t cr_abort = 1U << 1;
constexpr uint32_t cr_busy_locked = 0xFF0000D0U | (0x1FU << 8);  // PRESCALER, FTHRES, FSEL, DFM, SSHIFT
constexpr uint32_t sr_tcf = 1U << 1;
constexpr uint32_t sr_busy = 1U << 5;
constexpr uint32_t sr_clearable = 0x1BU;  // TEF, TCF, SMF, TOF
constexpr uint32_t fifo_bytes = 32;
constexpr int quadspi_irq = 92;

uint32_t fmode(uint32_t ccr) {
  return (ccr >> 26) & 0x3U;
}

}  // namespace

FaultList Quadspi::faults() {
  return {{"qspi-busy", "the Quad-SPI busy flag never clears, so every wait for it times out"}};
}

void Quadspi::inject_fault(std::string_view name) {
  if (name == "qspi-busy") {
    stuck_busy_ = true;
  }
}

namespace {

// RM0385 field names of the registers.
const FieldNames& quadspi_fields() {
  static const FieldNames names{
      {"CR",
       {{"EN", 0},
        {"ABORT", 1},
        {"DMAEN", 2},
        {"TCEN", 3},
        {"SSHIFT", 4},
        {"DFM", 6},
        {"FSEL", 7},
        {"FTHRES", 8, 5},
        {"TEIE", 16},
        {"TCIE", 17},
        {"FTIE", 18},
        {"SMIE", 19},
        {"TOIE", 20},
        {"APMS", 22},
        {"PMM", 23},
        {"PRESCALER", 24, 8}}},
      {"DCR", {{"CKMODE", 0}, {"CSHT", 8, 3}, {"FSIZE", 16, 5}}},
      {"SR", {{"TEF", 0}, {"TCF", 1}, {"FTF", 2}, {"SMF", 3}, {"TOF", 4}, {"BUSY", 5}, {"FLEVEL", 8, 6}}},
      {"FCR", {{"CTEF", 0}, {"CTCF", 1}, {"CSMF", 3}, {"CTOF", 4}}},
      {"DLR", {{"DL", 0, 32}}},
      {"CCR",
       {{"INSTRUCTION", 0, 8},
        {"IMODE", 8, 2},
        {"ADMODE", 10, 2},
        {"ADSIZE", 12, 2},
        {"ABMODE", 14, 2},
        {"ABSIZE", 16, 2},
        {"DCYC", 18, 5},
        {"DMODE", 24, 2},
        {"FMODE", 26, 2},
        {"SIOO", 28},
        {"DHHC", 30},
        {"DDRM", 31}}},
      {"AR", {{"ADDRESS", 0, 32}}},
      {"ABR", {{"ALTERNATE", 0, 32}}},
      {"DR", {{"DATA", 0, 32}}},
      {"PSMKR", {{"MASK", 0, 32}}},
      {"PSMAR", {{"MATCH", 0, 32}}},
      {"PIR", {{"INTERVAL", 0, 16}}},
      {"LPTR", {{"TIMEOUT", 0, 16}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> Quadspi::register_table(Quadspi* self) {
  auto locked_while_busy = [self](const char* reg, uint32_t locked) {
    return [self, reg, locked](RegisterBlock& block, uint32_t value, uint32_t) {
      const uint32_t old = block.value(reg);
      if (self->busy() && ((old ^ value) & locked) != 0) {
        block.log().guest_error(std::string("QUADSPI: ") + reg +
                                " fields that may change only while BUSY is 0 written while busy (kept)");
        return (value & ~locked) | (old & locked);
      }
      return value;
    };
  };
  return {
      {.name = "CR",
       .offset = 0x00,
       .writable = 0xFFDF1FDF,
       .pre_write = locked_while_busy("CR", cr_busy_locked),
       .post_write =
           [self](RegisterBlock& block, uint32_t, uint32_t value) {
             if ((value & cr_abort) != 0) {
               self->abort();
               block.set_value("CR", block.value("CR") & ~cr_abort);
             }
           }},
      {.name = "DCR", .offset = 0x04, .writable = 0x001F0701, .pre_write = locked_while_busy("DCR", 0x001F0701)},
      {.name = "SR",
       .offset = 0x08,
       .writable = 0,
       .read_value =
           [self](const RegisterBlock&, uint32_t stored) {
             return (stored & ~(sr_busy | 0x3F00U)) | (self->busy() ? sr_busy : 0U) | (self->fifo_level_ << 8);
           }},
      {.name = "FCR",
       .offset = 0x0C,
       .writable = 0,
       .pre_write =
           [](RegisterBlock& block, uint32_t value, uint32_t) {
             block.set_value("SR", block.value("SR") & ~(value & sr_clearable));
             return 0U;
           }},
      {.name = "DLR", .offset = 0x10},
      {.name = "CCR",
       .offset = 0x14,
       .writable = 0xDF7FFFFF,
       .post_write =
           [self](RegisterBlock& block, uint32_t, uint32_t value) {
             if ((block.value("CR") & cr_en) == 0 || fmode(value) == 3) {
               return;
             }
             self->busy_ = true;
             block.log().unimplemented(
                 "QUADSPI: no flash is attached, so a command never completes (the "
                 "controller stays busy until aborted)");
           }},
      {.name = "AR", .offset = 0x18},
      {.name = "ABR", .offset = 0x1C},
      {.name = "DR",
       .offset = 0x20,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t lanes) {
             if (fmode(block.value("CCR")) == 0) {
               uint32_t bytes = 0;
               for (uint32_t lane = 0; lane < 4; ++lane) {
                 bytes += (lanes >> (8 * lane)) & 1U;
               }
               self->fifo_level_ = std::min(fifo_bytes, self->fifo_level_ + bytes);
             }
             return value;
           }},
      {.name = "PSMKR", .offset = 0x24},
      {.name = "PSMAR", .offset = 0x28},
      {.name = "PIR", .offset = 0x2C, .writable = 0x0000FFFF},
      {.name = "LPTR", .offset = 0x30, .writable = 0x0000FFFF},
  };
}

Quadspi::Quadspi(BoardContext& context)
    : RegisterPeripheral("QUADSPI", with_fields(register_table(this), quadspi_fields()), context.log),
      context_(context) {}

void Quadspi::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  busy_ = false;
  fifo_level_ = 0;
}

void Quadspi::abort() {
  busy_ = false;
  fifo_level_ = 0;
  regs_.set_value("SR", regs_.value("SR") | sr_tcf);
}

void Quadspi::update_irq() {
  // TEIE, TCIE, FTIE, SMIE, TOIE (CR bits 16-20) enable TEF, TCF, FTF, SMF, TOF (SR bits 0-4).
  const uint32_t enables = (regs_.value("CR") >> 16) & 0x1FU;
  context_.set_irq_line(quadspi_irq, (regs_.value("SR") & enables) != 0, this);
}

uint64_t Quadspi::clock_hz() const {
  const uint32_t cr = regs_.value("CR");
  if ((cr & cr_en) == 0) {
    return 0;
  }
  return context_.clocks.tree.hclk_hz / ((cr >> 24) + 1);
}

std::vector<Figure> Quadspi::figures() const {
  const uint32_t cr = regs_.value("CR");
  const uint32_t dcr = regs_.value("DCR");
  if ((cr & cr_en) == 0) {
    return {};
  }
  return {
      {"clock_hz", "flash clock", static_cast<int64_t>(clock_hz()), "Hz"},
      {"prescaler", "prescaler (HCLK divided by it + 1)", static_cast<int64_t>(cr >> 24)},
      {"flash_bytes", "flash size", static_cast<int64_t>(int64_t{1} << (((dcr >> 16) & 0x1FU) + 1)), "bytes"},
      {"clock_mode", "clock mode", static_cast<int64_t>((dcr & 1U) != 0 ? 3 : 0)},
      {"flash", "flash",
       std::string((cr & (1U << 6)) != 0   ? "dual"
                   : (cr & (1U << 7)) != 0 ? "2"
                                           : "1")},
      {"busy", "busy", busy()},
  };
}

std::unique_ptr<Peripheral> make_quadspi(BoardContext& context) {
  return std::make_unique<Quadspi>(context);
}

void Quadspi::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.boolean(busy_);
  out.boolean(stuck_busy_);
  out.u32(fifo_level_);
}

void Quadspi::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  busy_ = in.boolean();
  stuck_busy_ = in.boolean();
  fifo_level_ = in.u32();
}

}  // namespace vboard
