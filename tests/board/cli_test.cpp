#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_run.hpp"
#include "image/elf_image.hpp"

namespace {

using vboard::testing::slurp;
using vboard::testing::vboard;
using vboard::testing::vboard_after_bring_up;

const std::string image = std::string(" ") + FIRMWARE_ELF;

// "--load-state BRING_UP" in a case's arguments names the state the command saved at Fft_init (see
// bring_up_state_file): for options that act from there on.
std::string with_bring_up_state(std::string arguments) {
  const std::string placeholder = "BRING_UP";
  if (const auto at = arguments.find(placeholder); at != std::string::npos) {
    arguments.replace(at, placeholder.size(), vboard::testing::bring_up_state_file());
  }
  return arguments;
}

struct ExitCase {
  const char* name;
  std::string arguments;
  int exit_code;
  const char* says = "";  // part of the line on standard error
};

class CliExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitTest, ExitCodeTellsTheOutcome) {
  const auto result = vboard(with_bring_up_state(GetParam().arguments));
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitTest,
    ::testing::Values(ExitCase{"Pass", "run" + image, 0},
                      ExitCase{"Until", "run" + image + " --load-state BRING_UP --until Fft_process", 0},
                      ExitCase{"SelfTestFailed", "run" + image + " --load-state BRING_UP --set refIndex=214", 1},
                      ExitCase{"AllocFailed", "run" + image + " --set sbrk_heap_end=0x2004F000", 1},
                      ExitCase{"DefaultHandler", "run" + image + " --raise NMI", 2},
                      ExitCase{"Timeout", "run" + image + " --time-limit 1", 2},
                      ExitCase{"RanFor", "run" + image + " --run-for 2", 0},
                      ExitCase{"Lockup", "run" + image + " --set 0xE000ED08=0x30000000", 2},
                      ExitCase{"Storm", "run" + image + " --set 0xE000E014=1 --set 0xE000E010=7 --observe 1000", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad input: exit 64 and exactly one line on stderr that starts with the program name.
class CliBadInputTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliBadInputTest, GivesOneLineAndExit64) {
  const auto result = vboard(GetParam().arguments);
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_EQ(result.err.rfind("vboard: ", 0), 0U) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInputTest,
    ::testing::Values(
        ExitCase{"NoCommand", "", 64}, ExitCase{"MissingFile", "run /nonexistent/firmware.elf", 64},
        ExitCase{"EmptyFile", "run /dev/null", 64}, ExitCase{"NotAnElf", std::string("run ") + __FILE__, 64},
        ExitCase{"HostElf", "run " VBOARD_EXE, 64}, ExitCase{"UnknownOption", "run" + image + " --frobnicate", 64},
        ExitCase{"UnknownSetSymbol", "run" + image + " --set noSuchVariable=1", 64},
        ExitCase{"UnknownPrintSymbol", "run" + image + " --print testIndex,noSuchVariable", 64},
        ExitCase{"UnknownUntilSymbol", "run" + image + " --until noSuchFunction", 64},
        ExitCase{"MalformedValue", "run" + image + " --set refIndex=21x3", 64},
        ExitCase{"SetWithoutValue", "run" + image + " --set refIndex", 64},
        ExitCase{"FloatIntoAnInteger", "run" + image + " --set refIndex=1.5", 64,
                 "--set refIndex=1.5: 1.5 does not fit refIndex, a uint32_t (whole numbers from 0 to 4294967295)"},
        ExitCase{"WordTooWideForAnAddress", "run" + image + " --set 0x20000000=0x1FFFFFFFF", 64,
                 "--set 0x20000000=0x1FFFFFFFF: malformed value '0x1FFFFFFFF'"},
        // Flash in either view is refused before the run, under the option's name; a const array's element is
        // only reached at main, and still named.
        ExitCase{"SetFlashWord", "run" + image + " --set 0x08000000=1", 64,
                 "--set 0x08000000: 0x08000000 is in flash, which a debugger write cannot change"},
        ExitCase{"SetFlashWordThroughItcm", "run" + image + " --set 0x00200000=1", 64,
                 "--set 0x00200000: 0x00200000 is in flash"},
        ExitCase{"SetConstantInFlash", "run" + image + " --set armBitRevIndexTable1024[0]=1", 64,
                 "--set armBitRevIndexTable1024[0]: address 0x"},
        ExitCase{"SetThroughANullPointer", "run" + image + " --set 'huart1.Instance->BRR=5'", 64,
                 "vboard: --set huart1.Instance->BRR: huart1.Instance is a null pointer"},
        ExitCase{"NoSuchMember", "run" + image + " --print huart1.Init.BaudRat", 64, "did you mean BaudRate?"},
        ExitCase{"IrqOutOfRange", "run" + image + " --raise IRQ98", 64},
        ExitCase{"UnknownException", "run" + image + " --raise SysTick", 64},
        ExitCase{"UnmappedAddress", "run" + image + " --print 0x60000000", 64},
        ExitCase{"PinTheChipLacks", "run" + image + " --pin PK8=1", 64, "--pin PK8=1: the STM32F746 has no PK8"},
        // Past what virtual time in picoseconds can hold: refused, not wrapped to a short run.
        ExitCase{"TimeLimitTooLong", "run" + image + " --time-limit 18446744074", 64},
        ExitCase{"ObserveTooLong", "run" + image + " --observe 18446744073710", 64},
        ExitCase{"UnknownTraceKind", "run" + image + " --trace everything", 64},
        ExitCase{"TraceOfAPeripheralTheBoardLacks", "run" + image + " --trace mmio=UART9", 64},
        ExitCase{"TracePatternMatchingNothing", "run" + image + " --trace 'calls=NoSuch*'", 64},
        ExitCase{"TraceFileWithoutTrace", "run" + image + " --trace-file /tmp/unused.trace", 64},
        ExitCase{"TraceFileUnwritable", "run" + image + " --trace mmio --trace-file /nonexistent/t", 64},
        ExitCase{"TraceFileEmpty", "run" + image + " --trace mmio --trace-file ''", 64, "--trace-file '': empty"},
        ExitCase{"ClockGraphEmpty", "run" + image + " --clock-graph ''", 64, "--clock-graph '': empty"},
        ExitCase{"ScreenshotEmpty", "run" + image + " --screenshot ''", 64, "--screenshot: empty"},
        // The raw bytes would come ahead of the JSON on standard output.
        ExitCase{"UartToStandardOutputWithJson", "run" + image + " --uart USART1=- --json", 64,
                 "--uart USART1=- with --json"},
        // A zero window would make the first pass of any wait loop a final spin.
        ExitCase{"ObserveZero", "run" + image + " --observe 0", 64, "--observe 0: must be at least 1 us"},
        ExitCase{"TimeLimitZero", "run" + image + " --time-limit 0", 64, "--time-limit 0: must be at least 1 ms"},
        // What was typed, not the number it wraps to.
        ExitCase{"TimeLimitNegative", "run" + image + " --time-limit -1", 64,
                 "--time-limit -1: write a whole number of ms"},
        ExitCase{"ObserveNegative", "run" + image + " --observe -5", 64, "--observe -5: write a whole number of us"},
        ExitCase{"TimeLimitPastUint64", "run" + image + " --time-limit 99999999999999999999999", 64,
                 "--time-limit 99999999999999999999999: at most"},
        ExitCase{"UntilEmpty", "run" + image + " --until ''", 64, "--until '': empty name"},
        ExitCase{"UntilVariable", "run" + image + " --until refIndex", 64, "--until refIndex: a variable, not code"},
        ExitCase{"UntilOddAddress", "run" + image + " --until main+0x3", 64, "Thumb instructions lie at even"},
        ExitCase{"UntilPastTheFunction", "run" + image + " --until main+0x100000", 64, "main is only"},
        ExitCase{"UntilOffsetMalformed", "run" + image + " --until main+zz", 64, "malformed offset 'zz'"},
        ExitCase{"UntilAddressOutsideCode", "run" + image + " --until 0x20000000", 64, "no function of the image"},
        ExitCase{"UntilTimeZero", "run" + image + " --until 0ms", 64, "a time of 0 stops before"},
        ExitCase{"RunForZero", "run" + image + " --run-for 0", 64, "--run-for 0: must be at least 1 ms"},
        ExitCase{"RunForWithTimeLimit", "run" + image + " --run-for 5 --time-limit 5", 64, "give one"},
        ExitCase{"CallEmpty", "run" + image + " --call ''", 64, "--call '': empty name"},
        ExitCase{"CallVariable", "run" + image + " --call testIndex", 64, "--call testIndex: a variable, not code"},
        // Slips of the keyboard: each names what was typed and the closest names there are.
        ExitCase{"UnknownSubcommand", "runn" + image, 64, "'runn' is no subcommand of vboard; did you mean run?"},
        ExitCase{"OptionBeforeTheSubcommand", "--json run" + image, 64, "the subcommand comes first"},
        ExitCase{"MistypedOption", "run" + image + " --jsn", 64, "--jsn: run has no such option; did you mean --json?"},
        ExitCase{"OptionWithOneDash", "run" + image + " -json", 64, "-json: write it with two dashes, --json"},
        ExitCase{"OptionOfTheOtherSubcommand", "run" + image + " --jobs 3", 64,
                 "--jobs: an option of 'vboard faults', not of 'vboard run'"},
        ExitCase{"SecondImage", "run" + image + image, 64, "run takes one IMAGE"},
        ExitCase{"NoImage", "run --json", 64, "run: give the firmware IMAGE"},
        ExitCase{"FaultsPointsToItsOwnHelp", "faults" + image + " --jsn", 64,
                 "did you mean --json?; run 'vboard faults --help' for the options"},
        ExitCase{"FaultsJobsMalformed", "faults" + image + " --jobs x", 64,
                 "--jobs x: the number of boards at once is a whole number from 0 to 1024; run 'vboard faults --help'"},
        ExitCase{"GdbPortOutOfRange", "run" + image + " --gdb 99999", 64,
                 "--gdb 99999: a TCP port is a whole number from 0 to 65535"},
        ExitCase{"MistypedFault", "run" + image + " --fault no-hsee", 64, "no fault no-hsee; did you mean no-hse?"},
        ExitCase{"MistypedTracedPeripheral", "run" + image + " --trace mmio=RCCC", 64,
                 "no peripheral RCCC; did you mean RCC?"},
        ExitCase{"MistypedPin", "run" + image + " --pin PA00=1", 64, "unknown pin; the board has PA0 to PJ15 and PK0 to "
                                                                       "PK7; did you mean PA0"},
        ExitCase{"PinTimeWithoutUnit", "run" + image + " --pin PA0=1@5", 64, "the time 5 needs its unit"},
        ExitCase{"MistypedBackupSource", "run" + image + " --backup-rtc lsee", 64, "did you mean lse?"},
        ExitCase{"MistypedFunction", "run" + image + " --until Fft_proces", 64, "did you mean Fft_process?"},
        ExitCase{"MistypedFunctionWithOffset", "run" + image + " --until configure_hsee+0x4", 64,
                 "did you mean (anonymous namespace)::configure_hse"},
        ExitCase{"MistypedCall", "run" + image + " --call MX_GPIO_Ini", 64, "did you mean MX_GPIO_Init"},
        ExitCase{"MistypedVariable", "run" + image + " --set refIndx=3", 64, "did you mean refIndex?"},
        ExitCase{"InjectMistypedOption", "inject" + image + " --windw Fft_init", 64,
                 "--windw: vboard inject has no such option; did you mean --window?; see vboard inject --help"},
        ExitCase{"MergeMistypedOption", "inject merge shard.json --jsn", 64,
                 "did you mean --json?; see vboard inject merge --help"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a newcomer may type for a name the board spells otherwise: a fault or peripheral in another case, a
// function by the last part of its qualified name, a drive at time 0 without a unit. Each is taken as meant.
struct AcceptedCase {
  const char* name;
  std::string arguments;
  int exit_code;
  const char* shows;  // part of the report
};

class CliAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(CliAcceptedTest, TakesTheNameAsMeant) {
  const auto result = vboard("run" + image + " " + GetParam().arguments);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  EXPECT_NE(result.out.find(GetParam().shows), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliAcceptedTest,
    ::testing::Values(AcceptedCase{"FunctionByTheLastPartOfItsName", "--until configure_hse", 0,
                                   "stopped at:     (anonymous namespace)::configure_hse at 0x"},
                      AcceptedCase{"FaultInCapitals", "--fault NO-HSE", 2, "spins in:       _Error_Handler"},
                      AcceptedCase{"ExceptionInLowerCase", "--raise nmi", 2, "spins in:       Default_Handler"},
                      AcceptedCase{"PeripheralInLowerCase", "--time-limit 2 --json --trace mmio=rcc", 2,
                                   "\"peripheral\": \"RCC\""},
                      AcceptedCase{"PinDriveAtTimeZero", "--time-limit 2 --json --pin PA0=1@0", 2,
                                   "\"outcome\": \"timeout\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Under the debugger, every option that acts on or judges a run is refused, each with what to do instead.
const std::string gdb = "run" + image + " --gdb 0 ";
INSTANTIATE_TEST_SUITE_P(
    GdbRefusals, CliBadInputTest,
    ::testing::Values(
        ExitCase{"Set", gdb + "--set refIndex=214", 64,
                 "--gdb does not take --set: use GDB's set var NAME = VALUE (after break main, continue)"},
        ExitCase{"Until", gdb + "--until main", 64,
                 "--gdb does not take --until: use GDB's break FUNCTION and continue"},
        ExitCase{"Raise", gdb + "--raise NMI", 64,
                 "--gdb does not take --raise: pend it from GDB by writing the NVIC's ISPR or the SCB's ICSR"},
        ExitCase{"Call", gdb + "--call MX_GPIO_Init", 64,
                 "--gdb does not take --call: use GDB's call FUNCTION() once the board is stopped"},
        ExitCase{"TimeLimit", gdb + "--time-limit 10", 64,
                 "--gdb does not take --time-limit: "
                 "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
        ExitCase{"Observe", gdb + "--observe 10", 64,
                 "--gdb does not take --observe: "
                 "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
        ExitCase{"RunForWhileAttached", "run" + image + " --gdb-attach 0 --run-for 10", 64,
                 "--gdb-attach does not take --run-for: "
                 "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
        ExitCase{"BothGdbOptions", gdb + "--gdb-attach 0", 64, "--gdb and --gdb-attach: give one"},
        // The outputs a session writes at its end are checked before it starts, as for a run.
        ExitCase{"OutputOnTheImage", gdb + "--clock-graph" + image, 64, "--clock-graph"},
        ExitCase{"TraceFileWithoutTrace", gdb + "--trace-file gdb_refusal.trace", 64,
                 "--trace-file gdb_refusal.trace without --trace"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a test keeps the images it makes (vboard() clears the scratch directory after every run).
std::filesystem::path image_directory() {
  auto directory = vboard::testing::scratch_directory();
  std::filesystem::remove_all(directory);
  directory += "_images";
  std::filesystem::create_directories(directory);
  return directory;
}

// Damaged or unusual images through the command line: copies of the real image, damaged as a user's might be.
TEST(CliImage, DamagedOrUnusualImageIsOneLineAndExit64) {
  const auto directory = image_directory();
  const std::string whole = slurp(FIRMWARE_ELF);
  const auto cut = directory / "cut.elf";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - 1);
  const auto fifo = directory / "image.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::filesystem::path, std::string>> cases{{cut, "is cut short: its section headers"},
                                                                         {fifo, "is a FIFO, not a regular file"}};
  for (const auto& [path, says] : cases) {
    const auto result = vboard("run " + path.string());
    EXPECT_EQ(result.exit_code, 64) << path;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  }
  std::filesystem::remove_all(directory);
}

// A report that cannot be written is a failure of its own (74), whatever the outcome of the run was.
struct OutputCase {
  const char* name;
  std::string command;  // after the program name, with the redirection of standard output
};

class CliOutputFailureTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CliOutputFailureTest, ExitsWithItsOwnCodeAndSaysWhy) {
  const auto directory = vboard::testing::scratch_directory();
  const auto err = directory / "err";
  const int status = std::system((std::string(VBOARD_EXE) + " " + GetParam().command + " 2>" + err.string()).c_str());
  const std::string message = slurp(err);
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 74) << message;
  EXPECT_NE(message.find("vboard: cannot write the report to standard output: "), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliOutputFailureTest,
                         ::testing::Values(OutputCase{"FullDevice", "run" + image + " --time-limit 1 >/dev/full"},
                                           OutputCase{"ClosedStdout", "run" + image + " --time-limit 1 >&-"},
                                           OutputCase{"JsonToFullDevice", "run" + image + " --json >/dev/full"},
                                           OutputCase{"HelpToFullDevice", "run --help >/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An output on the image's own file would destroy it, two outputs on one file would keep the last writer: both
// are refused before the run, whatever path names the file.
struct OutputPathCase {
  const char* name;
  std::string options;  // IMAGE, DIR: the image's copy and the directory it lies in
  const char* says;
};

class CliOutputPathTest : public ::testing::TestWithParam<OutputPathCase> {};

std::string substituted(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(CliOutputPathTest, IsRefusedBeforeTheRunAndTheImageStaysWhole) {
  const auto directory = image_directory();
  const auto copy = directory / "image.elf";
  std::filesystem::copy_file(FIRMWARE_ELF, copy);
  std::filesystem::create_hard_link(copy, directory / "hard.elf");
  std::filesystem::create_symlink(copy, directory / "soft.elf");
  std::filesystem::create_directory(directory / "sub");
  std::ofstream(directory / "out.txt") << "kept";
  std::filesystem::create_symlink(directory / "out.txt", directory / "out-link.txt");
  const std::string scenario = "time-limit: 1\n";
  std::ofstream(directory / "run.yaml") << scenario;
  std::ofstream(directory / "self.yaml") << "clock-graph: self.yaml\n";
  const std::string options =
      substituted(substituted(GetParam().options, "IMAGE", copy.string()), "DIR", directory.string());
  const auto result = vboard("run " + copy.string() + " --time-limit 1 " + options);
  const std::string image_after = slurp(copy);
  const std::string out_after = slurp(directory / "out.txt");
  const std::string scenario_after = slurp(directory / "run.yaml");
  const std::string self_after = slurp(directory / "self.yaml");
  std::filesystem::remove_all(directory);
  EXPECT_EQ(result.exit_code, 64) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(substituted(GetParam().says, "DIR", directory.string())), std::string::npos) << result.err;
  EXPECT_TRUE(image_after == slurp(FIRMWARE_ELF)) << "the image was written";
  EXPECT_EQ(out_after, "kept");
  EXPECT_EQ(scenario_after, scenario);
  EXPECT_EQ(self_after, "clock-graph: self.yaml\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputPathTest,
    ::testing::Values(
        OutputPathCase{"UartOnTheImage", "--uart USART1=IMAGE", "--uart USART1=DIR/image.elf: that is the image"},
        OutputPathCase{"TraceFileOnTheImage", "--trace mmio --trace-file IMAGE", "--trace-file DIR/image.elf: that is"},
        OutputPathCase{"ClockGraphOnTheImage", "--clock-graph IMAGE", "--clock-graph DIR/image.elf: that is the image"},
        OutputPathCase{"ScreenshotOnTheImage", "--screenshot IMAGE", "--screenshot DIR/image.elf: that is the image"},
        OutputPathCase{"ImageThroughADotDotPath", "--screenshot DIR/sub/../image.elf", "that is the image"},
        OutputPathCase{"ImageThroughAHardLink", "--clock-graph DIR/hard.elf", "that is the image"},
        OutputPathCase{"ImageThroughASymbolicLink", "--uart USART6=DIR/soft.elf", "that is the image"},
        OutputPathCase{"TwoOutputsOnOneNewFile", "--clock-graph DIR/new.dot --screenshot DIR/./new.dot",
                       "--screenshot DIR/./new.dot: the same file as --clock-graph DIR/new.dot"},
        OutputPathCase{"OutputOnTheStateTheRunStartsFrom", "--load-state DIR/out.txt --clock-graph DIR/out.txt",
                       "--clock-graph DIR/out.txt: that is the --load-state file"},
        OutputPathCase{"OutputOnTheScenario", "--scenario DIR/run.yaml --clock-graph DIR/run.yaml",
                       "--clock-graph DIR/run.yaml: that is the --scenario file"},
        OutputPathCase{"OutputTheScenarioNamesOnItself", "--scenario DIR/self.yaml",
                       "--clock-graph DIR/self.yaml: that is the --scenario file"},
        OutputPathCase{"SavedStateOnAnotherOutput", "--save-state DIR/new.state --screenshot DIR/new.state",
                       "the same file as --screenshot DIR/new.state"},
        OutputPathCase{"TwoOutputsOnOneFileThroughALink",
                       "--trace mmio --trace-file DIR/out.txt --uart USART1=DIR/out-link.txt",
                       "the same file as --uart USART1=DIR/out-link.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that cannot be written: refused before the run where that is known (64), otherwise the run's report
// is written and the lost output is one line and exit 74. A FIFO with no reader is refused, never waited on.
struct LostOutputCase {
  const char* name;
  std::string options;   // FIFO: a FIFO no one reads, DIR: a directory
  std::string redirect;  // of standard error, after the test's own
  int exit_code;
  const char* says;  // the line on standard error; empty where standard error is the failing output
};

class CliLostOutputTest : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(CliLostOutputTest, SaysWhichOutputAndExitsWithItsCode) {
  const auto directory = image_directory();
  const auto fifo = directory / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto err = directory / "err";
  const std::string options =
      substituted(substituted(GetParam().options, "FIFO", fifo.string()), "DIR", directory.string());
  // `timeout`: a board that waits for a FIFO's reader fails the case instead of hanging the suite.
  const std::string command = "timeout 60 " + std::string(VBOARD_EXE) + " run" + image + " " + options +
                              " >/dev/null 2>" + err.string() + " " + GetParam().redirect;
  const int status = std::system(command.c_str());
  const std::string message = slurp(err);
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code) << message;
  if (*GetParam().says != '\0') {
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE(message.find(substituted(GetParam().says, "DIR", directory.string())), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLostOutputTest,
    ::testing::Values(LostOutputCase{"ScreenshotToAFullDevice", "--screenshot /dev/full", "", 74,
                                     "vboard: --screenshot /dev/full: No space left on device"},
                      LostOutputCase{"ClockGraphToAFullDevice", "--time-limit 2 --clock-graph /dev/full", "", 74,
                                     "vboard: --clock-graph /dev/full: No space left on device"},
                      LostOutputCase{"TraceFileToAFullDevice", "--time-limit 2 --trace mmio --trace-file /dev/full", "",
                                     74, "vboard: --trace-file /dev/full: No space left on device"},
                      LostOutputCase{"TraceToAFullStandardError", "--time-limit 2 --trace mmio", "2>/dev/full", 74, ""},
                      LostOutputCase{"TraceToAClosedStandardError", "--time-limit 2 --trace mmio", "2>&-", 64, ""},
                      LostOutputCase{"ClockGraphToAFifoWithoutReader", "--clock-graph FIFO", "", 64,
                                     "--clock-graph DIR/fifo: a FIFO with no reader"},
                      LostOutputCase{"ScreenshotToAFifoWithoutReader", "--screenshot FIFO", "", 64,
                                     "--screenshot DIR/fifo: a FIFO with no reader"},
                      LostOutputCase{"TraceFileToAFifoWithoutReader", "--trace mmio --trace-file FIFO", "", 64,
                                     "--trace-file DIR/fifo: a FIFO with no reader"},
                      LostOutputCase{"UartToAFifoWithoutReader", "--uart USART1=FIFO", "", 64,
                                     "--uart USART1=DIR/fifo: a FIFO with no reader"},
                      LostOutputCase{"ClockGraphToADirectory", "--clock-graph DIR", "", 64,
                                     "a directory; name a file in it"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output lost at the end of the run is said before the report, which follows it whole and still tells the
// run's outcome; the exit is 74. DIR/full is a link to /dev/full, which must stay the device it is.
struct LostBeforeReportCase {
  const char* name;
  std::string options;  // FULL: the link to /dev/full
  const char* says;
};

class CliLostBeforeReportTest : public ::testing::TestWithParam<LostBeforeReportCase> {};

TEST_P(CliLostBeforeReportTest, SaysSoBeforeTheReport) {
  const auto directory = image_directory();
  const auto full = directory / "full";
  std::filesystem::create_symlink("/dev/full", full);
  const auto both = directory / "both";
  const std::string command = std::string(VBOARD_EXE) + " run" + image + " --time-limit 2 " +
                              substituted(GetParam().options, "FULL", full.string()) + " >" + both.string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = slurp(both);
  const bool still_a_link = std::filesystem::is_symlink(full);
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 74) << text;
  const auto error = text.find(substituted(GetParam().says, "FULL", full.string()));
  const auto report = text.find("outcome:        timeout");
  ASSERT_NE(error, std::string::npos) << text;
  ASSERT_NE(report, std::string::npos) << text;
  EXPECT_LT(error, report) << text;
  EXPECT_NE(text.find("unimplemented:"), std::string::npos) << "the whole report follows";
  EXPECT_TRUE(still_a_link) << "the output replaced the link instead of writing through it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLostBeforeReportTest,
    ::testing::Values(LostBeforeReportCase{"Vcd", "--vcd FULL", "vboard: --vcd FULL: No space left on device"},
                      LostBeforeReportCase{"SavedState", "--save-state FULL",
                                           "vboard: --save-state FULL: No space left on device"},
                      LostBeforeReportCase{"ClockGraph", "--clock-graph FULL",
                                           "vboard: --clock-graph FULL: No space left on device"},
                      LostBeforeReportCase{"TraceFile", "--trace calls=HAL_Init --trace-file FULL",
                                           "vboard: --trace-file FULL: No space left on device"},
                      LostBeforeReportCase{"LogFile", "--fault no-hse --log fault --log-file FULL",
                                           "vboard: --log-file FULL: No space left on device"},
                      LostBeforeReportCase{"ScreenshotWithoutAPicture", "--screenshot FULL",
                                           "vboard: --screenshot FULL: nothing written: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Options that do what was asked but most likely not what was meant are warned about on standard error, once
// the run has shown it; the report is whole. Where nothing is to be said, standard error stays empty.
struct WarnedCase {
  const char* name;
  std::string options;
  int exit_code;
  const char* says;  // after "vboard: warning: "; empty: no warning
};

class CliWarningTest : public ::testing::TestWithParam<WarnedCase> {};

TEST_P(CliWarningTest, WarnsOnlyWhereTheRunShowsIt) {
  const auto result = vboard("run" + image + " " + GetParam().options);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  EXPECT_NE(result.out.find("unimplemented:"), std::string::npos) << result.out;
  if (*GetParam().says == '\0') {
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_EQ(result.err.rfind(std::string("vboard: warning: ") + GetParam().says, 0), 0U) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The HAL's tick is 1 ms: a spin must outlast two of its periods, or a HAL_Delay ends the run as a spin.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliWarningTest,
    ::testing::Values(WarnedCase{"ObserveEndingInHalDelay", "--observe 500", 2,
                                 "--observe 500: shorter than two tick periods"},
                      WarnedCase{"ObserveJustShort", "--run-for 20 --observe 1999", 0,
                                 "--observe 1999: shorter than two tick periods (2000 us)"},
                      WarnedCase{"ObserveOfTwoTicks", "--run-for 20 --observe 2000", 0, ""},
                      WarnedCase{"PinDriveAfterTheEnd", "--run-for 5 --pin PA0=1@10ms", 0,
                                 "--pin PA0=1@10ms: the run ended at 5000 us, before this drive"},
                      WarnedCase{"PinDriveWithinTheRun", "--run-for 10 --pin PA0=1@5ms", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away before the report is written (`| head`, `| true`): exit 74, not death by SIGPIPE.
TEST(CliOutput, AReportIntoAPipeWithoutReaderIsExit74) {
  const auto directory = vboard::testing::scratch_directory();
  const auto code = directory / "code";
  const std::string command = "(" + std::string(VBOARD_EXE) + " run" + image +
                              " --time-limit 2 --json 2>/dev/null; echo $? >" + code.string() + ") | true";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string written = slurp(code);
  std::filesystem::remove_all(directory);
  EXPECT_EQ(written, "74\n");
}

// A FIFO with its reader is a legitimate output: the reader gets the whole graph.
TEST(CliOutput, AFifoWithAReaderGetsTheOutput) {
  const auto directory = image_directory();
  const auto fifo = directory / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto got = directory / "got";
  const std::string command = "cat " + fifo.string() + " >" + got.string() + " & sleep 0.2; " +
                              std::string(VBOARD_EXE) + " run" + image + " --time-limit 2 --clock-graph " +
                              fifo.string() + " >/dev/null; status=$?; wait; exit $status";
  const int status = std::system(command.c_str());
  const std::string graph = slurp(got);
  std::filesystem::remove_all(directory);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "a 2 ms run ends as timeout";
  EXPECT_EQ(graph.rfind("digraph clocks {", 0), 0U) << graph.substr(0, 80);
}

// Trace filters add up: a plain mmio (every peripheral) is not narrowed by a named one beside it.
TEST(CliTrace, FiltersAddUp) {
  for (const char* order : {"--trace mmio=RCC --trace mmio", "--trace mmio --trace mmio=RCC"}) {
    const auto result = vboard("run" + image + " --time-limit 2 --json " + order);
    const auto report = nlohmann::json::parse(result.out);
    const auto& mmio = report.at("trace").at("mmio");
    EXPECT_TRUE(std::any_of(mmio.begin(), mmio.end(), [](const auto& e) { return e.at("peripheral") == "PWR"; }))
        << order;
  }
  const auto both = vboard("run" + image + " --time-limit 2 --json --trace mmio=RCC --trace mmio=PWR");
  const auto report = nlohmann::json::parse(both.out);
  const auto& mmio = report.at("trace").at("mmio");
  EXPECT_TRUE(std::any_of(mmio.begin(), mmio.end(), [](const auto& e) { return e.at("peripheral") == "PWR"; }));
  EXPECT_TRUE(std::any_of(mmio.begin(), mmio.end(), [](const auto& e) { return e.at("peripheral") == "RCC"; }));
  EXPECT_FALSE(std::any_of(mmio.begin(), mmio.end(), [](const auto& e) { return e.at("peripheral") == "SCS"; }));
}

// A port another program listens on is the user's to change: bad input, not a failure of the board.
TEST(CliGdb, PortInUseIsBadInput) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const auto result = vboard("run" + image + " --gdb " + port);
  ::close(taken);
  EXPECT_EQ(result.exit_code, 64) << result.err;
  EXPECT_NE(result.err.find("port " + port + " on 127.0.0.1 is already in use"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Symbol names are the image's bytes: one that is not UTF-8, with a terminal escape in it, is escaped in the
// text report and replaced in JSON, and both still come out whole.
TEST(CliText, NamesFromTheImageReachNeitherTerminalNorJsonRaw) {
  const auto directory = image_directory();
  std::string bytes = slurp(FIRMWARE_ELF);
  const std::string name = std::string("\0Default_Handler\0", 17);
  const std::string hostile = std::string("\0\x1b[31mBad\xff\xc0NameX\0", 17);
  size_t replaced = 0;
  for (auto at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    bytes.replace(at, name.size(), hostile);
    ++replaced;
  }
  ASSERT_GT(replaced, 0U);
  const auto patched = directory / "hostile.elf";
  std::ofstream(patched, std::ios::binary) << bytes;

  const auto text = vboard("run " + patched.string() + " --raise NMI");
  EXPECT_EQ(text.exit_code, 2) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
  EXPECT_NE(text.out.find("spins in:       \\x1b[31mBad\\xff\\xc0NameX at 0x"), std::string::npos) << text.out;

  const auto json = vboard("run " + patched.string() + " --raise NMI --json");
  std::filesystem::remove_all(directory);
  EXPECT_EQ(json.exit_code, 2) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report.at("spin_symbol"), "\x1b[31mBad\xef\xbf\xbd\xef\xbf\xbdNameX");
}

TEST(CliJson, CarriesTheReportKeys) {
  const auto result = vboard_after_bring_up("--json --print testIndex,0xE000ED00,0x40002C00 --print refIndex");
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
  // WWDG is not modelled: its 0 is not the chip's, and the report says so.
  EXPECT_EQ(report.at("values").at("0x40002C00"), 0);
  EXPECT_NE(
      report.at("unimplemented").dump().find("--print 0x40002C00: debugger read of unmodelled peripheral address"),
      std::string::npos)
      << report.at("unimplemented").dump();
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

// Where --until and --run-for end a run: the outcome, the time and, for a code address, the instruction.
struct StopCase {
  const char* name;
  std::string arguments;
  const char* outcome;
  std::optional<uint64_t> sim_time_us;
  std::optional<uint32_t> main_offset;  // where the run stopped, from main's entry
};

// main's entry in the image; `MAIN+N` in a case's arguments becomes that address plus N, in hex.
uint32_t main_address() {
  static const uint32_t address = vboard::ElfImage::load(FIRMWARE_ELF).symbols.find("main")->address;
  return address;
}

class CliStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStopTest, EndsWhereAsked) {
  std::string arguments = GetParam().arguments;
  if (const auto at = arguments.find("MAIN+"); at != std::string::npos) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", static_cast<unsigned>(main_address() + std::stoul(arguments.substr(at + 5))));
    arguments = arguments.substr(0, at) + address;
  }
  const auto result = vboard("run" + image + " --json " + arguments);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report.at("outcome"), GetParam().outcome);
  if (GetParam().sim_time_us) {
    EXPECT_EQ(report.at("sim_time_us"), *GetParam().sim_time_us);
  }
  if (GetParam().main_offset) {
    EXPECT_EQ(report.at("spin_pc"), main_address() + *GetParam().main_offset);
  }
}

// main's first instructions are a push and 32-bit calls: main+0x12 (18) begins one; MAIN+11 is a Thumb address
// (bit 0 set) of the call at main+10.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliStopTest,
    ::testing::Values(StopCase{"RunForWhileBusy", "--run-for 3", "ran", 3000, std::nullopt},
                      // Past the idle spin (507.555 ms): idle does not end a --run-for run.
                      StopCase{"RunForPastIdle", "--run-for 600", "ran", 600000, std::nullopt},
                      StopCase{"UntilTime", "--until 2ms", "until", 2000, std::nullopt},
                      StopCase{"UntilMicroseconds", "--until 1500us", "until", 1500, std::nullopt},
                      StopCase{"UntilFunctionOffset", "--until main+0x12", "until", std::nullopt, 0x12},
                      StopCase{"UntilAddress", "--until MAIN+18", "until", std::nullopt, 0x12},
                      StopCase{"UntilThumbAddress", "--until MAIN+11", "until", std::nullopt, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliText, NamesTheSpinAndTheResult) {
  const auto result = vboard_after_bring_up("--set refIndex=214");
  EXPECT_NE(result.out.find("outcome:        selftest_failed"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("spins in:       Fft_process at 0x"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("testIndex:      213"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("refIndex:       214"), std::string::npos) << result.out;
}

// A lockup says where the chain of faults began and what it was, in text and in JSON.
TEST(CliText, ALockupGivesItsCause) {
  const auto text = vboard("run" + image + " --set 0xE000ED08=0x30000000");
  EXPECT_NE(text.out.find("outcome:        lockup"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("locked up at:   "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("cause:          the vector of "), std::string::npos) << text.out;
  const auto json = vboard("run" + image + " --json --set 0xE000ED08=0x30000000");
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report.at("outcome"), "lockup");
  EXPECT_NE(report.at("cause").get<std::string>().find("HFSR.VECTTBL"), std::string::npos);
}

}  // namespace
