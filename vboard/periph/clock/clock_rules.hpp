#pragma once

#include <set>
#include <string>

#include "base/board_log.hpp"
#include "base/state_stream.hpp"
#include "periph/clock_domain.hpp"

namespace vboard {

// The most HCLK `latency` flash wait states allow at the board's supply, and the most the regulator allows at
// voltage scale `voltage_scale` (1-3) with or without over-drive switched in.
uint64_t flash_hclk_limit(uint32_t latency);
uint64_t regulator_hclk_limit(int voltage_scale, bool overdrive);

// The chip's limits on the combination of HCLK, flash wait states and regulator state (RM0385 "Relation
// between CPU clock frequency and Flash memory read time" and "Voltage regulator"), checked after every change
// of any of them. A violation is logged as a guest error when it begins, not again while it lasts.
class ClockRuleCheck {
 public:
  explicit ClockRuleCheck(BoardLog& log) : log_(log) {}

  void check(const ClockDomain& domain);
  void reset() { failing_.clear(); }
  // The rules violated now (a violation is logged only when it begins).
  void save_state(StateWriter& out) const {
    out.u64(failing_.size());
    for (const auto& id : failing_) {
      out.text(id);
    }
  }
  void load_state(StateReader& in) {
    failing_.clear();
    const uint64_t count = in.count(8);
    for (uint64_t i = 0; i < count; ++i) {
      failing_.insert(in.text());
    }
  }

  // The board's supply; it decides how many MHz one flash wait state covers.
  static constexpr double supply_volts = 3.3;

 private:
  void rule(const std::string& id, bool violated, const std::string& message);

  BoardLog& log_;
  std::set<std::string> failing_;
};

}  // namespace vboard
