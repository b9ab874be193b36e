#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli_run.hpp"

namespace {

using vboard::testing::slurp;
using vboard::testing::vboard;

const std::string image = std::string(" ") + FIRMWARE_ELF;

struct ExitCase {
  const char* name;
  std::string arguments;
  int exit_code;
};

class CliExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitTest, ExitCodeTellsTheOutcome) {
  const auto result = vboard(GetParam().arguments);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitTest,
    ::testing::Values(ExitCase{"Pass", "run" + image, 0}, ExitCase{"Until", "run" + image + " --until Fft_process", 0},
                      ExitCase{"SelfTestFailed", "run" + image + " --set refIndex=214", 1},
                      ExitCase{"AllocFailed", "run" + image + " --set sbrk_heap_end=0x2004F000", 1},
                      ExitCase{"DefaultHandler", "run" + image + " --raise NMI", 2},
                      ExitCase{"Timeout", "run" + image + " --time-limit 1", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad input: exit 64 and exactly one line on stderr that starts with the program name.
class CliBadInputTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliBadInputTest, GivesOneLineAndExit64) {
  const auto result = vboard(GetParam().arguments);
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_EQ(result.err.rfind("vboard: ", 0), 0U) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInputTest,
    ::testing::Values(ExitCase{"NoCommand", "", 64}, ExitCase{"MissingFile", "run /nonexistent/firmware.elf", 64},
                      ExitCase{"EmptyFile", "run /dev/null", 64},
                      ExitCase{"NotAnElf", std::string("run ") + __FILE__, 64},
                      ExitCase{"HostElf", "run " VBOARD_EXE, 64},
                      ExitCase{"UnknownOption", "run" + image + " --frobnicate", 64},
                      ExitCase{"UnknownSetSymbol", "run" + image + " --set noSuchVariable=1", 64},
                      ExitCase{"UnknownPrintSymbol", "run" + image + " --print testIndex,noSuchVariable", 64},
                      ExitCase{"UnknownUntilSymbol", "run" + image + " --until noSuchFunction", 64},
                      ExitCase{"MalformedValue", "run" + image + " --set refIndex=21x3", 64},
                      ExitCase{"SetWithoutValue", "run" + image + " --set refIndex", 64},
                      ExitCase{"IrqOutOfRange", "run" + image + " --raise IRQ98", 64},
                      ExitCase{"UnknownException", "run" + image + " --raise SysTick", 64},
                      ExitCase{"UnmappedAddress", "run" + image + " --print 0x60000000", 64},
                      // Past what virtual time in picoseconds can hold: refused, not wrapped to a short run.
                      ExitCase{"TimeLimitTooLong", "run" + image + " --time-limit 18446744074", 64},
                      ExitCase{"ObserveTooLong", "run" + image + " --observe 18446744073710", 64},
                      ExitCase{"UnknownTraceKind", "run" + image + " --trace everything", 64},
                      ExitCase{"TraceOfAPeripheralTheBoardLacks", "run" + image + " --trace mmio=UART9", 64},
                      ExitCase{"TracePatternMatchingNothing", "run" + image + " --trace 'calls=NoSuch*'", 64},
                      ExitCase{"TraceFileWithoutTrace", "run" + image + " --trace-file /tmp/unused.trace", 64},
                      ExitCase{"TraceFileUnwritable", "run" + image + " --trace mmio --trace-file /nonexistent/t", 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliJson, CarriesTheReportKeys) {
  const auto result = vboard("run" + image + " --json --print testIndex,0xE000ED00 --print refIndex");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report.at("outcome"), "idle");
  EXPECT_EQ(report.at("spin_symbol"), "main");
  EXPECT_EQ(report.at("testIndex"), 213);
  EXPECT_EQ(report.at("refIndex"), 213);
  EXPECT_GT(report.at("instructions").get<uint64_t>(), 0U);
  EXPECT_GT(report.at("sim_time_us").get<uint64_t>(), 0U);
  EXPECT_TRUE(report.at("spin_pc").is_number());
  EXPECT_EQ(report.at("profile").size(), 3U);
  EXPECT_EQ(report.at("values").at("testIndex"), 213);
  EXPECT_EQ(report.at("values").at("refIndex"), 213);
  EXPECT_EQ(report.at("values").at("0xE000ED00"), 0x410FC271);  // SCB CPUID: Cortex-M7 r0p1
  EXPECT_TRUE(report.at("guest_errors").is_array());
  EXPECT_TRUE(report.at("unimplemented").is_array());
}

TEST(CliTrace, GoesToItsFileAsTextAndIntoTheJsonReport) {
  const auto file = std::filesystem::temp_directory_path() / ("vboard_trace_" + std::to_string(::getpid()));
  const auto result =
      vboard("run" + image + " --json --trace 'calls=MX_*' --trace mmio=GPIOD --trace-file " + file.string());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string text = slurp(file);
  std::filesystem::remove(file);
  EXPECT_NE(text.find("-> MX_GPIO_Init"), std::string::npos) << text;
  EXPECT_NE(text.find("HAL_GPIO_WritePin: GPIOD.BSRR <- 0x00000020"), std::string::npos) << text;
  EXPECT_EQ(result.err.find("GPIOD"), std::string::npos) << "the trace went to the file, not standard error";
  const auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report.at("trace").at("calls").at(0).at("function"), "MX_GPIO_Init");
  EXPECT_EQ(report.at("trace").at("mmio").at(0).at("peripheral"), "GPIOD");
}

TEST(CliText, NamesTheSpinAndTheResult) {
  const auto result = vboard("run" + image + " --set refIndex=214");
  EXPECT_NE(result.out.find("outcome:        selftest_failed"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("spins in:       Fft_process at 0x"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("testIndex:      213"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("refIndex:       214"), std::string::npos) << result.out;
}

}  // namespace
