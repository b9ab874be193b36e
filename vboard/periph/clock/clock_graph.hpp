#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "periph/clock/clock_tree.hpp"

namespace vboard {

// The clock tree as a graph for a picture: each node a clock with the frequency the tree computed (named as the
// report names it: "SYSCLK", "PLL P", "USART1 kernel"), each edge the path from a clock to the one it feeds,
// labelled with the divider, multiplier or selection in the registers. Only the selected input of a mux is an
// edge; a node whose clock is off (0 Hz) or gated (its peripheral's enable bit clear) is marked so.
struct ClockNode {
  std::string name;
  std::string group;  // oscillator, pll, system, kernel
  uint64_t hz = 0;
  bool gated = false;  // set by the board: the peripheral the kernel clock feeds has its RCC enable bit clear
};

struct ClockEdge {
  std::string from;
  std::string to;
  std::string label;  // "/M 25", "xN 400", "/P 2", "SW", "x2", ...
};

struct ClockGraph {
  std::vector<ClockNode> nodes;
  std::vector<ClockEdge> edges;
  [[nodiscard]] const ClockNode* node(const std::string& name) const;
  // Off or gated, or fed through an edge from such a node: drawn dashed.
  [[nodiscard]] bool is_off(const std::string& name) const;
};

ClockGraph clock_graph(const RccClockRegisters& registers, const ClockTree& tree);

}  // namespace vboard
