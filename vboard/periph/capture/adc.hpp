#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The three analog-to-digital converters and their common registers, one 1 KB block (RM0385 "Analog-to-digital
// converter"). See adc.cpp for what is modelled.
class Adc : public RegisterPeripheral {
 public:
  explicit Adc(BoardContext& context);

  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, unsigned size, uint32_t value) override;
  [[nodiscard]] uint32_t peek(uint32_t offset, unsigned size) const override;
  [[nodiscard]] std::vector<Figure> figures() const override;

  // PCLK2 divided by the common prescaler (CCR ADCPRE).
  [[nodiscard]] uint64_t adc_clock_hz() const;
  // The datasheet's highest ADC clock with VDDA from 2.4 V to 3.6 V, as on this board.
  static constexpr uint64_t max_adc_clock_hz = 36'000'000;

 private:
  static std::vector<RegisterRow> register_table(Adc* self);
  // Converter n (1-3) is clocked by RCC APB2ENR ADCnEN; the common registers by any of the three.
  [[nodiscard]] bool clocked(uint32_t offset) const;
  [[nodiscard]] uint32_t reg(int adc, const char* name) const;
  void on_cr2_written(int adc, uint32_t old_value, uint32_t new_value);

  BoardContext& context_;
};

std::unique_ptr<Peripheral> make_adc(BoardContext& context);

}  // namespace vboard
