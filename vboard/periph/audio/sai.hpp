#pragma once

#include <memory>
#include <optional>

#include "periph/board_context.hpp"
#include "periph/clock_gate.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// A serial audio interface, SAI1 or SAI2, with its two audio sub-blocks (RM0385 "Serial audio interface"). See
// sai.cpp for what is modelled.
class Sai : public RegisterPeripheral {
 public:
  Sai(const char* name, ClockGate gate, BoardContext& context);

  [[nodiscard]] std::vector<Figure> figures() const override;

  // Clocks a block generates from its registers and the SAI kernel clock; nullopt for a block that generates
  // none (a slave, or a block synchronous with the other one). Block 0 is A, 1 is B.
  [[nodiscard]] std::optional<uint64_t> master_clock_hz(int block) const;
  [[nodiscard]] std::optional<double> frame_rate_hz(int block) const;

 private:
  static std::vector<RegisterRow> register_table(Sai* self);
  [[nodiscard]] uint32_t reg(int block, const char* name) const;
  [[nodiscard]] uint64_t kernel_hz() const;
  [[nodiscard]] bool generates_clocks(int block) const;
  void on_cr1_written(int block, uint32_t old_value, uint32_t new_value);

  std::string name_;
  ClockGate gate_;
  BoardContext& context_;
};

std::unique_ptr<Peripheral> make_sai1(BoardContext& context);
std::unique_ptr<Peripheral> make_sai2(BoardContext& context);

}  // namespace vboard
