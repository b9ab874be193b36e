#include "cli/report_clock_graph.hpp"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <vector>

#include "base/xml_text.hpp"
#include "periph/clock/clock_rules.hpp"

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

struct Group {
  const char* name;
  const char* label;
  const char* fill;
};

// Fill colours by group; an off or gated clock is grey whatever its group.
constexpr Group groups[] = {{"oscillator", "oscillators", "#fde9c9"},
                            {"pll", "PLLs", "#d9e8fb"},
                            {"system", "system and bus clocks", "#d5f0d5"},
                            {"kernel", "kernel clocks", "#f2e1f5"}};

const char* fill(const std::string& group) {
  for (const auto& candidate : groups) {
    if (group == candidate.name) {
      return candidate.fill;
    }
  }
  return "#ffffff";
}

constexpr const char* off_style = "style=dashed, color=\"#999999\", fontcolor=\"#777777\"";

// The column of each node: one more than the furthest of the nodes that feed it, so every edge points right;
// then the kernel clocks all in the last column (those a kernel clock feeds, such as SDMMC1's from CLK48, one
// further), a list of what the tree delivers.
std::map<std::string, int> columns(const ClockGraph& graph) {
  std::map<std::string, int> column;
  for (const auto& node : graph.nodes) {
    column[node.name] = 0;
  }
  // The graph is a tree of at most a few dozen nodes: relaxing once per node settles every path.
  for (size_t pass = 0; pass < graph.nodes.size(); ++pass) {
    bool changed = false;
    for (const auto& edge : graph.edges) {
      if (column.count(edge.from) == 0 || column.count(edge.to) == 0) {
        continue;
      }
      if (column[edge.to] < column[edge.from] + 1) {
        column[edge.to] = column[edge.from] + 1;
        changed = true;
      }
    }
    if (!changed) {
      break;
    }
  }
  const auto is_kernel = [&](const std::string& name) {
    const ClockNode* node = graph.node(name);
    return node != nullptr && node->group == "kernel";
  };
  int last = 0;
  for (const auto& [name, at] : column) {
    if (!is_kernel(name)) {
      last = std::max(last, at + 1);
    }
  }
  for (const auto& node : graph.nodes) {
    if (node.group == "kernel") {
      column[node.name] = last;
    }
  }
  for (const auto& edge : graph.edges) {
    if (is_kernel(edge.from) && is_kernel(edge.to)) {
      column[edge.to] = last + 1;
    }
  }
  return column;
}

std::string title(const RunReport& report) {
  std::ostringstream text;
  text << "Clock tree at the end of the run (board outcome " << report.outcome << ")\\n"
       << "SYSCLK " << frequency(report.clock_graph.node("SYSCLK") ? report.clock_graph.node("SYSCLK")->hz : 0)
       << " from " << report.sysclk_source << ", HCLK "
       << frequency(report.clock_graph.node("HCLK") ? report.clock_graph.node("HCLK")->hz : 0)
       << "\\nflash latency " << report.flash_latency << " wait state" << (report.flash_latency == 1 ? "" : "s")
       << " (FLASH ACR LATENCY): HCLK up to " << frequency(flash_hclk_limit(report.flash_latency))
       << " at 3.3 V; voltage scale " << report.voltage_scale << " (PWR CR1 VOS), over-drive "
       << (report.overdrive ? "on" : "off") << " (PWR CSR1 ODSWRDY): HCLK up to "
       << frequency(regulator_hclk_limit(report.voltage_scale, report.overdrive));
  return text.str();
}

std::string legend() {
  std::ostringstream table;
  table << "<<table border=\"0\" cellborder=\"1\" cellspacing=\"2\" cellpadding=\"3\">"
        << "<tr><td colspan=\"2\" border=\"0\"><b>legend</b></td></tr>";
  for (const auto& group : groups) {
    table << "<tr><td bgcolor=\"" << group.fill << "\" style=\"rounded\">    </td><td border=\"0\" align=\"left\">"
          << xml_text(group.label) << "</td></tr>";
  }
  table << "<tr><td style=\"dashed\" color=\"#999999\">    </td><td border=\"0\" align=\"left\">"
        << "off, or gated: its peripheral's RCC enable bit is clear</td></tr>"
        << "<tr><td border=\"0\">I2C1SEL = PCLK1</td><td border=\"0\" align=\"left\">"
        << xml_text("the source the RCC selection field picks") << "</td></tr>"
        << "<tr><td border=\"0\">PLLM /25, PLLN x400</td><td border=\"0\" align=\"left\">"
        << xml_text("the divider or multiplier in that RCC field") << "</td></tr>"
        << "<tr><td border=\"0\">x2</td><td border=\"0\" align=\"left\">"
        << xml_text("timer clocks: twice PCLK while its APB prescaler divides") << "</td></tr>"
        << "</table>>";
  return table.str();
}

}  // namespace

std::string clock_graph_dot(const RunReport& report) {
  const ClockGraph& graph = report.clock_graph;
  std::ostringstream dot;
  dot << "digraph clocks {\n"
      << "  rankdir=LR;\n"
      << "  newrank=true;\n"
      << "  nodesep=0.12;\n"
      << "  ranksep=0.5;\n"
      << "  labelloc=t;\n"
      << "  fontname=\"Helvetica\";\n"
      << "  fontsize=14;\n"
      << "  label=" << dot_string(title(report)) << ";\n"
      << "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=10];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=8];\n";
  // The groups show by their fill colours alone: boxes around them would bend the chain from the crystal to the
  // bus clocks, which reads best as one straight line.
  for (const auto& group : groups) {
    for (const auto& node : graph.nodes) {
      if (node.group != group.name) {
        continue;
      }
      const bool off = graph.is_off(node.name);
      std::string label = node.name + "\\n" + frequency(node.hz);
      if (node.gated && node.hz != 0) {
        label += "\\n(gated: clock enable off)";
      }
      dot << "  " << dot_string(node.name) << " [label=" << dot_string(label) << ", hz=" << node.hz;
      if (off) {
        dot << ", style=\"rounded,dashed\", color=\"#999999\", fontcolor=\"#777777\"";
      } else {
        dot << ", fillcolor=" << dot_string(fill(node.group));
      }
      dot << "];\n";
    }
  }
  // One column per stage, so the picture reads one way.
  std::map<int, std::vector<std::string>> by_column;
  for (const auto& [name, column] : columns(graph)) {
    by_column[column].push_back(name);
  }
  for (const auto& [column, names] : by_column) {
    dot << "  { rank=same;";
    for (const auto& name : names) {
      dot << " " << dot_string(name) << ";";
    }
    dot << " }\n";
  }
  for (const auto& edge : graph.edges) {
    dot << "  " << dot_string(edge.from) << " -> " << dot_string(edge.to) << " [label=" << dot_string(edge.label);
    if (graph.is_off(edge.from) || graph.is_off(edge.to)) {
      dot << ", " << off_style;
    }
    dot << "];\n";
  }
  dot << "  legend [shape=plaintext, style=\"\", label=" << legend() << "];\n";
  dot << "}\n";
  return dot.str();
}

}  // namespace vboard::cli
