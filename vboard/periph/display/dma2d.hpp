#pragma once

#include <cstdint>
#include <memory>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The DMA2D graphics accelerator (RM0385 "Chrom-ART Accelerator controller"). See dma2d.cpp.
class Dma2d : public RegisterPeripheral {
 public:
  explicit Dma2d(BoardContext& context);

  void reset(ResetKind kind) override;
  void update_irq() override;
  [[nodiscard]] std::vector<Figure> figures() const override;
  // The one event: the transfer's end.
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  [[nodiscard]] uint64_t transfers_done() const { return transfers_; }

 private:
  static std::vector<RegisterRow> register_table(Dma2d* self);
  // True from CR START until the transfer ends or is aborted.
  [[nodiscard]] bool transferring() const;
  // The value a write stores: with a transfer running, the bits in `locked` keep theirs and the write is logged
  // (every write when `locked` is all ones, else one that would change them).
  uint32_t guard_transfer(RegisterBlock& block, const char* reg, uint32_t value, uint32_t locked) const;
  void start();
  void finish();

  BoardContext& context_;
  EventQueue::Id done_event_ = 0;
  uint64_t transfers_ = 0;
};

std::unique_ptr<Peripheral> make_dma2d(BoardContext& context);

}  // namespace vboard
