#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cpu/event_queue.hpp"
#include "periph/board_context.hpp"
#include "periph/clock/clock_rules.hpp"
#include "periph/clock/clock_tree.hpp"
#include "periph/clock_gate.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// RCC: reset and clock control (RM0385 section "Reset and clock control"). See rcc.cpp for what is modelled.
class Rcc : public RegisterPeripheral {
 public:
  explicit Rcc(BoardContext& context);

  void reset(ResetKind kind) override;

  // no-hse, no-lsi, pll-no-lock: that source never becomes ready.
  static FaultList faults();
  void inject_fault(std::string_view name) override;
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The core clock the run loop turns instructions into time with.
  [[nodiscard]] uint64_t hclk_hz() const {
    // Never 0: the switch only completes to a running source, but a lost source must not stop time.
    return context_.clocks.tree.hclk_hz == 0 ? hsi_hz : context_.clocks.tree.hclk_hz;
  }
  [[nodiscard]] const ClockTree& clock_tree() const { return context_.clocks.tree; }
  // The registers the tree is computed from, ready flags included (the clock graph reads its dividers there).
  [[nodiscard]] RccClockRegisters clock_registers() const;
  // Whether the enable bit that gates a peripheral's clock is set.
  [[nodiscard]] bool clock_enabled(const ClockGate& gate) const;

  // What the backup domain holds before a warm reset, as if an earlier run had selected this RTC source:
  // "none", "lse" (LSE on and running), "lsi" or "hse". Returns false for any other name.
  bool preset_backup_domain(const std::string& rtc_source);
  // How often software has reset the backup domain (BDCR BDRST) since power-on.
  [[nodiscard]] unsigned backup_domain_resets() const { return backup_domain_resets_; }

  static constexpr uint64_t hsi_hz = board_oscillator::hsi_hz;

 private:
  // An oscillator or PLL: its enable and ready bits, how long it takes to become ready, and its pending
  // ready event.
  struct Source {
    const char* name;
    const char* register_name;
    uint32_t on_bit;
    uint32_t ready_bit;
    Picoseconds startup;
    EventQueue::Id pending = 0;
  };
  enum SourceIndex { hsi, hse, pll, plli2s, pllsai, lsi, lse, source_count };
  static constexpr uint32_t source_ready_event = 0;  // argument: the SourceIndex

  static std::vector<RegisterRow> register_table(Rcc* self);
  [[nodiscard]] bool faulty(SourceIndex source) const;
  [[nodiscard]] bool input_running(SourceIndex source) const;
  [[nodiscard]] bool is_on(const Source& source) const;
  [[nodiscard]] bool is_ready(const Source& source) const;
  void set_ready(Source& source, bool ready);
  // Starts the ready timers of sources that are on, and drops the ready flags of sources that are off or lost
  // their input; then recomputes the clock tree.
  void update_sources();
  void recompute();

  uint32_t guard_cr(uint32_t value, uint32_t lanes);
  std::array<bool, source_count> never_ready_{};  // injected faults
  std::array<uint32_t, 6> enable_offsets_{};      // by RccEnableRegister: where that enable register lies
  uint32_t guard_pll_config(const char* register_name, uint32_t on_bit, const char* pll, uint32_t value,
                            uint32_t lanes);
  uint32_t guard_bdcr(uint32_t value, uint32_t lanes);

  BoardContext& context_;
  std::array<Source, source_count> sources_;
  ClockRuleCheck rules_;
  unsigned backup_domain_resets_ = 0;
};

}  // namespace vboard
