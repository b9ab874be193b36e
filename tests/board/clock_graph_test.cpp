// The clock graph --clock-graph writes is the report's clock tree: every node's frequency is the report's
// figure of the same name and every figure is a node; edges carry the dividers and selections in the RCC
// registers; clocks that are off or gated are dashed.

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
};

Graph parse_dot(const std::string& dot) {
  Graph graph;
  static const std::regex node(R"re(^\s*"([^"]+)" \[label="[^"]*", hz=(\d+)(.*)\];$)re");
  static const std::regex edge(R"re(^\s*"([^"]+)" -> "([^"]+)" \[label="([^"]*)"(.*)\];$)re");
  std::istringstream lines(dot);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, node)) {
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
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockGraphTest,
    ::testing::Values(
        GraphCase{"BroughtUp",
                  "",
                  0,
                  {{"HSE", "PLL input", "/M 25"},
                   {"PLL input", "PLL VCO", "xN 400"},
                   {"PLL VCO", "PLL P", "/P 2"},
                   {"PLL P", "SYSCLK", "SW"},
                   {"HCLK", "PCLK1", "/APB 4"},
                   {"PCLK1", "APB1 timers", "x2"},
                   {"PLLSAI R", "LTDC kernel", "/DIVR 8"},
                   {"PCLK2", "USART1 kernel", "SEL"},
                   // USART2's clock enable stays off: its kernel clock is gated.
                   {"PCLK1", "USART2 kernel", "SEL dashed"}},
                  {"LSE", "USART2 kernel"},
                  {"PLL VCO", "SYSCLK", "USART1 kernel"}},
        // No crystal: the clock set-up stops on HSI with every PLL off, PLLCFGR still at its reset value (N 192).
        GraphCase{"NoCrystal",
                  "--fault no-hse",
                  2,
                  {{"HSI", "SYSCLK", "SW"}, {"PLL input", "PLL VCO", "xN 192 dashed"}},
                  {"HSE", "PLL VCO", "PLL P", "PLLSAI R"},
                  {"HSI", "SYSCLK", "HCLK"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockGraph, AnUnwritableFileIsBadInput) {
  const auto result = vboard("run" + image + " --clock-graph /nonexistent/dir/clocks.dot");
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_NE(result.err.find("--clock-graph /nonexistent/dir/clocks.dot"), std::string::npos) << result.err;
}

}  // namespace
