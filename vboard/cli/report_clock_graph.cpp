#include "cli/report_clock_graph.hpp"

#include <iomanip>
#include <sstream>

namespace vboard::cli {
namespace {

std::string frequency(uint64_t hz) {
  if (hz == 0) {
    return "off";
  }
  std::ostringstream text;
  if (hz >= 1'000'000) {
    text << std::setprecision(6) << static_cast<double>(hz) / 1e6 << " MHz";
  } else if (hz >= 1000) {
    text << std::setprecision(6) << static_cast<double>(hz) / 1e3 << " kHz";
  } else {
    text << hz << " Hz";
  }
  return text.str();
}

// A DOT string; `\n` in the text stays DOT's line break.
std::string dot_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// Fill colours by group; an off or gated clock is grey whatever its group.
const char* fill(const std::string& group) {
  if (group == "oscillator") {
    return "#fde9c9";
  }
  if (group == "pll") {
    return "#d9e8fb";
  }
  if (group == "system") {
    return "#d5f0d5";
  }
  return "#f2e1f5";
}

const char* cluster_label(const std::string& group) {
  if (group == "oscillator") {
    return "oscillators";
  }
  if (group == "pll") {
    return "PLLs";
  }
  if (group == "system") {
    return "system and bus clocks";
  }
  return "kernel clocks";
}

}  // namespace

std::string clock_graph_dot(const ClockGraph& graph) {
  std::ostringstream dot;
  dot << "digraph clocks {\n"
      << "  rankdir=LR;\n"
      << "  nodesep=0.15;\n"
      << "  ranksep=0.6;\n"
      << "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=10];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=8];\n";
  for (const char* group : {"oscillator", "pll", "system", "kernel"}) {
    dot << "  subgraph " << dot_string(std::string("cluster_") + group) << " {\n"
        << "    label=" << dot_string(cluster_label(group))
        << "; style=dashed; color=\"#bbbbbb\"; fontname=\"Helvetica\";\n";
    for (const auto& node : graph.nodes) {
      if (node.group != group) {
        continue;
      }
      const bool off = graph.is_off(node.name);
      std::string label = node.name + "\\n" + frequency(node.hz);
      if (node.gated && node.hz != 0) {
        label += "\\n(gated: clock enable off)";
      }
      dot << "    " << dot_string(node.name) << " [label=" << dot_string(label) << ", hz=" << node.hz;
      if (off) {
        dot << ", style=\"rounded,dashed\", color=\"#999999\", fontcolor=\"#777777\"";
      } else {
        dot << ", fillcolor=" << dot_string(fill(node.group));
      }
      dot << "];\n";
    }
    dot << "  }\n";
  }
  for (const auto& edge : graph.edges) {
    dot << "  " << dot_string(edge.from) << " -> " << dot_string(edge.to) << " [label=" << dot_string(edge.label);
    if (graph.is_off(edge.from) || graph.is_off(edge.to)) {
      dot << ", style=dashed, color=\"#999999\", fontcolor=\"#777777\"";
    }
    dot << "];\n";
  }
  dot << "}\n";
  return dot.str();
}

}  // namespace vboard::cli
