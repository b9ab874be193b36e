#pragma once

#include <set>
#include <string>

#include "base/board_log.hpp"
#include "periph/clock_domain.hpp"

namespace vboard {

// The chip's limits on the combination of HCLK, flash wait states and regulator state (RM0385 "Relation
// between CPU clock frequency and Flash memory read time" and "Voltage regulator"), checked after every change
// of any of them. A violation is logged as a guest error when it begins, not again while it lasts.
class ClockRuleCheck {
 public:
  explicit ClockRuleCheck(BoardLog& log) : log_(log) {}

  void check(const ClockDomain& domain);
  void reset() { failing_.clear(); }

  // The board's supply; it decides how many MHz one flash wait state covers.
  static constexpr double supply_volts = 3.3;

 private:
  void rule(const std::string& id, bool violated, const std::string& message);

  BoardLog& log_;
  std::set<std::string> failing_;
};

}  // namespace vboard
