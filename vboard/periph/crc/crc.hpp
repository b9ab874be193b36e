#pragma once

#include <cstdint>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// CRC: the CRC calculation unit (RM0385 "Cyclic redundancy check calculation unit"). See crc.cpp.
class CrcUnit : public RegisterPeripheral {
 public:
  explicit CrcUnit(BoardContext& context);
  [[nodiscard]] std::vector<Figure> figures() const override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  static std::vector<RegisterRow> register_table(CrcUnit* self);
  [[nodiscard]] unsigned width() const;  // the polynomial size, CR POLYSIZE: 32, 16, 8 or 7 bits
  void feed(uint32_t data, unsigned bits);

  BoardContext& context_;
  uint32_t crc_ = 0xFFFFFFFF;  // the CRC register, `width()` bits
  uint64_t bytes_fed_ = 0;
};

// The CRC over `bits` bits of `data`, most significant first, continuing from `crc`, with the polynomial `pol`
// of `width` bits (its top term implicit): the shift register of the unit, without reversal.
uint32_t crc_update(uint32_t crc, uint32_t data, unsigned bits, uint32_t pol, unsigned width);

std::unique_ptr<Peripheral> make_crc(BoardContext& context);

}  // namespace vboard
