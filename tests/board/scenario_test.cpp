#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.hpp"

namespace vboard::testing {
namespace {

namespace fs = std::filesystem;

std::string image() {
  return std::string(FIRMWARE_ELF);
}

// A directory of its own (the vboard helper removes its scratch directory on each call).
fs::path scenario_directory(const std::string& name) {
  const auto directory = fs::temp_directory_path() / ("vboard_scenarios_" + std::to_string(::getpid()) + "_" + name);
  fs::create_directories(directory);
  return directory;
}

// What a shipped scenario shows besides its outcome, in the report (standard output) and the trace (standard
// error). A scenario added to scenarios/ runs to its "# Expect:" line without an entry here.
const std::map<std::string, std::vector<std::pair<bool, std::string>>> shown{
    {"no-crystal.yaml",
     {{true, "spins in:       _Error_Handler"},
      {true, "RCC.CR.HSEON = 1"},
      {true, "RCC.CR.HSERDY = 0"},
      {true, "RCC.CFGR.SWS = 0"},
      {true, "SystemCoreClock = 16000000"},
      {false, "<- HAL_RCC_OscConfig"}}},
    {"selftest-debug.yaml",
     {{true, "stopped at:     arm_max_f32"},
      {true, "refIndex = 214"},
      {true, "testIndex = 0 "},
      {true, "Fft_output_array[211:216] = [ 50.783413, 114.710396, 327.57205, 208.00156, 48.12909 ]"},
      {false, "<- arm_cmplx_mag_f32"}}},
};

// Every scenario of scenarios/ ends as its header says (outcome and exit code) and shows what its header tells.
TEST(ShippedScenarios, EachRunsToTheOutcomeItsHeaderStates) {
  const std::regex expect(R"(# Expect: outcome (\w+), exit (\d+))");
  for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "scenarios")) {
    if (entry.path().extension() != ".yaml") {
      continue;
    }
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::smatch stated;
    const std::string text = slurp(entry.path());
    ASSERT_TRUE(std::regex_search(text, stated, expect)) << "the header states no '# Expect: outcome X, exit N'";
    // Run from a copy, so what a scenario writes beside itself lands in a scratch directory, not in the sources.
    const fs::path copy = scenario_directory("shipped") / name;
    fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
    const CliResult result = vboard("run " + image() + " --scenario " + copy.string());
    fs::remove_all(copy.parent_path());
    EXPECT_EQ(result.exit_code, std::stoi(stated[2])) << result.err;
    EXPECT_EQ(result.out.rfind("outcome:        " + stated[1].str() + "\n", 0), 0U) << result.out;
    if (const auto what = shown.find(name); what != shown.end()) {
      for (const auto& [in_report, line] : what->second) {
        EXPECT_NE((in_report ? result.out : result.err).find(line), std::string::npos) << line;
      }
    }
  }
  for (const auto& [name, lines] : shown) {
    EXPECT_TRUE(fs::exists(fs::path(SOURCE_DIR) / "scenarios" / name)) << name << " is missing from scenarios/";
  }
}

// A scenario and the command line it stands for make the same run: the same report, trace and waveforms.
TEST(ScenarioRun, ReportsWhatItsCommandLineReports) {
  const fs::path directory = scenario_directory("same");
  const fs::path typed = directory / "typed";
  fs::create_directories(typed);
  const std::string scenario = (directory / "run.yaml").string();
  std::ofstream(scenario) << "# the bring-up up to I2C1, with a changed reference and a pin driven\n"
                             "until: MX_I2C1_Init\n"
                             "set:\n  refIndex: 214\n  TIM2.ARR: 999\n"
                             "print: [refIndex, RCC.CR, 'TIM2.ARR']\n"
                             "pin: [PD6=1@2ms]\n"
                             "trace: [calls=MX_*, mmio=RCC]\n"
                             "trace-file: trace.txt\n"
                             "vcd: run.vcd\n"
                             "time-limit: 100\n"
                             "json: true\n";
  const CliResult from_file = vboard("run " + image() + " --scenario " + scenario);
  const CliResult from_options =
      vboard("run " + image() +
             " --until MX_I2C1_Init --set refIndex=214 --set TIM2.ARR=999 --print refIndex,RCC.CR,TIM2.ARR"
             " --pin PD6=1@2ms --trace 'calls=MX_*' --trace mmio=RCC --trace-file " +
             (typed / "trace.txt").string() + " --vcd " + (typed / "run.vcd").string() + " --time-limit 100 --json");
  ASSERT_EQ(from_options.exit_code, 0) << from_options.err;
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, from_options.out);
  EXPECT_NE(from_file.out.find("\"outcome\": \"until\""), std::string::npos);
  const std::string trace = slurp(directory / "trace.txt");
  EXPECT_NE(trace.find("-> MX_GPIO_Init"), std::string::npos);
  EXPECT_EQ(trace, slurp(typed / "trace.txt"));
  const std::string vcd = slurp(directory / "run.vcd");
  EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
  EXPECT_EQ(vcd, slurp(typed / "run.vcd"));
  fs::remove_all(directory);
}

// What the board refuses once it has the image (an unknown symbol, a member no structure has) names the line of
// the scenario that gave it, with the option's own message; exit 64 and one line.
TEST(ScenarioRun, AValueTheImageRefusesNamesItsLine) {
  const fs::path directory = scenario_directory("refused");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"json: true\nuntil: no_such_function\n", ":2: --until no_such_function: unknown symbol"},
      {"set:\n  refIndex: 214\n  huart1.Init.BaudRat: 9600\n", ":3: --set huart1.Init.BaudRat: "},
      {"print:\n  - testIndex\n  - RCC.PLLCFG\n", ":3: --print RCC.PLLCFG: RCC has no register PLLCFG"},
  };
  for (const auto& [text, message] : cases) {
    const std::string scenario = (directory / "refused.yaml").string();
    std::ofstream(scenario) << text;
    const CliResult result = vboard("run " + image() + " --scenario " + scenario);
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.err.rfind("vboard: " + scenario + message, 0), 0U) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  fs::remove_all(directory);
}

// A file that is no scenario ends the command before any run: exit 64, one line, no report.
TEST(ScenarioRun, AFileThatIsNoScenarioIsExit64InOneLine) {
  const fs::path directory = scenario_directory("no_scenario");
  const std::string not_yaml = (directory / "notes.yaml").string();
  std::ofstream(not_yaml) << "until: [main\n";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(directory / "missing.yaml").string(), ": no such file"},
      {directory.string(), ": a directory"},
      {image(), ": a binary file, not YAML (the image?)"},
      {not_yaml, ":2: not YAML"},
  };
  for (const auto& [path, message] : cases) {
    const CliResult result = vboard("run " + image() + " --scenario " + path);
    EXPECT_EQ(result.exit_code, 64) << path;
    EXPECT_NE(result.err.find(path + message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  fs::remove_all(directory);
}

// `vboard regs` takes a scenario as `vboard run` does: the values run the image, an option the listing refuses is
// refused from the file too, and a value the image refuses names its line.
TEST(ScenarioRun, RegsTakesAScenarioAsRunDoes) {
  const fs::path directory = scenario_directory("regs");
  const std::string scenario = (directory / "regs.yaml").string();
  const struct {
    const char* text;
    int exit_code;
    std::string shown;  // in the listing, or at the start of the refusal
  } cases[] = {
      {"until: MX_GPIO_Init\n", 0, "values after the run (outcome until at MX_GPIO_Init"},
      {"until: main\nsave-state: regs.state\n", 64, "vboard: " + scenario + ":2: regs does not take --save-state"},
      {"until: nosuch\n", 64, "vboard: " + scenario + ":1: --until nosuch: unknown symbol"},
  };
  for (const auto& [text, exit_code, shown] : cases) {
    std::ofstream(scenario) << text;
    const CliResult result = vboard("regs " + image() + " RCC.CR --scenario " + scenario);
    EXPECT_EQ(result.exit_code, exit_code) << text << result.err;
    EXPECT_NE((exit_code == 0 ? result.out : result.err.substr(0, shown.size())).find(shown), std::string::npos)
        << result.out << result.err;
  }
  EXPECT_FALSE(fs::exists(directory / "regs.state"));
  fs::remove_all(directory);
}

}  // namespace
}  // namespace vboard::testing
