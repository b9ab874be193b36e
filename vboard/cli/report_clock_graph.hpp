#pragma once

#include <string>

#include "board/firmware_run.hpp"

namespace vboard::cli {

// The run's clock graph in Graphviz's DOT language, to read left to right: oscillators, the PLLs' input, VCOs
// and outputs, SYSCLK, the AHB and APB clocks, then the timer and kernel clocks, each stage one column. One node
// per clock labelled with its frequency (its exact value in Hz also as the node's `hz` attribute, for tools),
// one edge per path labelled with the RCC field that makes it ("I2C1SEL = PCLK1", "PLLM /25", "PPRE1 /4");
// clocks that are off or gated, and the edges into them, dashed and grey. The title gives the run's outcome,
// SYSCLK's source, the flash latency, the voltage scale and over-drive; a legend explains colours, dashes and
// labels.
std::string clock_graph_dot(const RunReport& report);

}  // namespace vboard::cli
