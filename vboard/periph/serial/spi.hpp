#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// An SPI controller, SPI1 to SPI6, in SPI mode (RM0385 "SPI/I2S registers"). See spi.cpp for what is modelled.
class Spi : public RegisterPeripheral {
 public:
  Spi(const char* name, bool on_apb2, BoardContext& context);

  [[nodiscard]] std::vector<Figure> figures() const override;
  // The bus clock the baud-rate generator divides (PCLK1 or PCLK2) and the SCK it gives: bus / 2^(BR + 1).
  [[nodiscard]] uint64_t kernel_hz() const;
  [[nodiscard]] uint64_t sck_hz() const;

 private:
  static std::vector<RegisterRow> register_table(Spi* self);
  uint32_t check_cr1(uint32_t old_value, uint32_t value);

  BoardContext& context_;
  bool on_apb2_;
};

std::unique_ptr<Peripheral> make_spi1(BoardContext& context);
std::unique_ptr<Peripheral> make_spi2(BoardContext& context);
std::unique_ptr<Peripheral> make_spi3(BoardContext& context);
std::unique_ptr<Peripheral> make_spi4(BoardContext& context);
std::unique_ptr<Peripheral> make_spi5(BoardContext& context);
std::unique_ptr<Peripheral> make_spi6(BoardContext& context);

}  // namespace vboard
