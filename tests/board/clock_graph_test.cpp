// The clock graph --clock-graph writes is the report's clock tree: every node's frequency is the report's
// figure of the same name and every figure is a node; edges carry the dividers and selections in the RCC
// registers by their field names; clocks that are off or gated are dashed; every edge points to a later column;
// the title carries the report's flash latency, voltage scale and over-drive, and a legend is drawn.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "cli_run.hpp"

namespace {

using vboard::testing::slurp;
using vboard::testing::vboard;

const std::string image = std::string(" ") + FIRMWARE_ELF;

struct Node {
  uint64_t hz = 0;
  bool dashed = false;
};

struct Graph {
  std::map<std::string, Node> nodes;
  std::map<std::pair<std::string, std::string>, std::string> edges;  // (from, to) -> "label" plus style
  std::map<std::string, int> column;                                  // from the rank=same groups, in order
  std::string title;
  bool legend = false;
};

Graph parse_dot(const std::string& dot) {
  Graph graph;
  static const std::regex node(R"re(^\s*"([^"]+)" \[label="[^"]*", hz=(\d+)(.*)\];$)re");
  static const std::regex edge(R"re(^\s*"([^"]+)" -> "([^"]+)" \[label="([^"]*)"(.*)\];$)re");
  static const std::regex title(R"re(^\s*label="(.*)";$)re");
  static const std::regex rank(R"re(^\s*\{ rank=same;(.*) \}$)re");
  static const std::regex member(R"re("([^"]+)";)re");
  std::istringstream lines(dot);
  std::string line;
  std::smatch match;
  int columns = 0;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, title)) {
      graph.title = match[1];
    } else if (std::regex_match(line, match, rank)) {
      const std::string members = match[1];
      for (std::sregex_iterator it(members.begin(), members.end(), member), end; it != end; ++it) {
        graph.column[(*it)[1]] = columns;
      }
      ++columns;
    } else if (line.rfind("  legend [", 0) == 0) {
      graph.legend = line.find("I2C1SEL = PCLK1") != std::string::npos;
    } else if (std::regex_match(line, match, node)) {
      graph.nodes[match[1]] = Node{std::stoull(match[2]), match[3].str().find("dashed") != std::string::npos};
    } else if (std::regex_match(line, match, edge)) {
      graph.edges[{match[1], match[2]}] =
          match[3].str() + (match[4].str().find("dashed") != std::string::npos ? " dashed" : "");
    }
  }
  return graph;
}

struct GraphCase {
  const char* name;
  std::string options;
  int exit_code;
  // Edges that must be there, "from", "to", label (with " dashed" when drawn dashed).
  std::vector<std::tuple<std::string, std::string, std::string>> edges;
  std::vector<std::string> dashed;  // nodes drawn dashed
  std::vector<std::string> solid;   // nodes drawn solid
  std::string power;                // what the title says of flash latency, voltage scale and over-drive
};

class ClockGraphTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(ClockGraphTest, IsTheReportsTreeWithItsDividers) {
  const auto& param = GetParam();
  // Not in the scratch directory: vboard() removes that when the board has run.
  const auto file = std::filesystem::temp_directory_path() /
                    ("vboard_clocks_" + std::to_string(::getpid()) + "_" + std::string(param.name) + ".dot");
  const auto result = vboard("run" + image + " --json --clock-graph " + file.string() + " " + param.options);
  ASSERT_EQ(result.exit_code, param.exit_code) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  const Graph graph = parse_dot(slurp(file));
  std::filesystem::remove(file);

  const auto& clocks = report.at("clocks");
  ASSERT_FALSE(clocks.empty());
  for (const auto& [name, hz] : clocks.items()) {
    const auto found = graph.nodes.find(name);
    ASSERT_NE(found, graph.nodes.end()) << name << " is in the report but not in the graph";
    EXPECT_EQ(found->second.hz, hz.get<uint64_t>()) << name;
  }
  for (const auto& [name, node] : graph.nodes) {
    EXPECT_TRUE(clocks.contains(name)) << name << " is in the graph but not in the report";
    if (node.hz == 0) {
      EXPECT_TRUE(node.dashed) << name << " is off but drawn solid";
    }
  }
  for (const auto& [from, to, label] : param.edges) {
    const auto found = graph.edges.find({from, to});
    ASSERT_NE(found, graph.edges.end()) << from << " -> " << to;
    EXPECT_EQ(found->second, label) << from << " -> " << to;
  }
  for (const auto& name : param.dashed) {
    EXPECT_TRUE(graph.nodes.at(name).dashed) << name;
  }
  for (const auto& name : param.solid) {
    EXPECT_FALSE(graph.nodes.at(name).dashed) << name;
  }
  // The picture reads one way: every node has a column and every edge goes to a later one.
  for (const auto& [name, node] : graph.nodes) {
    EXPECT_TRUE(graph.column.count(name)) << name << " is in no column";
  }
  for (const auto& [ends, label] : graph.edges) {
    ASSERT_TRUE(graph.column.count(ends.first) && graph.column.count(ends.second));
    EXPECT_LT(graph.column.at(ends.first), graph.column.at(ends.second)) << ends.first << " -> " << ends.second;
  }
  EXPECT_NE(graph.title.find(param.power), std::string::npos) << graph.title;
  for (const std::string& from_report :
       {"flash latency " + std::to_string(report.at("flash_latency").get<int>()) + " wait states (FLASH ACR LATENCY)",
        "voltage scale " + std::to_string(report.at("voltage_scale").get<int>()) + " (PWR CR1 VOS), over-drive " +
            (report.at("overdrive").get<bool>() ? "on" : "off")}) {
    EXPECT_NE(graph.title.find(from_report), std::string::npos) << graph.title;
  }
  EXPECT_NE(graph.title.find("board outcome " + report.at("outcome").get<std::string>()), std::string::npos);
  EXPECT_TRUE(graph.legend);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockGraphTest,
    ::testing::Values(
        GraphCase{"BroughtUp",
                  "",
                  0,
                  {{"HSE", "PLL input", "PLLSRC = HSE, PLLM /25"},
                   {"PLL input", "PLL VCO", "PLLN x400"},
                   {"PLL VCO", "PLL P", "PLLP /2"},
                   {"PLL P", "SYSCLK", "SW = PLL"},
                   {"HCLK", "PCLK1", "PPRE1 /4"},
                   {"PCLK1", "APB1 timers", "x2"},
                   {"PLLSAI R", "LTDC kernel", "PLLSAIDIVR /8"},
                   {"PLLSAI Q", "SAI2 kernel", "SAI2SEL = PLLSAI Q, PLLSAIDIVQ /1"},
                   {"PCLK2", "USART1 kernel", "USART1SEL = PCLK2"},
                   {"PCLK1", "I2C1 kernel", "I2C1SEL = PCLK1"},
                   {"LSI", "RTC kernel", "RTCSEL = LSI"},
                   // USART2's clock enable stays off: its kernel clock is gated.
                   {"PCLK1", "USART2 kernel", "USART2SEL = PCLK1 dashed"}},
                  {"LSE", "USART2 kernel"},
                  {"PLL VCO", "SYSCLK", "USART1 kernel"},
                  "flash latency 6 wait states (FLASH ACR LATENCY): HCLK up to 210 MHz at 3.3 V; voltage scale 1 (PWR "
                  "CR1 VOS), over-drive on (PWR CSR1 ODSWRDY): HCLK up to 216 MHz"},
        // No crystal: the clock set-up stops on HSI with every PLL off, PLLCFGR still at its reset value (N 192).
        GraphCase{"NoCrystal",
                  "--fault no-hse",
                  2,
                  {{"HSI", "SYSCLK", "SW = HSI"}, {"PLL input", "PLL VCO", "PLLN x192 dashed"}},
                  {"HSE", "PLL VCO", "PLL P", "PLLSAI R"},
                  {"HSI", "SYSCLK", "HCLK"},
                  // Stopped before over-drive and the wait states: 1 wait state covers 30 MHz, HSI's 16 MHz.
                  "flash latency 0 wait states (FLASH ACR LATENCY): HCLK up to 30 MHz at 3.3 V"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockGraph, AnUnwritableFileIsBadInput) {
  const auto result = vboard("run" + image + " --clock-graph /nonexistent/dir/clocks.dot");
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_NE(result.err.find("--clock-graph /nonexistent/dir/clocks.dot"), std::string::npos) << result.err;
}

}  // namespace
