/*
 * Checks how a YAML scenario given with --scenario is turned into command-line options: which
 * files and contents are refused, with what message, and how accepted values combine with typed
 * ones. The file-based tests write scenario text into a temporary directory, run a command line
 * through parse_command_line, and look at the returned CliRequest or at the text of the BadInput
 * thrown. A table of bad scenarios drives one parameterised test. The last test needs no files and
 * calls locate_in_scenario directly. Messages and line numbers are compared as text, so rewording
 * a refusal in the parser means changing it here too.
 */
#include "cli/scenario.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/options.hpp"

namespace vboard::cli {
namespace {

namespace fs = std::filesystem;

// A directory of scenario files for one test; the image named on the command line need not exist, since parsing
// never opens it.
class ScenarioFiles : public ::testing::Test {
 protected:
  ScenarioFiles() {
    // Not null here: googletest sets the current test before it constructs the fixture.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char& c : name) {
      // Parameterised tests have '/' in both names, which would nest directories.
      // Scenarios/ScenarioRefusal with NamesTheFileAndLine/UnknownKey becomes
      // Scenarios_ScenarioRefusal_NamesTheFileAndLine_UnknownKey, a single path component.
      c = c == '/' ? '_' : c;
    }
    // The process id keeps test processes running at the same time out of each other's files; the
    // test name does the same for tests within one process.
    directory = fs::temp_directory_path() / ("vboard_scenario_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(directory);
  }
  ~ScenarioFiles() override { fs::remove_all(directory); }

  // The name may contain subdirectories, as in sub/s.yaml; they are created first because ofstream
  // does not create them. An existing file of that name is overwritten.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = directory / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a parser can open the path.
    std::ofstream(path) << text;
    return path.string();
  }

  // Takes the arguments by value because it puts the program name in front of them, where argv[0]
  // belongs; callers start at the subcommand.
  static CliRequest parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vboard");
    std::vector<const char*> argv;
    for (const auto& arg : args) {
      // These pointers borrow from args, so args must not change from here until
      // parse_command_line returns. That is why the program name is inserted before the loop.
      argv.push_back(arg.c_str());
    }
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
  }

  // The message a command line is refused with, or "accepted".
  static std::string refusal(const std::vector<std::string>& args) {
    // Only BadInput counts as a refusal. Another exception type passes through and fails the test
    // instead of being compared as a message.
    try {
      parse(args);
      return "accepted";
    } catch (const BadInput& error) {
      return error.what();
    }
  }

  fs::path directory;
};

// One row of the refusal table. The name becomes the last part of the test's name, so googletest
// needs it to be unique and made of letters, digits or underscores.
struct BadScenario {
  const char* name;
  const char* text;
  int line;             // 0: the refusal names the file without a line
  const char* message;  // what follows "FILE:LINE: "
};

// Each refusal names the file and the line of the key or value at fault; a value the option refuses carries the
// option's own message.
const BadScenario bad_scenarios[] = {
    {"UnknownKey", "until: main\nuntill: Fft_init\n", 2, "unknown key 'untill'; did you mean until?"},
    {"KeyWithDashes", "# a comment\n--time-limit: 5\n", 2,
     "unknown key '--time-limit': write the option's name without its dashes; did you mean time-limit?"},
    {"KeyFarFromAnyOption", "colour: red\n", 1, "unknown key 'colour'; the keys are the long names of vboard run's"},
    {"KeyTwice", "fault: no-hse\nset: {refIndex: 1}\nfault: no-lsi\n", 3,
     "fault is given twice (lines 1 and 3); give it once, with a list for several values"},
    {"AnotherScenario", "scenario: other.yaml\n", 1, "a scenario does not name another scenario"},
    {"NoValue", "json: true\nuntil:\n", 2, "until: no value; write until: VALUE, or leave the key out"},
    {"ListForOneValue", "until: [main, Fft_init]\n", 1, "until: takes one value, not a list of 2"},
    {"MapForOneValue", "time-limit:\n  ms: 5\n", 2, "time-limit: takes one value, not a map of NAME: VALUE entries"},
    {"FlagNotBoolean", "json: maybe\n", 1, "json: 'maybe': this option is a flag, so write true or false"},
    {"NestedList", "set:\n  - refIndex=1\n  - [testIndex=2]\n", 3, "set: each element of the list is one value"},
    {"MapAsEntryValue", "set:\n  refIndex: {a: 1}\n", 2, "set: refIndex: a map is no value"},
    {"ValueTheOptionRefuses", "# limits\ntime-limit: 0\n", 2, "--time-limit 0: must be at least 1 ms"},
    {"BadPinInAList", "pin:\n  - PD6=1@2ms\n  - PD6=2@3ms\n", 3, "--pin PD6=2@3ms: bad level '2'"},
    {"BadPinInAMapList", "pin:\n  PD6:\n    - 1@2ms\n    - 0@soon\n", 4, "--pin PD6=0@soon: bad time 'soon'"},
    {"BadTraceEntry", "trace:\n  calls: 'MX_*'\n  bogus: x\n", 3, "--trace bogus=x: write mmio"},
    {"BadSetEntry", "set:\n  - refIndex=214\n  - testIndex\n", 3, "--set testIndex: write SYMBOL=VALUE"},
    {"BadChoice", "backup-rtc: lsx\n", 1, "--backup-rtc lsx: write lse, lsi, hse or none; did you mean lse or lsi?"},
    {"NotYaml", "until: [main\nfault: no-hse\n", 2, "not YAML: end of sequence flow not found"},
    {"NotAMap", "- until: main\n", 1, "a scenario is a map of options (e.g. until: Fft_process), not a list"},
    {"SingleValue", "until main\n", 1, "a scenario is a map of options (e.g. until: Fft_process), not a single value"},
    {"TwoDocuments", "until: main\n---\nfault: no-hse\n", 3, "a second YAML document; a scenario is one map"},
    {"Empty", "# nothing yet\n", 0, "empty; a scenario is a map of options"},
    {"OptionsThatClash", "time-limit: 50\nrun-for: 600\n", 2, "--run-for and --time-limit: give one"},
    {"WhatTheDebuggerCannotTake", "set: {refIndex: 1}\ngdb: 3333\n", 2, "--gdb does not take --set"},
};

// Found by googletest through argument-dependent lookup; without it a failure would show the
// struct's raw bytes rather than the row's name.
void PrintTo(const BadScenario& bad, std::ostream* out) {
  *out << bad.name;
}

class ScenarioRefusal : public ScenarioFiles, public ::testing::WithParamInterface<BadScenario> {};

TEST_P(ScenarioRefusal, NamesTheFileAndLine) {
  const BadScenario& bad = GetParam();
  const std::string path = write("s.yaml", bad.text);
  const std::string at = bad.line == 0 ? path + ": " : path + ":" + std::to_string(bad.line) + ": ";
  const std::string message = refusal({"run", "fw.elf", "--scenario", path});
  // The location has to open the message. If the scenario is wrongly accepted, the text compared
  // is "accepted", so the test fails here.
  EXPECT_EQ(message.substr(0, at.size()), at) << message;
  // A substring search, so a row may hold just part of a long message, as KeyFarFromAnyOption
  // does.
  EXPECT_NE(message.find(bad.message), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRefusal, ::testing::ValuesIn(bad_scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the board cannot take as a scenario is refused in one line, before anything else.
TEST_F(ScenarioFiles, AFileThatIsNoScenarioIsRefused) {
  // Opening a FIFO for reading blocks until a writer appears, and none does here. The file's type
  // therefore has to be checked before it is opened, or this test hangs.
  const std::string fifo = (directory / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (directory / "missing.yaml").string();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "--scenario " + missing + ": no such file; give the scenario's YAML file"},
      {directory.string(), "--scenario " + directory.string() + ": a directory"},
      {fifo, "--scenario " + fifo + ": not a regular file"},
      {"", "--scenario '': empty file name"},
  };
  for (const auto& [path, expected] : cases) {
    const std::string message = refusal({"run", "fw.elf", "--scenario", path});
    // Compares the beginning only, so a message may go on with further advice after the expected
    // text.
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  }
}

TEST_F(ScenarioFiles, AScenarioGivesTheOptionsItsCommandLineGives) {
  // Covers the ways to give several values: a map, a list, and a map holding lists, where PD6:
  // [1@2ms, 0@3ms] stands for two --pin options. The quotes around RCC.CR,RCC.CFGR keep YAML from
  // splitting it at the comma, so it stays one --print value.
  const std::string path = write("s.yaml",
                                 "set:\n  refIndex: 214\n  TIM2.ARR: 999\n"
                                 "until: MX_GPIO_Init\n"
                                 "print: [testIndex, 'RCC.CR,RCC.CFGR']\n"
                                 "fault: no-lsi\n"
                                 "pin:\n  PD6: [1@2ms, 0@3ms]\n  PI8: 1@7ms\n"
                                 "trace:\n  - mmio=RCC\n  - calls=MX_*\n"
                                 "time-limit: 600\nobserve: 2000\njson: yes\npins: false\n");
  const CliRequest scenario = parse({"run", "fw.elf", "--scenario", path});
  // The same request typed out, in the same order. "pins: false" has no counterpart here, since a
  // flag set to false equals one not given.
  const CliRequest typed =
      parse({"run",          "fw.elf",       "--set",     "refIndex=214", "--set",   "TIM2.ARR=999",
             "--until",      "MX_GPIO_Init", "--print",   "testIndex",    "--print", "RCC.CR,RCC.CFGR",
             "--fault",      "no-lsi",       "--pin",     "PD6=1@2ms",    "--pin",   "PD6=0@3ms",
             "--pin",        "PI8=1@7ms",    "--trace",   "mmio=RCC",     "--trace", "calls=MX_*",
             "--time-limit", "600",          "--observe", "2000",         "--json"});
  // Must stop the test on a mismatch: the loop indexes the scenario's sets by the typed request's
  // count.
  ASSERT_EQ(scenario.run.sets.size(), typed.run.sets.size());
  for (size_t i = 0; i < typed.run.sets.size(); ++i) {
    EXPECT_EQ(scenario.run.sets[i].target, typed.run.sets[i].target);
    EXPECT_EQ(scenario.run.sets[i].text, typed.run.sets[i].text);
  }
  EXPECT_EQ(scenario.run.until, typed.run.until);
  EXPECT_EQ(scenario.run.prints, typed.run.prints);
  EXPECT_EQ(scenario.run.faults, typed.run.faults);
  // Two drives for PD6 and one for PI8.
  ASSERT_EQ(scenario.run.pin_drives.size(), 3U);
  for (size_t i = 0; i < typed.run.pin_drives.size(); ++i) {
    EXPECT_EQ(scenario.run.pin_drives[i].port, typed.run.pin_drives[i].port);
    EXPECT_EQ(scenario.run.pin_drives[i].pin, typed.run.pin_drives[i].pin);
    EXPECT_EQ(scenario.run.pin_drives[i].at, typed.run.pin_drives[i].at);
  }
  EXPECT_EQ(scenario.run.trace.mmio_peripherals, typed.run.trace.mmio_peripherals);
  EXPECT_EQ(scenario.run.trace.calls, typed.run.trace.calls);
  EXPECT_EQ(scenario.run.time_limit_ms, 600U);
  EXPECT_EQ(scenario.run.observe_us, 2000U);
  EXPECT_TRUE(scenario.json);
  EXPECT_FALSE(scenario.run.pins);
}

// A single value on the command line replaces the file's, a flag included; a repeatable option's values come after
// the file's, so the command line's --set of the same variable is written last and wins.
TEST_F(ScenarioFiles, TheCommandLineOverridesTheScenario) {
  const std::string path =
      write("s.yaml", "until: Fft_init\ntime-limit: 600\njson: true\nset: {refIndex: 214}\nfault: no-hse\n");
  // The file turns json on, so the flag needs its =false form to be turned off again.
  const CliRequest request = parse({"run", "fw.elf", "--scenario", path, "--until", "MX_GPIO_Init", "--json=false",
                                    "--set", "refIndex=215", "--fault", "no-lsi"});
  EXPECT_EQ(request.run.until, "MX_GPIO_Init");
  EXPECT_EQ(request.run.time_limit_ms, 600U) << "what the command line does not give stays the file's";
  EXPECT_FALSE(request.json);
  ASSERT_EQ(request.run.sets.size(), 2U);
  EXPECT_EQ(request.run.sets[0].text, "214");
  EXPECT_EQ(request.run.sets[1].text, "215");
  EXPECT_EQ(request.run.faults, (std::vector<std::string>{"no-hse", "no-lsi"}));
  // The command line's IMAGE wins over the file's; without one, the file's is the run's.
  const std::string named = write("named.yaml", "image: build/fw.elf\n");
  EXPECT_EQ(parse({"run", "other.elf", "--scenario", named}).image, "other.elf");
  // The file's relative image is joined to the directory of named.yaml, not to the working
  // directory.
  EXPECT_EQ(parse({"run", "--scenario", named}).image, (directory / "build/fw.elf").string());
  // rfind with position 0 matches only at the start, so a result of 0 means "begins with". No
  // single line is at fault for a missing image, so the message names the option and the file
  // without a line.
  EXPECT_EQ(refusal({"run", "--scenario", path}).rfind("--scenario " + path + ": no image; give IMAGE", 0), 0U);
}

// Paths in a scenario are the scenario's neighbours, wherever the board is started; other values stay as written.
TEST_F(ScenarioFiles, RelativePathsStartFromTheScenarioDirectory) {
  // The trace entry is there because trace-file without a trace is refused.
  const std::string path = write("sub/s.yaml",
                                 "image: ../fw.elf\ntrace: calls=MX_*\ntrace-file: out/trace.txt\n"
                                 "clock-graph: /tmp/clocks.dot\nuart: [USART1=usart1.bin, USART6=-]\n"
                                 "screenshot: panel.png\nsave-state: booted.state\nset: {refIndex: 214}\n"
                                 "log: guest,warn\nlog-file: events.log\n");
  const CliRequest request = parse({"run", "--scenario", path});
  const fs::path sub = directory / "sub";
  // The ".." is resolved in the text: sub/../fw.elf becomes fw.elf in the parent directory.
  EXPECT_EQ(request.image, (directory / "fw.elf").string());
  EXPECT_EQ(request.trace_file, (sub / "out/trace.txt").string());
  EXPECT_EQ(request.clock_graph, "/tmp/clocks.dot");
  ASSERT_EQ(request.run.uarts.size(), 2U);
  // Only the part after "USART1=" is a path, and only that part is joined to the directory; the
  // "-" of USART6 is left alone.
  EXPECT_EQ(request.run.uarts[0].path, (sub / "usart1.bin").string());
  EXPECT_EQ(request.run.uarts[1].path, "-");
  EXPECT_EQ(request.screenshot, (sub / "panel.png").string());
  EXPECT_EQ(request.save_state, (sub / "booted.state").string());
  EXPECT_EQ(request.log_file, (sub / "events.log").string());
  EXPECT_EQ(request.run.sets.at(0).target, "refIndex");
}

// The command line's own mistakes are not the file's; where the two refuse each other, the file's line is named.
TEST_F(ScenarioFiles, ARefusalIsTheFilesOnlyWhenItsValuesCauseIt) {
  const std::string path = write("s.yaml", "until: main\nrun-for: 600\n");
  const std::string typed = refusal({"run", "fw.elf", "--scenario", path, "--observe", "0"});
  EXPECT_EQ(typed.rfind("--observe 0: must be at least 1 us", 0), 0U) << typed;
  // Neither side is wrong alone. The line reported is that of run-for, the file's half of the
  // clash.
  const std::string clash = refusal({"run", "fw.elf", "--scenario", path, "--time-limit", "100"});
  EXPECT_EQ(clash.rfind(path + ":2: --run-for and --time-limit: give one", 0), 0U) << clash;
  // What the file lacks, the command line may give.
  const std::string trace_file = write("t.yaml", "trace-file: trace.txt\n");
  EXPECT_EQ(refusal({"run", "fw.elf", "--scenario", trace_file, "--trace", "calls=MX_*"}), "accepted");
  EXPECT_EQ(refusal({"run", "fw.elf", "--scenario", trace_file}).rfind(trace_file + ":1: --trace-file", 0), 0U);
}

// Errors found once the image is loaded name the scenario's line when they echo one of its values.
TEST(ScenarioLocation, AnErrorThatEchoesAValueGetsItsLine) {
  // The option, its value as the file gives it, and its line.
  const std::vector<ScenarioValue> values{
      {"set", "nosuch=1", 3}, {"print", "testIndex,RCC.PLLCFG", 5}, {"until", "Fft", 7}, {"image", "/x/fw.elf", 1}};
  // A message matches on a whole name or value, not on a prefix: "nosuch" finds nosuch=1 and
  // RCC.PLLCFG finds its element of the comma list, but Fft_init does not match the value Fft. An
  // option absent from the file, such as --call, leaves the message unchanged.
  const struct {
    const char* message;
    const char* located;
  } cases[] = {
      {"--set nosuch: unknown symbol", "s.yaml:3: --set nosuch: unknown symbol"},
      {"--set nosuch=1: does not fit", "s.yaml:3: --set nosuch=1: does not fit"},
      {"--print RCC.PLLCFG: RCC has no register PLLCFG", "s.yaml:5: --print RCC.PLLCFG: RCC has no register PLLCFG"},
      {"--until Fft_init: unknown symbol", "--until Fft_init: unknown symbol"},
      {"--until Fft: unknown symbol", "s.yaml:7: --until Fft: unknown symbol"},
      {"--call nosuch: unknown symbol", "--call nosuch: unknown symbol"},
      {"image /x/fw.elf: not an ELF file", "s.yaml:1: image /x/fw.elf: not an ELF file"},
  };
  for (const auto& [message, located] : cases) {
    EXPECT_EQ(locate_in_scenario("s.yaml", values, message), located);
  }
}

}  // namespace
}  // namespace vboard::cli
