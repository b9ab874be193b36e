// The real image on the board, debugged with a real gdb-multiarch over the remote protocol: what a user of the
// self-test does with a probe, done on the virtual board.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "board/machine.hpp"
#include "board_run.hpp"
#include "gdb_session.hpp"

namespace vboard::testing {
namespace {

using namespace std::chrono_literals;

// GDB in batch mode cannot type Ctrl-C; a shell it starts sends it SIGINT instead, which GDB passes to the
// board as the protocol's interrupt byte, exactly as for a Ctrl-C at the terminal.
const std::string interrupt_in_two_seconds = "shell (sleep 2; kill -INT $PPID) &";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using GdbDebugging = GdbBoard;

TEST_F(GdbDebugging, FinishOfFftProcessLeavesTestIndex213) {
  const std::string out =
      gdb({"break Fft_process", "continue", "finish", "printf \"testIndex=%u\\n\", testIndex", "kill"});
  EXPECT_TRUE(contains(out, "Breakpoint 1, Fft_process ()")) << out;
  // finish returns to main with Fft_process's result, the pass value 0.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nmain \(\) at \S*main\.cpp)"))) << out;
  EXPECT_TRUE(contains(out, "Value returned is $1 = 0")) << out;
  EXPECT_TRUE(contains(out, "testIndex=213")) << out;
  // The kill ends the board.
  EXPECT_EQ(board_exit_within(10s), 0) << board_log_;
}

TEST_F(GdbDebugging, RefIndexChangedAtMainMakesTheSelfTestSpinInFftProcess) {
  // The interrupt is timed from Fft_init, after the bring-up's long waits, so a slow host still finds the spin.
  const std::string out =
      gdb({"break main", "continue", "set var refIndex = 214", "break Fft_init", "continue", interrupt_in_two_seconds,
           "continue", "bt", "printf \"testIndex=%u refIndex=%u\\n\", testIndex, refIndex"});
  EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
  EXPECT_TRUE(contains(out, "Program received signal SIGINT")) << out;
  // The failure loop is Fft_process's own, called from main.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(#0 +Fft_process \(\) at \S*fft\.cpp:\d+)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(#1 +0x[0-9a-f]+ in main \(\))"))) << out;
  EXPECT_TRUE(contains(out, "testIndex=213 refIndex=214")) << out;
}

TEST_F(GdbDebugging, RegistersAtResetAndPeripheralRegistersThroughTheModels) {
  // What the board's RCC model holds at reset, read through the library: GDB must show the same.
  Machine machine;
  machine.load(firmware());
  machine.reset(ResetKind::power_on);
  const uint32_t rcc_cr = machine.debug_read(0x40023800, 4);
  char expected_cr[64];
  std::snprintf(expected_cr, sizeof expected_cr, "0x40023800:\t0x%08x", rcc_cr);

  const std::string out = gdb({"info registers", "x/wx 0x40023800", "set {unsigned int}0x40023830 = 0x1",
                               "x/wx 0x40023830", "info all-registers s31", "info all-registers d15"});
  char expected_pc[64];
  std::snprintf(expected_pc, sizeof expected_pc, "0x%x <Reset_Handler>", symbol_address("Reset_Handler"));
  EXPECT_TRUE(contains(out, expected_pc)) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(sp +0x20050000)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(xpsr +0x1000000)"))) << out;
  for (const char* name : {"msp ", "psp ", "primask ", "basepri ", "faultmask ", "control ", "fpscr "}) {
    EXPECT_TRUE(contains(out, std::string("\n") + name)) << name << "\n" << out;
  }
  EXPECT_TRUE(contains(out, expected_cr)) << out;
  // A debugger write reaches the model as a core write: GPIOAEN in RCC AHB1ENR reads back set.
  EXPECT_TRUE(contains(out, "0x40023830:\t0x00000001")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\ns31 +0 )"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nd15 +0 )"))) << out;
}

TEST_F(GdbDebugging, WatchpointOnTestIndexStopsInTheMaximumSearch) {
  const std::string out = gdb({"break Fft_process", "continue", "watch testIndex", "continue", "bt", "kill"});
  EXPECT_TRUE(contains(out, "Hardware watchpoint 2: testIndex")) << out;
  EXPECT_TRUE(contains(out, "Old value = 0")) << out;
  EXPECT_TRUE(contains(out, "New value = 213")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(#0 +0x[0-9a-f]+ in arm_max_f32 )"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(#1 +0x[0-9a-f]+ in Fft_process \(\))"))) << out;
}

TEST_F(GdbDebugging, LoadAndMonitorResetRunTheSelfTestAgain) {
  // flash-erase empties every flash region of the memory map; load programs the image back through the flash
  // packets, as on a probe, and the board runs it to the same outcome.
  const std::string out =
      gdb({"break Fft_process", "continue", "finish", "flash-erase", "x/wx 0x08000000", "load", "monitor reset halt",
           "maintenance flush register-cache", "info registers pc", "continue", "finish",
           "printf \"testIndex=%u\\n\", testIndex", "set {unsigned int}0x080ffff0 = 0x12345678", "x/wx 0x080ffff0",
           "kill"});
  EXPECT_TRUE(contains(out, "0x8000000 <g_pfnVectors>:\t0xffffffff")) << out;
  EXPECT_TRUE(contains(out, "Start address 0x")) << out;
  EXPECT_FALSE(contains(out, "Load failed")) << out;
  EXPECT_TRUE(contains(out, "board reset, halted at the reset vector")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler>)"))) << out;
  // The transform overwrote the signal in RAM; the reset's start-up code copied it from flash again.
  EXPECT_TRUE(contains(out, "testIndex=213")) << out;
  // Flash is flash to GDB now: a plain store to it is refused, and the erased word stays.
  EXPECT_TRUE(contains(out, "Writing to flash memory forbidden in this context")) << out;
  EXPECT_TRUE(contains(out, "0x80ffff0:\t0xffffffff")) << out;
}

TEST_F(GdbDebugging, SecondClientFindsTheBoardWhereTheFirstLeftIt) {
  const std::string first = gdb({"break Fft_process", "continue", "detach"});
  EXPECT_TRUE(contains(first, "Breakpoint 1, Fft_process ()")) << first;
  // The first client's breakpoint went with it: a continue now runs to the idle loop of main.
  const std::string second =
      gdb({"frame", interrupt_in_two_seconds, "continue", "frame", "printf \"testIndex=%u\\n\", testIndex", "kill"});
  EXPECT_TRUE(std::regex_search(second, std::regex(R"(#0 +Fft_process \(\) at)"))) << second;
  EXPECT_TRUE(contains(second, "Program received signal SIGINT")) << second;
  EXPECT_TRUE(std::regex_search(second, std::regex(R"(#0 +main \(\) at \S*main\.cpp)"))) << second;
  EXPECT_TRUE(contains(second, "testIndex=213")) << second;
  EXPECT_EQ(board_exit_within(10s), 0) << board_log_;
}

// What sets the board up applies under the debugger as in a run: without a crystal the clock set-up ends in
// _Error_Handler, and the backup domain that a warm reset found is there at the reset vector.
class GdbDebuggingASetUpBoard : public GdbBoard {
 protected:
  [[nodiscard]] std::vector<std::string> board_options() const override {
    return {"--fault", "no-hse", "--backup-rtc", "lse"};
  }
};

TEST_F(GdbDebuggingASetUpBoard, FaultAndBackupDomainApply) {
  const std::string out = gdb({"x/wx 0x40023870", "break _Error_Handler", "continue", "kill"});
  // RCC BDCR: LSEON, LSERDY, RTCSEL = LSE, RTCEN.
  EXPECT_TRUE(contains(out, "0x40023870:\t0x00008103")) << out;
  EXPECT_TRUE(contains(out, "Breakpoint 1, _Error_Handler")) << out;
  EXPECT_EQ(board_exit_within(10s), 0) << board_log_;
}

// GDB with every report of a run: the session sees the memory map, asks the board by name, injects a fault at
// the current point, starts the register trace, and its detach ends the run with the JSON report, the pin map
// and the trace written.
class GdbWithTheWholeBoard : public GdbBoard {
 protected:
  [[nodiscard]] std::string scratch(const std::string& name) const {
    return ::testing::TempDir() + "gdb_whole_board_" + name;
  }
  [[nodiscard]] std::vector<std::string> board_options() const override {
    return {"--json", "--pins", "--trace", "mmio=RCC", "--trace-file", scratch("trace.txt")};
  }
  [[nodiscard]] std::string board_stdout() const override { return scratch("report.json"); }
};

TEST_F(GdbWithTheWholeBoard, DetachWritesTheReportPinsAndTrace) {
  const std::string out =
      gdb({"info mem", "monitor reg RCC.CR", "break MX_USART6_UART_Init", "continue", "monitor fault USART6-no-teack",
           "monitor trace mmio=usart6,RCC", "break HAL_GetTick", "continue", "monitor trace off", "delete",
           "break _Error_Handler", "continue", "monitor time", "detach"});
  // The memory map: the flash by its sectors, RAM, the peripheral region.
  EXPECT_TRUE(contains(out, "0x08000000 0x08020000 flash blocksize 0x8000")) << out;
  EXPECT_TRUE(contains(out, "0x08020000 0x08040000 flash blocksize 0x20000")) << out;
  EXPECT_TRUE(contains(out, "0x08040000 0x08100000 flash blocksize 0x40000")) << out;
  EXPECT_TRUE(contains(out, "0x20000000 0x20010000 rw")) << out;
  EXPECT_TRUE(contains(out, "0x40000000 0x40024000 rw")) << out;
  EXPECT_TRUE(contains(out, "0xc0000000 0xd0000000 rw")) << out;
  // RCC CR at reset: HSI on and ready, HSITRIM 16.
  EXPECT_TRUE(contains(out, "RCC.CR = 0x00000083 (")) << out;
  EXPECT_TRUE(contains(out, "HSITRIM=16 HSIRDY=1 HSION=1)")) << out;
  EXPECT_TRUE(contains(out, "fault usart6-no-teack injected at ")) << out;
  EXPECT_TRUE(contains(out, "register trace: USART6,RCC")) << out;
  // Off before HAL_UART_Init polls for TEACK, which it does for its whole time-out.
  EXPECT_TRUE(contains(out, "register trace: off")) << out;
  // USART6 never acknowledges its transmitter: HAL_UART_Init times out after 1 s.
  EXPECT_TRUE(contains(out, "Breakpoint 3, _Error_Handler")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(virtual time \d+\.\d+ ms \(\d+ ns\), instructions \d+, at 0x[0-9a-f]+ in _Error_Handler)")))
      << out;
  ASSERT_EQ(board_exit_within(30s), 0) << board_log_;

  std::ifstream report_file(scratch("report.json"));
  const auto report = nlohmann::json::parse(report_file, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << board_log_;
  EXPECT_EQ(report["outcome"], "debugger");
  EXPECT_EQ(report["cause"], "GDB detached");
  EXPECT_EQ(report["spin_symbol"], "_Error_Handler");
  // The pin map: USART6's pins among the bring-up's (its MSP call-back ran before the time-out).
  bool usart6_pin = false;
  for (const auto& pin : report["pins"]) {
    usart6_pin = usart6_pin || pin.dump().find("HAL_UART_MspInit") != std::string::npos;
  }
  EXPECT_TRUE(usart6_pin) << report["pins"].dump();
  // The trace: RCC from reset, USART6 from the monitor command to its stop, in the report and in its file.
  bool rcc = false;
  bool usart6 = false;
  for (const auto& access : report["trace"]["mmio"]) {
    rcc = rcc || access["peripheral"] == "RCC";
    usart6 = usart6 || access["peripheral"] == "USART6";
  }
  EXPECT_TRUE(rcc && usart6) << report["trace"].dump().substr(0, 2000);
  std::ifstream trace_file(scratch("trace.txt"));
  const std::string trace((std::istreambuf_iterator<char>(trace_file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(trace, "HAL_RCC_OscConfig: RCC.CR <- ")) << trace.substr(0, 2000);
  EXPECT_TRUE(contains(trace, "USART6.CR1")) << trace.substr(0, 2000);
}

// What a mistyped name gets from the monitor: the closest names, and no change to the board.
TEST_F(GdbDebugging, MonitorAnswersMistypedNamesWithTheClosest) {
  struct Case {
    const char* command;
    const char* answer;
  };
  const Case cases[] = {
      {"monitor rgs RCC", "unknown monitor command 'rgs'; did you mean regs?"},
      {"monitor reg RCC.CX", "reg RCC.CX: RCC has no register CX; did you mean RCC.CR, RCC.CIR or RCC.CSR?"},
      {"monitor reg RCC.PLLCFGR.PLLX", "RCC.PLLCFGR has no field PLLX; did you mean"},
      {"monitor reg testIndex", "reg testIndex: not a register of the board"},
      {"monitor regs RCX", "regs RCX: the board has no peripheral RCX; did you mean RCC?"},
      {"monitor fault no-hsx", "fault no-hsx: the board has no such fault; did you mean no-hse or no-lsi?"},
      {"monitor trace mmio=GPIOZ", "the board has no peripheral GPIOZ; did you mean GPIOA"},
      {"monitor trace calls=MX_*", "the call trace is set up as the board starts"},
      {"monitor reg RCC.PLLCFGR.PLLN", "RCC.PLLCFGR.PLLN = 192 (0x000000c0)"},
  };
  std::vector<std::string> commands;
  for (const auto& one : cases) {
    commands.emplace_back(one.command);
  }
  commands.emplace_back("monitor help");
  commands.emplace_back("kill");
  const std::string out = gdb(commands);
  for (const auto& one : cases) {
    EXPECT_TRUE(contains(out, one.answer)) << one.command << "\n" << out;
  }
  for (const char* command : {"reg ", "regs ", "faults ", "fault NAME", "time ", "trace mmio", "log ", "reset "}) {
    EXPECT_TRUE(contains(out, std::string("\n") + command)) << command << "\n" << out;
  }
}

// A session can start from a saved board: GDB finds the core where the state was saved, and the kill's report
// counts from there.
class GdbFromASavedBoard : public GdbBoard {
 protected:
  static std::string state_file() { return ::testing::TempDir() + "gdb_from_a_saved_board.state"; }
  static void SetUpTestSuite() {
    const std::string save = std::string(VBOARD_EXE) + " run " + FIRMWARE_ELF + " --until Fft_init --save-state " +
                             state_file() + " > /dev/null";
    ASSERT_EQ(std::system(save.c_str()), 0) << save;
  }
  [[nodiscard]] std::vector<std::string> board_options() const override {
    return {"--load-state", state_file(), "--print", "testIndex"};
  }
  [[nodiscard]] std::string board_stdout() const override { return ::testing::TempDir() + "gdb_saved_report.txt"; }
};

TEST_F(GdbFromASavedBoard, StartsWhereTheStateWasSavedAndKillReports) {
  const std::string out = gdb({"frame", "break Fft_process", "continue", "finish", "kill"});
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(#0 +Fft_init \(\) at)"))) << out;
  EXPECT_TRUE(contains(out, "Value returned is $1 = 0")) << out;
  ASSERT_EQ(board_exit_within(30s), 0) << board_log_;
  std::ifstream report_file(board_stdout());
  const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(report, "outcome:        debugger\nstopped at:     main at ")) << report;
  EXPECT_TRUE(contains(report, "cause:          GDB killed the board")) << report;
  EXPECT_TRUE(contains(report, "testIndex = 213")) << report;
}

// --gdb-attach: the board runs from the start; GDB's connect halts it where it got to, a detach lets it run on.
class GdbAttachingToARunningBoard : public GdbBoard {
 protected:
  [[nodiscard]] std::string gdb_option() const override { return "--gdb-attach"; }
};

uint64_t instructions_in(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(instructions (\d+))"))) {
    return 0;
  }
  return std::stoull(match[1].str());
}

TEST_F(GdbAttachingToARunningBoard, ConnectHaltsItWhereItIsAndDetachLetsItRunOn) {
  const std::string first = gdb({"monitor time", "detach"});
  const uint64_t at_first = instructions_in(first);
  EXPECT_GT(at_first, 0U) << first;
  const std::string second = gdb({"monitor time", "kill"});
  EXPECT_GT(instructions_in(second), at_first) << second;
  EXPECT_EQ(board_exit_within(10s), 0) << board_log_;
  while (read_for(board_output_, board_log_, 1s)) {
  }
  EXPECT_TRUE(contains(board_log_, "board running from the reset vector")) << board_log_;
}

// --log under the debugger: the board prints each entry as it happens, a debugger's write as the debugger's.
class GdbDebuggingWithTheLog : public GdbBoard {
 protected:
  [[nodiscard]] std::vector<std::string> board_options() const override {
    return {"--log", "guest,fault", "--fault", "uart4-no-teack"};
  }
};

TEST_F(GdbDebuggingWithTheLog, EntriesComeAsTheyHappenAndADebuggersWriteIsTheDebuggers) {
  EXPECT_TRUE(contains(board_log_, "] #0 fault board ")) << "the fault is injected before GDB connects\n" << board_log_;
  // TIM4's clock is off when main is entered: the write is ignored, and logged as a guest error.
  const std::string out = gdb({"break main", "continue", "set {unsigned int}0x40000800 = 1", "kill"});
  EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
  EXPECT_EQ(board_exit_within(10s), 0) << board_log_;
  while (read_for(board_output_, board_log_, 1s)) {
  }
  EXPECT_TRUE(std::regex_search(
      board_log_, std::regex(R"(guest debugger 0x[0-9a-f]{8} main: TIM4\.CR1 <- 0x00000001: TIM4: write)")))
      << board_log_;
}

}  // namespace
}  // namespace vboard::testing
