// The event log on the real image, through the command: every entry in time order with its moment, place,
// register and origin, the same entries in the --log-file and the JSON, and the summary counting what they show.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.hpp"

namespace vboard::testing {
namespace {

// FIRMWARE_ELF comes from the build; the path carries no surrounding spaces, so each command line
// below adds its own.
const std::string image = std::string(FIRMWARE_ELF);

// One log row, its fields in the order of the capture groups in read_log, which fills the struct
// by position: reorder one and the other must follow.
struct Line {
  double time_ms = 0;
  uint64_t instructions = 0;
  std::string category;
  std::string origin;
  // Kept as text, "0x" and eight hex digits, since the tests only compare it with another row's.
  std::string pc;
  std::string function;
  // The message after the function name; it may contain further colons.
  std::string rest;
};

// Parses text row by row. A row that does not fit the pattern fails the calling test but does not
// end the reading, so the remaining rows are still checked.
std::vector<Line> read_log(const std::string& text) {
  // The function group is lazy and ends at the first colon followed by a space: a name with "::"
  // in it stays whole, and in "main: TIM4.CR1 <- 0x00000001: TIM4: write" only "main" is the
  // function.
  static const std::regex pattern(R"(^\[ *([0-9.]+) ms\] #([0-9]+) ([a-z]+) ([a-z]+) (0x[0-9a-f]{8}) (.*?): (.*)$)");
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(row, match, pattern)) << row;
    // After a failed match the groups are empty, and std::stod would throw on them.
    if (match.empty()) {
      continue;
    }
    lines.push_back(Line{std::stod(match[1]), std::stoull(match[2]), match[3], match[4], match[5], match[6], match[7]});
  }
  return lines;
}

// One boot with every category on: the debugger's --set writes (to TIM4, unclocked, and to a register of the
// FMC, clocked for it, that the model only stores), a pin drive, a fault of a USART the image never
// starts (so the run still ends idle).
struct LoggedBoot {
  CliResult result;
  std::vector<Line> lines;
  // Stays null when the command fails, so a test checks exit_code before it indexes the report.
  nlohmann::json report;
};

// The static local boots the image on the first call and hands the same result to every later
// caller in the process; the tests may therefore run in any order, and pointers into its lines
// stay valid.
const LoggedBoot& logged_boot() {
  static const LoggedBoot boot = [] {
    // The process id keeps test processes running in parallel out of each other's directory.
    const auto directory = std::filesystem::temp_directory_path() / ("vboard_event_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto log = directory / "run.log";
    LoggedBoot made;
    made.result = vboard(
        "run " + image +
        " --set 0x40000800=1 --set RCC.AHB3ENR.FMCEN=1 --set 0xA0000000=0x30DB --pin PA0=1@7ms --fault uart4-no-teack"
        " --log all --log-file " +
        log.string() + " --json");
    made.lines = read_log(slurp(log));
    if (made.result.exit_code == 0) {
      made.report = nlohmann::json::parse(made.result.out);
    }
    // Only now, since the log has to be read from the directory first.
    std::filesystem::remove_all(directory);
    return made;
  }();
  return boot;
}

// Returns the first entry of exactly this category whose message contains part, or null. The
// pointer goes into the caller's vector and lives only as long as that does.
const Line* find_line(const std::vector<Line>& lines, const std::string& category, const std::string& part) {
  for (const auto& line : lines) {
    if (line.category == category && line.rest.find(part) != std::string::npos) {
      return &line;
    }
  }
  return nullptr;
}

TEST(EventLog, ADebuggersWriteIsTheDebuggersWithTheRegisterItWrote) {
  const LoggedBoot& boot = logged_boot();
  ASSERT_EQ(boot.result.exit_code, 0) << boot.result.err;
  EXPECT_EQ(boot.report["outcome"], "idle");
  const Line* guest = find_line(boot.lines, "guest", "TIM4.CR1 <- 0x00000001: TIM4: write");
  ASSERT_NE(guest, nullptr) << "the write to TIM4, whose clock is off when main is entered";
  EXPECT_EQ(guest->origin, "debugger");
  EXPECT_EQ(guest->function, "main");
  // A count of one leaves room for the debugger's write alone.
  EXPECT_EQ(boot.report["event_counts"]["guest"], 1) << "the firmware itself makes no guest error";

  // The value 0x30DB given to --set appears padded to eight digits.
  const Line* unimp = find_line(boot.lines, "unimp", "FMC.BCR1 <- 0x000030db: FMC.BCR1: written");
  ASSERT_NE(unimp, nullptr) << "a register whose behaviour the FMC model stores only";
  EXPECT_EQ(unimp->origin, "debugger");
  EXPECT_EQ(unimp->function, "main");
  EXPECT_EQ(unimp->pc, guest->pc) << "both act at main's entry";
}

TEST(EventLog, EveryEntryComesInTimeOrderAndTheJsonCarriesTheSameEntries) {
  const LoggedBoot& boot = logged_boot();
  ASSERT_EQ(boot.result.exit_code, 0) << boot.result.err;
  const auto& events = boot.report["events"];
  // The loop below uses one index for both lists, so a difference in size has to end the test
  // here.
  ASSERT_EQ(events.size(), boot.lines.size()) << "the whole boot fits in the JSON's bound";
  EXPECT_EQ(boot.report["events_not_kept"], 0);
  for (size_t i = 0; i < boot.lines.size(); ++i) {
    if (i > 0) {
      // Equal values are allowed, as several entries can fall on the same instruction.
      ASSERT_GE(boot.lines[i].instructions, boot.lines[i - 1].instructions) << "line " << i;
      ASSERT_GE(boot.lines[i].time_ms, boot.lines[i - 1].time_ms) << "line " << i;
    }
    ASSERT_EQ(events[i]["sequence"], i);
    ASSERT_EQ(events[i]["category"], boot.lines[i].category) << "line " << i;
    ASSERT_EQ(events[i]["instructions"], boot.lines[i].instructions) << "line " << i;
    ASSERT_EQ(events[i]["function"], boot.lines[i].function) << "line " << i;
  }
  const Line* fault = find_line(boot.lines, "fault", "fault uart4-no-teack injected");
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->origin, "board");
  // Comparing addresses works because find_line points into boot.lines itself: equality means the
  // fault is the very first row.
  EXPECT_EQ(&boot.lines.front(), fault) << "injected before the reset vector runs";
  const Line* pin = find_line(boot.lines, "pins", "PA0 driven high by the board side");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->origin, "board");
  // The moment asked for by PA0=1@7ms.
  EXPECT_DOUBLE_EQ(pin->time_ms, 7.0);
}

// TIM6 is the HAL's 1 ms time base: once the clock tree is set up, its handler is entered every millisecond
// and returns before the next entry.
TEST(EventLog, Tim6InterruptsAreEnteredAndLeftAtOneKilohertz) {
  const LoggedBoot& boot = logged_boot();
  ASSERT_EQ(boot.result.exit_code, 0) << boot.result.err;
  std::vector<const Line*> tim6;
  for (const auto& line : boot.lines) {
    // A prefix test; the trailing space keeps out longer numbers that begin with 54.
    if (line.category == "irq" && line.rest.rfind("IRQ54 ", 0) == 0) {
      tim6.push_back(&line);
    }
  }
  ASSERT_GT(tim6.size(), 800U) << "about 500 ticks of half a second, each an entry and a return";
  size_t ticks = 0;
  // Entries sit at even indexes and their returns at the odd ones after them. The bound leaves out
  // a last entry whose return was not logged before the run ended.
  for (size_t i = 0; i + 1 < tim6.size(); i += 2) {
    ASSERT_EQ(tim6[i]->rest.rfind("IRQ54 entered from 0x", 0), 0U) << tim6[i]->rest;
    ASSERT_EQ(tim6[i]->function, "TIM6_DAC_IRQHandler");
    ASSERT_EQ(tim6[i + 1]->rest, "IRQ54 returned to thread mode");
    // The first comparison is the third entry (index 4) against the second (index 2); the interval
    // between the first two is not judged.
    if (i >= 4) {
      ++ticks;
      ASSERT_NEAR(tim6[i]->time_ms - tim6[i - 2]->time_ms, 1.0, 1e-4) << "tick " << i / 2;
    }
  }
  // 401 ticks need the loop to reach index 804, which takes at least 806 rows.
  EXPECT_GT(ticks, 400U);
}

// "(x62)" at the end of a summary entry, else once.
uint64_t summary_count(const std::string& entry) {
  static const std::regex times(R"(\(x([0-9]+)\)$)");
  std::smatch match;
  return std::regex_search(entry, match, times) ? std::stoull(match[1]) : 1;
}

TEST(EventLog, TheSummaryCountsWhatTheLogShows) {
  const LoggedBoot& boot = logged_boot();
  ASSERT_EQ(boot.result.exit_code, 0) << boot.result.err;
  std::map<std::string, uint64_t> lines;
  for (const auto& line : boot.lines) {
    ++lines[line.category];
  }
  for (const auto& [category, count] : boot.report["event_counts"].items()) {
    // A category that has no row in the log reads as 0 here, so a count reported for it fails.
    EXPECT_EQ(count.get<uint64_t>(), lines[category]) << category;
  }
  for (const auto& [summary, category] : std::vector<std::pair<std::string, std::string>>{
           {"guest_errors", "guest"}, {"warnings", "warn"}, {"unimplemented", "unimp"}}) {
    uint64_t total = 0;
    for (const auto& entry : boot.report[summary]) {
      // The summary folds repeats into one entry while the log has a row for each: an entry ending
      // in "(x62)" stands for 62 rows.
      total += summary_count(entry.get<std::string>());
    }
    EXPECT_EQ(total, lines[category]) << summary;
  }
  EXPECT_GT(lines["warn"], 10U) << "the LTDC's warning, once per scan";
}

struct LogOptionCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* arguments;  // after the image
  // Has to occur somewhere in standard error; the rest of the text is free.
  const char* message;
};

class LogOptionMistakes : public ::testing::TestWithParam<LogOptionCase> {};

// Refused before anything runs: exit 64, one line, no report.
TEST_P(LogOptionMistakes, AreRefusedBeforeTheRun) {
  const auto directory = scratch_directory();
  std::string arguments = GetParam().arguments;
  // The table cannot hold the image's path in its literals, so the word IMAGE stands for it; 5 is
  // that word's length.
  const auto at = arguments.find("IMAGE");
  if (at != std::string::npos) {
    arguments.replace(at, 5, image);
  }
  const CliResult result = vboard("run " + image + " " + arguments);
  std::filesystem::remove_all(directory);
  EXPECT_EQ(result.exit_code, 64) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// The lambda names the cases, as in Cases/LogOptionMistakes.AreRefusedBeforeTheRun/FileIsTheImage.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogOptionMistakes,
    ::testing::Values(LogOptionCase{"MisspeltCategory", "--log guest,irqq",
                                    "--log guest,irqq: unknown category 'irqq'; did you mean irq?"},
                      LogOptionCase{"FileInAMissingDirectory", "--log guest --log-file /nonexistent/dir/run.log",
                                    "--log-file /nonexistent/dir/run.log: no such directory"},
                      LogOptionCase{"FileIsTheImage", "--log guest --log-file IMAGE", "that is the image"},
                      LogOptionCase{"FileIsADirectory", "--log guest --log-file /tmp", "--log-file /tmp: a directory"},
                      LogOptionCase{"FileWithoutLog", "--log-file run.log", "--log-file run.log without --log"}),
    [](const ::testing::TestParamInfo<LogOptionCase>& info) { return info.param.name; });

// Without --log-file the entries go to standard error as they happen, in order with a trace that shares it; the
// report is unchanged but for one line.
TEST(EventLog, GoesToStandardErrorWithoutAFileInOrderWithTheTrace) {
  const CliResult result =
      vboard("run " + image + " --until 4ms --fault uart4-no-teack --log fault,warn --trace 'calls=MX_LTDC_Init'");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The positions in the captured text give the order of printing. Only two are checked for npos:
  // it is the largest value, so a missing "entered" or "warned" fails the comparison in which it
  // is the smaller side.
  const auto fault = result.err.find("] #0 fault board ");
  const auto entered = result.err.find("-> MX_LTDC_Init");
  const auto warned = result.err.find(" warn firmware ");
  const auto left = result.err.find("<- MX_LTDC_Init");
  ASSERT_NE(fault, std::string::npos) << result.err;
  ASSERT_NE(left, std::string::npos) << result.err;
  EXPECT_LT(fault, entered) << result.err;
  EXPECT_LT(entered, warned) << "the layer's warning comes from inside MX_LTDC_Init\n" << result.err;
  EXPECT_LT(warned, left) << result.err;
  EXPECT_NE(result.out.find("event log: 3 entries (warn 2, fault 1)"), std::string::npos) << result.out;
}

// A saved board keeps its log: the resumed run goes on numbering after the saved entries, and prints only what
// it adds itself (its own fault, injected into the resumed board), once.
TEST(EventLog, AResumedBoardGoesOnWithTheSavedLog) {
  const auto directory = std::filesystem::temp_directory_path() / ("vboard_event_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const std::string state = (directory / "at_2ms.state").string();
  // This run has no --log, yet its fault must still be in the saved log, as the resumed report
  // shows.
  const CliResult saved = vboard("run " + image + " --until 2ms --fault uart4-no-teack --save-state " + state);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  const CliResult resumed =
      vboard("run " + image + " --load-state " + state + " --fault uart5-no-teack --log fault --until 3ms --json");
  // The resumed run reads the state file, so the directory goes only after it.
  std::filesystem::remove_all(directory);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  // Standard error must hold nothing but log rows here, as read_log fails on any other.
  const std::vector<Line> lines = read_log(resumed.err);
  ASSERT_EQ(lines.size(), 1U) << resumed.err;
  EXPECT_NE(lines[0].rest.find("fault uart5-no-teack injected"), std::string::npos) << lines[0].rest;
  const auto report = nlohmann::json::parse(resumed.out);
  ASSERT_EQ(report["events"].size(), 2U) << report["events"].dump();
  EXPECT_NE(report["events"][0]["message"].get<std::string>().find("uart4-no-teack"), std::string::npos);
  // Numbering starts at 0 with the saved fault, so the resumed run's own is 1.
  EXPECT_EQ(report["events"][1]["sequence"], 1);
  EXPECT_EQ(report["event_counts"]["fault"], 2);
}

}  // namespace
}  // namespace vboard::testing
