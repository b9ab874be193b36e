#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_run.hpp"

namespace vboard::testing {
namespace {

std::string image() {
  return std::string(FIRMWARE_ELF);
}

// The directory the state files of one test live in (the vboard helper's own scratch directory is removed by
// each call).
std::filesystem::path state_directory() {
  const auto directory = std::filesystem::temp_directory_path() / ("vboard_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  return directory;
}

// Saved at a function's entry and resumed, the run's JSON report is the one of the run that never stopped.
TEST(CliState, ResumedRunReportsAsTheRunWithoutTheStop) {
  const auto directory = state_directory();
  const std::string state = (directory / "at_fft_init.state").string();
  const CliResult saved = vboard("run " + image() + " --until Fft_init --save-state " + state);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  ASSERT_NE(saved.out.find("outcome:"), std::string::npos);
  const CliResult resumed = vboard("run " + image() + " --load-state " + state + " --json");
  const CliResult plain = vboard("run " + image() + " --json");
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(resumed.out, plain.out);

  // The options of the resumed run apply from the saved point: a reference bin that the test then compares.
  const CliResult changed = vboard("run " + image() + " --load-state " + state + " --set refIndex=214");
  EXPECT_EQ(changed.exit_code, 1) << changed.out << changed.err;
  std::filesystem::remove_all(directory);
}

struct StateFileCase {
  const char* name;
  void (*prepare)(const std::filesystem::path& state);  // damages the good state file at `state`
  const char* arguments;                                // after "run IMAGE"; STATE stands for the file
  const char* message;
};

void no_change(const std::filesystem::path& /*state*/) {}

// A state file that is not one, and a --save-state that would overwrite an input, are one line and exit 64.
class CliStateRefusal : public ::testing::TestWithParam<StateFileCase> {};

TEST_P(CliStateRefusal, IsOneLineAndExit64) {
  const auto directory = state_directory();
  const auto state = directory / (std::string(GetParam().name) + ".state");
  ASSERT_EQ(vboard("run " + image() + " --until main --save-state " + state.string()).exit_code, 0);
  GetParam().prepare(state);
  std::string arguments = GetParam().arguments;
  for (size_t at = arguments.find("STATE"); at != std::string::npos; at = arguments.find("STATE")) {
    arguments.replace(at, 5, state.string());
  }
  for (size_t at = arguments.find("IMAGE"); at != std::string::npos; at = arguments.find("IMAGE")) {
    arguments.replace(at, 5, image());
  }
  const CliResult result = vboard("run " + image() + " " + arguments);
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStateRefusal,
    ::testing::Values(StateFileCase{"Truncated",
                                    [](const std::filesystem::path& state) {
                                      std::filesystem::resize_file(state, std::filesystem::file_size(state) / 2);
                                    },
                                    "--load-state STATE", "damaged or truncated"},
                      StateFileCase{"Damaged",
                                    [](const std::filesystem::path& state) {
                                      std::fstream file(state, std::ios::in | std::ios::out | std::ios::binary);
                                      file.seekp(1000);
                                      file.put('\x5A');
                                    },
                                    "--load-state STATE", "damaged or truncated"},
                      StateFileCase{"Foreign", no_change, "--load-state IMAGE", "not a board state file"},
                      StateFileCase{"ADirectory",
                                    [](const std::filesystem::path& state) {
                                      std::filesystem::remove(state);
                                      std::filesystem::create_directory(state);
                                    },
                                    "--load-state STATE", "cannot read that file"},
                      StateFileCase{"SavedOverTheImage", no_change, "--save-state IMAGE", "that is the image"},
                      StateFileCase{"SavedOverItsInput", no_change, "--load-state STATE --save-state STATE",
                                    "that is the --load-state file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
