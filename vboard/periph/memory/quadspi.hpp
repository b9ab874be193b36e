#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The Quad-SPI interface (RM0385 "Quad-SPI interface"). See quadspi.cpp.
class Quadspi : public RegisterPeripheral {
 public:
  explicit Quadspi(BoardContext& context);

  static FaultList faults();
  void inject_fault(std::string_view name) override;
  void reset(ResetKind kind) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;
  // SR is computed, but only a register write changes what it shows: a wait polling it may be skipped.
  [[nodiscard]] bool read_is_repeatable(uint32_t offset) const override {
    return offset == 0x08 || regs_.read_is_repeatable(offset);
  }

  [[nodiscard]] bool busy() const { return busy_ || stuck_busy_; }
  [[nodiscard]] uint32_t fifo_level() const { return fifo_level_; }
  // The flash clock the prescaler gives from HCLK; 0 while the controller is disabled.
  [[nodiscard]] uint64_t clock_hz() const;

  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  static std::vector<RegisterRow> register_table(Quadspi* self);
  void abort();

  BoardContext& context_;
  bool busy_ = false;
  bool stuck_busy_ = false;  // the qspi-busy fault
  uint32_t fifo_level_ = 0;
};

std::unique_ptr<Peripheral> make_quadspi(BoardContext& context);

}  // namespace vboard
