// The --vcd dump read back: the declarations GTKWave needs, and the transitions of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.hpp"

namespace {

using vboard::testing::slurp;
using vboard::testing::vboard;

const std::string image = std::string(" ") + FIRMWARE_ELF;

// A small VCD reader: the variables by their scope-qualified name, and every value change in time order.
struct Change {
  uint64_t time;
  std::string value;  // "0", "1", "z", or a string variable's text
};

struct Dump {
  std::string timescale;
  std::map<std::string, std::string> codes;            // "board.TIM4.CH1" -> identifier code
  std::map<std::string, std::vector<Change>> changes;  // by identifier code; $dumpvars values at time 0
  std::vector<uint64_t> times;                         // the timestamps as they appear
  bool ended_definitions = false;

  [[nodiscard]] const std::vector<Change>& of(const std::string& name) const {
    static const std::vector<Change> none;
    const auto code = codes.find(name);
    if (code == codes.end()) {
      ADD_FAILURE() << "no variable " << name;
      return none;
    }
    const auto found = changes.find(code->second);
    return found == changes.end() ? none : found->second;
  }
  // The times at which `name` went to `value` (the first value, at time 0, not counted).
  [[nodiscard]] std::vector<uint64_t> edges(const std::string& name, const std::string& value) const {
    std::vector<uint64_t> times;
    const auto& all = of(name);
    for (size_t i = 1; i < all.size(); ++i) {
      if (all[i].value == value) {
        times.push_back(all[i].time);
      }
    }
    return times;
  }
  [[nodiscard]] bool has(const std::string& name) const { return codes.count(name) > 0; }
};

Dump parse_vcd(const std::string& text) {
  Dump dump;
  std::istringstream in(text);
  std::vector<std::string> scopes;
  std::string word;
  uint64_t now = 0;
  while (in >> word) {
    if (word == "$timescale") {
      in >> dump.timescale;
      in >> word;  // $end
    } else if (word == "$scope") {
      std::string kind;
      std::string name;
      in >> kind >> name >> word;
      scopes.push_back(name);
    } else if (word == "$upscope") {
      scopes.pop_back();
      in >> word;
    } else if (word == "$var") {
      std::string type;
      std::string width;
      std::string code;
      std::string name;
      in >> type >> width >> code >> name >> word;
      std::string full;
      for (const auto& scope : scopes) {
        full += scope + ".";
      }
      dump.codes[full + name] = code;
    } else if (word == "$enddefinitions") {
      in >> word;
      dump.ended_definitions = true;
    } else if (word == "$comment" || word == "$version" || word == "$date") {
      while (in >> word && word != "$end") {
      }
    } else if (word == "$dumpvars" || word == "$end") {
    } else if (word[0] == '#') {
      now = std::stoull(word.substr(1));
      dump.times.push_back(now);
    } else if (word[0] == 's') {
      std::string code;
      in >> code;
      dump.changes[code].push_back(Change{now, word.substr(1)});
    } else {
      dump.changes[word.substr(1)].push_back(Change{now, word.substr(0, 1)});
    }
  }
  return dump;
}

constexpr uint64_t ps_per_us = 1'000'000;

// TIM4 (unused by the firmware) made to run by the debugger at main: clock on (RCC APB1ENR.TIM4EN), prescaler
// 99, ARR 999, CCR1 250, CH1 in PWM mode 1 (CCMR1.OC1M = 110), CC1E, an update (EGR.UG) to load PSC, CEN.
// EXTI1 unmasked on rising edges; PA1 (EXTI1's source at reset, an input the firmware leaves alone) driven high.
// PI8, the RTC's time-stamp input whatever its GPIO mode, driven high too.
const std::string run_arguments =
    " --set 0x40023840=0x4 --set 0x40000828=99 --set 0x4000082C=999 --set 0x40000834=250 --set 0x40000818=0x60"
    " --set 0x40000820=1 --set 0x40000814=1 --set 0x40000800=1"
    " --set 0x40013C00=0x2 --set 0x40013C08=0x2 --pin PA1=1@2ms --pin PI8=1@3ms --run-for 530 --json";

class VcdRun : public ::testing::Test {
 protected:
  // One boot for the cases of this suite, which share a process.
  void SetUp() override {
    if (!text_.empty()) {
      return;
    }
    path_ = std::filesystem::temp_directory_path() / ("vboard_vcd_" + std::to_string(::getpid()) + ".vcd");
    const auto result = vboard("run" + image + run_arguments + " --vcd " + path_.string());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    report_ = nlohmann::json::parse(result.out);
    text_ = slurp(path_);
    std::filesystem::remove(path_);
    dump_ = parse_vcd(text_);
  }
  static inline std::filesystem::path path_;
  static inline nlohmann::json report_;
  static inline std::string text_;
  static inline Dump dump_;
};

TEST_F(VcdRun, DeclaresItsSignalsInOrderedTime) {
  ASSERT_TRUE(dump_.ended_definitions) << text_.substr(0, 2000);
  EXPECT_EQ(dump_.timescale, "1ps");
  EXPECT_TRUE(std::is_sorted(dump_.times.begin(), dump_.times.end())) << "time went backwards";
  // Pins by their final function, in a scope per port.
  EXPECT_TRUE(dump_.has("board.GPIOA.PA9_USART1_TX"));
  EXPECT_TRUE(dump_.has("board.GPIOG.PG8_FMC_SDCLK"));
  EXPECT_TRUE(dump_.has("board.GPIOD.PD5_OUT"));
  EXPECT_TRUE(dump_.has("board.GPIOF.PF6_ADC3_IN4"));
  // A pin an additional function takes is named by that function, not by its GPIO mode.
  EXPECT_TRUE(dump_.has("board.GPIOI.PI8_RTC_TS"));
  EXPECT_FALSE(dump_.has("board.GPIOI.PI8_IN"));
  // A pin nobody configures and nothing changes is left out.
  EXPECT_FALSE(dump_.has("board.GPIOA.PA2_IN"));
  EXPECT_FALSE(dump_.has("board.GPIOA.PA2"));
  // Nothing that never changed among the interrupts.
  EXPECT_FALSE(dump_.has("board.interrupts.IRQ0_pending"));
  // The end of the dump is the end of the run.
  EXPECT_EQ(dump_.times.back(), report_.at("sim_time_us").get<uint64_t>() * ps_per_us);
}

TEST_F(VcdRun, PwmChannelSetByTheDebuggerHasItsPeriodAndDuty) {
  const auto rises = dump_.edges("board.TIM4.CH1", "1");
  const auto falls = dump_.edges("board.TIM4.CH1", "0");
  ASSERT_GT(rises.size(), 20U);
  ASSERT_GT(falls.size(), 20U);
  // Once the clocks are final (the last 10 periods): a period of (PSC+1)(ARR+1) timer cycles, 25% high.
  const uint64_t period = rises.back() - rises[rises.size() - 2];
  for (size_t i = rises.size() - 10; i < rises.size(); ++i) {
    EXPECT_EQ(rises[i] - rises[i - 1], period) << "rise " << i;
  }
  const auto fall = std::lower_bound(falls.begin(), falls.end(), rises[rises.size() - 2]);
  ASSERT_NE(fall, falls.end());
  EXPECT_EQ((*fall - rises[rises.size() - 2]) * 4, period);
  // The model's figure for the channel says the same period.
  const double figure_ns = report_.at("peripherals").at("TIM4").at("ch1_pwm_period_ns").get<double>();
  EXPECT_EQ(static_cast<double>(period), figure_ns * 1000);
}

TEST_F(VcdRun, PinDriveRaisesItsExtiLine) {
  const auto pin = dump_.edges("board.GPIOA.PA1_IN", "1");
  ASSERT_EQ(pin.size(), 1U);
  EXPECT_EQ(pin[0], 2000 * ps_per_us);
  // EXTI1 is IRQ7: pending from the edge on (the firmware never enables it).
  const auto pending = dump_.edges("board.interrupts.IRQ7_pending", "1");
  ASSERT_EQ(pending.size(), 1U);
  EXPECT_GE(pending[0], 2000 * ps_per_us);
  EXPECT_LT(pending[0], 2001 * ps_per_us);
}

TEST_F(VcdRun, TickInterruptComesEveryMillisecond) {
  const std::string name = "board.interrupts.IRQ54_TIM6_DAC_pending";
  const auto pending = dump_.edges(name, "1");
  const auto active = dump_.edges("board.interrupts.IRQ54_TIM6_DAC_active", "1");
  ASSERT_GT(pending.size(), 100U);
  EXPECT_GE(active.size(), pending.size() - 1);
  // After the bring-up (the last 20 ticks), 1 ms apart within a few instructions' time.
  for (size_t i = pending.size() - 20; i < pending.size(); ++i) {
    const uint64_t interval = pending[i] - pending[i - 1];
    EXPECT_NEAR(static_cast<double>(interval), 1000.0 * ps_per_us, 2.0 * ps_per_us) << "tick " << i;
  }
}

TEST_F(VcdRun, RoutineFollowsTheBringUp) {
  const auto& routine = dump_.of("board.routine");
  ASSERT_FALSE(routine.empty());
  EXPECT_EQ(routine.front().value, "-");
  std::vector<std::string> names;
  for (const auto& change : routine) {
    names.push_back(change.value);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "SystemClock_Config"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "MX_GPIO_Init"), names.end());
  EXPECT_EQ(routine.back().value, "-") << "the bring-up is over at the end";
  // Matches the timeline: MX_GPIO_Init starts where the report says.
  for (const auto& entry : report_.at("timeline")) {
    if (entry.at("routine") == "MX_GPIO_Init") {
      const auto start = entry.at("start_ps").get<uint64_t>();
      EXPECT_NE(std::find_if(routine.begin(), routine.end(),
                             [&](const Change& c) { return c.value == "MX_GPIO_Init" && c.time == start; }),
                routine.end());
    }
  }
}

struct VcdErrorCase {
  const char* name;
  std::string arguments;
  int exit_code;
  std::string says;
};

class VcdErrorTest : public ::testing::TestWithParam<VcdErrorCase> {};

TEST_P(VcdErrorTest, RefusedBeforeOrFailedAfter) {
  const auto result = vboard("run" + image + " " + GetParam().arguments);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << "no report before its error";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VcdErrorTest,
    ::testing::Values(VcdErrorCase{"TheImage", "--vcd" + image, 64, "--vcd " + image.substr(1) + ": that is the image"},
                      VcdErrorCase{"TheTraceFile", "--trace mmio --trace-file /tmp/same.out --vcd /tmp/same.out", 64,
                                   "the same file as --trace-file"},
                      VcdErrorCase{"TheSavedState", "--save-state /tmp/same.state --vcd /tmp/same.state", 64,
                                   "the same file as --save-state"},
                      VcdErrorCase{"ADirectory", "--vcd /tmp", 64, "a directory; name a file in it"},
                      VcdErrorCase{"Empty", "--vcd ''", 64, "empty file name"},
                      VcdErrorCase{"NoSuchDirectory", "--vcd /nonexistent/run.vcd", 64, "no such directory"},
                      VcdErrorCase{"UnderGdbOnTheImage", "--gdb 0 --vcd " FIRMWARE_ELF, 64, "that is the image"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dump is written when the run ends: a write that fails then is exit 74, said before the report; no
// temporary file of the changes is left behind, and an existing dump that cannot be replaced is left as it was.
TEST(VcdOutput, AFailedWriteIsExit74) {
  const auto directory = std::filesystem::temp_directory_path() / ("vboard_vcd_full_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto path = directory / "run.vcd";
  std::filesystem::create_symlink("/dev/full", path);
  const auto result = vboard("run" + image + " --run-for 1 --vcd " + path.string());
  EXPECT_EQ(result.exit_code, 74) << result.err;
  EXPECT_EQ(result.err, "vboard: --vcd " + path.string() + ": No space left on device\n");
  EXPECT_NE(result.out.find("outcome:        ran"), std::string::npos) << result.out;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1)
      << "only the link is left";
  std::filesystem::remove_all(directory);
}

}  // namespace
