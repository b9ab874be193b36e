#pragma once

#include <vector>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/register_block.hpp"
#include "periph/timers/timer_clock.hpp"

namespace vboard {

// The SysTick timer of the Cortex-M7 (ARMv7-M ARM "The system timer, SysTick"): its registers are rows of the
// system control space's table. See systick.cpp for what is modelled.
class SysTickTimer {
 public:
  explicit SysTickTimer(BoardContext& context);
  // The model whose events the wrap events are (the system control space, which passes them on here).
  void set_event_owner(EventOwner& owner) { owner_ = &owner; }

  // SYST_CSR, SYST_RVR, SYST_CVR and SYST_CALIB at their offsets in the system control space.
  std::vector<RegisterRow> registers();
  void reset();
  void on_event(uint64_t argument);
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  [[nodiscard]] bool enabled() const { return (control_ & 1U) != 0; }
  [[nodiscard]] uint64_t clock_hz() const;
  [[nodiscard]] uint32_t value_now() const;
  void reanchor();
  void schedule_wrap();
  void on_wrap(Picoseconds at);

  BoardContext& context_;
  EventOwner* owner_ = nullptr;
  CycleCounter clock_;
  uint32_t control_ = 0;  // ENABLE, TICKINT, CLKSOURCE
  uint32_t reload_ = 0;
  uint32_t anchor_value_ = 0;
  bool count_flag_ = false;
  EventQueue::Id wrap_event_ = 0;
};

}  // namespace vboard
