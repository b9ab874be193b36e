#pragma once

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// PWR: the power controller (RM0385 section "Power controller"). See pwr.cpp for what is modelled.
class Pwr : public RegisterPeripheral {
 public:
  explicit Pwr(BoardContext& context);
  void reset(ResetKind kind) override;

  // overdrive-stuck: ODRDY never comes.
  static FaultList faults();
  void inject_fault(std::string_view name) override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  enum EventKind : uint32_t { overdrive_ready, overdrive_switched };
  [[nodiscard]] PowerState power_state() const;
  static std::vector<RegisterRow> register_table(Pwr* self);
  uint32_t guard_cr1(uint32_t value, uint32_t lanes);
  void update();
  void publish();

  BoardContext& context_;
  EventQueue::Id overdrive_ready_event_ = 0;
  EventQueue::Id overdrive_switch_event_ = 0;
  bool overdrive_stuck_ = false;  // injected fault
};

}  // namespace vboard
