// CRC unit model (RM0385 "CRC calculation unit"): real CRCs from what the firmware (or a debugger) writes.
//
// Modelled: DR, where a write of 8, 16 or 32 bits feeds that many bits, most significant first, through the
// shift register (after REV_IN's bit reversal by byte, half-word or word), and a read gives the CRC (bit-reversed
// over the polynomial size with REV_OUT); IDR, an 8-bit scratch register; CR with RESET (DR takes INIT, the bit
// reads 0), POLYSIZE (32, 16, 8 or 7 bits: the CRC, INIT and POL use that many low bits), REV_IN and REV_OUT;
// INIT, whose every write also loads DR with the new initial value (RM0385 CRC_INIT: "CRC_DR is automatically
// initialized upon CRC_INIT register write access"), so a calculation starts from it without a RESET; POL.
// Not modelled: the AHB timing (a CRC is ready with the write here, four cycles later on the chip).
// Decided: REV_OUT reverses the polynomial-sized CRC, not the whole 32-bit word, so a 16-bit CRC with reversed
// output reads in DR's low half, where the manual puts the smaller CRCs. An even polynomial, which the manual
// does not support, is a warning: the unit computes with it all the same. A byte or half-word write at an offset
// inside DR feeds the written lanes as one datum.

#include "periph/crc/crc.hpp"

#include <bit>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr uint32_t cr_reset = 1U << 0;
constexpr uint32_t cr_polysize_pos = 3;
constexpr uint32_t cr_rev_in_pos = 5;
constexpr uint32_t cr_rev_out = 1U << 7;

uint32_t mask_of(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U;
}

uint32_t reverse(uint32_t value, unsigned bits) {
  uint32_t result = 0;
  for (unsigned bit = 0; bit < bits; ++bit) {
    result |= ((value >> bit) & 1U) << (bits - 1 - bit);
  }
  return result;
}

// REV_IN: 0 none, 1 each byte, 2 each half-word, 3 the whole datum.
uint32_t reverse_input(uint32_t data, unsigned bits, uint32_t mode) {
  if (mode == 0) {
    return data;
  }
  const unsigned unit = mode == 1 ? 8 : (mode == 2 ? 16 : 32);
  if (unit >= bits) {
    return reverse(data, bits);
  }
  uint32_t result = 0;
  for (unsigned low = 0; low < bits; low += unit) {
    result |= reverse((data >> low) & mask_of(unit), unit) << low;
  }
  return result;
}

}  // namespace

uint32_t crc_update(uint32_t crc, uint32_t data, unsigned bits, uint32_t pol, unsigned width) {
  const uint32_t mask = mask_of(width);
  for (unsigned bit = bits; bit-- > 0;) {
    const uint32_t top = ((crc >> (width - 1)) ^ (data >> bit)) & 1U;
    crc = (crc << 1) & mask;
    if (top != 0) {
      crc ^= pol & mask;
    }
  }
  return crc;
}

namespace {

// RM0385 field names of the registers.
const FieldNames& crc_fields() {
  static const FieldNames names{
      {"DR", {{"DR", 0, 32}}},
      {"IDR", {{"IDR", 0, 8}}},
      {"CR", {{"RESET", 0}, {"POLYSIZE", 3, 2}, {"REV_IN", 5, 2}, {"REV_OUT", 7}}},
      {"INIT", {{"CRC_INIT", 0, 32}}},
      {"POL", {{"POL", 0, 32}}},
  };
  return names;
}

}  // namespace

std::vector<RegisterRow> CrcUnit::register_table(CrcUnit* self) {
  return {
      {.name = "DR",
       .offset = 0x00,
       .reset = 0xFFFFFFFF,
       .writable = 0,
       .pre_write =
           [self](RegisterBlock&, uint32_t value, uint32_t lanes) {
             const unsigned shift = static_cast<unsigned>(std::countr_zero(lanes));
             self->feed(value >> shift, static_cast<unsigned>(std::popcount(lanes)));
             return 0U;
           },
       .read_value =
           [self](const RegisterBlock& block, uint32_t) {
             const unsigned width = self->width();
             return (block.value("CR") & cr_rev_out) != 0 ? reverse(self->crc_, width) : self->crc_;
           }},
      {.name = "IDR", .offset = 0x04, .writable = 0x000000FF},
      {.name = "CR",
       .offset = 0x08,
       .writable = 0x000000F8,
       .pre_write =
           [self](RegisterBlock& block, uint32_t value, uint32_t lanes) {
             if ((value & lanes & cr_reset) != 0) {
               // The new size applies to the reset in the same write.
               const uint32_t size = (value >> cr_polysize_pos) & 3U;
               const unsigned width = size == 0 ? 32 : (size == 1 ? 16 : (size == 2 ? 8 : 7));
               self->crc_ = block.value("INIT") & mask_of(width);
               self->bytes_fed_ = 0;
             }
             return value & ~cr_reset;
           }},
      {.name = "INIT",
       .offset = 0x10,
       .reset = 0xFFFFFFFF,
       .post_write =
           [self](RegisterBlock&, uint32_t, uint32_t value) {
             self->crc_ = value & mask_of(self->width());
             self->bytes_fed_ = 0;
           }},
      {.name = "POL",
       .offset = 0x14,
       .reset = 0x04C11DB7,
       .post_write =
           [self](RegisterBlock&, uint32_t, uint32_t value) {
             if ((value & 1U) == 0) {
               self->context_.log.warning("CRC.POL: even polynomial " + hex32(value) +
                                          " is not supported by the unit (a CRC polynomial has its x^0 term)");
             }
           }},
  };
}

CrcUnit::CrcUnit(BoardContext& context)
    : RegisterPeripheral("CRC", with_fields(register_table(this), crc_fields()), context.log), context_(context) {}

std::unique_ptr<Peripheral> make_crc(BoardContext& context) {
  return std::make_unique<CrcUnit>(context);
}

unsigned CrcUnit::width() const {
  switch ((regs_.value("CR") >> cr_polysize_pos) & 3U) {
    case 0:
      return 32;
    case 1:
      return 16;
    case 2:
      return 8;
    default:
      return 7;
  }
}

void CrcUnit::feed(uint32_t data, unsigned bits) {
  const uint32_t cr = regs_.value("CR");
  const uint32_t input = reverse_input(data & mask_of(bits), bits, (cr >> cr_rev_in_pos) & 3U);
  crc_ = crc_update(crc_ & mask_of(width()), input, bits, regs_.value("POL"), width());
  bytes_fed_ += bits / 8;
}

std::vector<Figure> CrcUnit::figures() const {
  const uint32_t cr = regs_.value("CR");
  return {
      {"polynomial", "polynomial", hex32(regs_.value("POL") & mask_of(width()))},
      {"width", "size", static_cast<int64_t>(width()), "bits"},
      {"init", "initial value", hex32(regs_.value("INIT") & mask_of(width()))},
      {"rev_in", "input reversal", static_cast<int64_t>((cr >> cr_rev_in_pos) & 3U)},
      {"rev_out", "output reversed", (cr & cr_rev_out) != 0},
      {"bytes_fed", "bytes fed since the last reset", static_cast<int64_t>(bytes_fed_)},
  };
}

void CrcUnit::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.u32(crc_);
  out.u64(bytes_fed_);
}

void CrcUnit::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  crc_ = in.u32();
  bytes_fed_ = in.u64();
}

}  // namespace vboard
