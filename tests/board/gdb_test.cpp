// The real image on the board, debugged with a real gdb-multiarch over the remote protocol: what a user of the
// self-test does with a probe, done on the virtual board.

#include <gtest/gtest.h>

#include <cstdio>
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
  const std::string out =
      gdb({"break Fft_process", "continue", "finish", "load", "monitor reset halt", "maintenance flush register-cache",
           "info registers pc", "continue", "finish", "printf \"testIndex=%u\\n\", testIndex",
           "set {unsigned int}0x080ffff0 = 0x12345678", "x/wx 0x080ffff0", "kill"});
  EXPECT_TRUE(contains(out, "Start address 0x")) << out;
  EXPECT_FALSE(contains(out, "Load failed")) << out;
  EXPECT_TRUE(contains(out, "board reset, halted at the reset vector")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler>)"))) << out;
  // The transform overwrote the signal in RAM; the reset's start-up code copied it from flash again.
  EXPECT_TRUE(contains(out, "testIndex=213")) << out;
  EXPECT_TRUE(contains(out, "0x80ffff0:\t0x12345678")) << out;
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

}  // namespace
}  // namespace vboard::testing
