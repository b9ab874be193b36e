#pragma once

#include <memory>
#include <string>
#include <vector>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The SCL timing a TIMINGR value gives at a kernel clock, with the minimum synchronisation delays.
struct I2cBusTiming {
  double scl_hz = 0;          // upper bound: the bus's rise and fall times left out
  double scl_slowest_hz = 0;  // with the mode's maximum rise and fall times added (0 beyond fast-plus)
  double rise_ns = 0;         // the mode's maximum rise and fall times (UM10204)
  double fall_ns = 0;
  double low_ns = 0;   // SCL low: (SCLL + 1) time units
  double high_ns = 0;  // SCL high: (SCLH + 1) time units
  std::string mode;    // "standard", "fast", "fast-plus", or "beyond fast-plus"
  std::string fault;   // what breaks the mode's limits; empty when none
};

I2cBusTiming i2c_bus_timing(uint32_t timingr, uint64_t kernel_hz, bool analog_filter, uint32_t digital_filter);

// An I2C controller, I2C1 to I2C4 (RM0385 "I2C registers"). See i2c.cpp for what is modelled.
class I2c : public RegisterPeripheral {
 public:
  I2c(const char* name, BoardContext& context);

  [[nodiscard]] std::vector<Figure> figures() const override;
  [[nodiscard]] uint64_t kernel_hz() const;

 private:
  static std::vector<RegisterRow> register_table(I2c* self);
  uint32_t guard_disabled_only(const char* reg, uint32_t old_value, uint32_t value, uint32_t locked);
  void check_timing();

  BoardContext& context_;
};

std::unique_ptr<Peripheral> make_i2c1(BoardContext& context);
std::unique_ptr<Peripheral> make_i2c2(BoardContext& context);
std::unique_ptr<Peripheral> make_i2c3(BoardContext& context);
std::unique_ptr<Peripheral> make_i2c4(BoardContext& context);

}  // namespace vboard
