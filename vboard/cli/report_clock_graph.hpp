#pragma once

#include <string>

#include "periph/clock/clock_graph.hpp"

namespace vboard::cli {

// The clock graph in Graphviz's DOT language: one node per clock labelled with its frequency (its exact value
// in Hz also as the node's `hz` attribute, for tools), one edge per path labelled with its divider; clocks that
// are off or gated, and the edges into them, dashed and grey.
std::string clock_graph_dot(const ClockGraph& graph);

}  // namespace vboard::cli
