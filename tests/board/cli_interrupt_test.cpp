// Ctrl-C during `vboard run`: the run ends where the board is, with the report and the outputs written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli_run.hpp"
#include "gdb_session.hpp"

namespace vboard::testing {
namespace {

// Whether `pid` has a handler of its own for SIGINT (the SigCgt mask of /proc/PID/status).
bool catches_sigint(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1U) != 0;
    }
  }
  return false;
}

TEST(CliInterrupt, CtrlCEndsTheRunWithItsReportAndOutputsWritten) {
  const auto directory = scratch_directory();
  const std::string report = (directory / "report.json").string();
  const std::string state = (directory / "board.state").string();
  pid_t pid = 0;
  // Days of board time: only the interrupt ends this run within the test.
  const int output = spawn_with_output(
      {VBOARD_EXE, "run", FIRMWARE_ELF, "--run-for", "100000000", "--json", "--save-state", state}, pid, report);
  ASSERT_GE(output, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!catches_sigint(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(catches_sigint(pid)) << "the run never took SIGINT over";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::string errors;
  int status = 0;
  pid_t ended = 0;
  const auto end_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end_deadline) {
    read_for(output, errors, std::chrono::milliseconds(50));
  }
  ::close(output);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the run went on after SIGINT; stderr: " << errors;
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; stderr: " << errors;
  EXPECT_EQ(WEXITSTATUS(status), 130) << errors;

  const auto json = nlohmann::json::parse(slurp(report), nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << slurp(report);
  EXPECT_EQ(json["outcome"], "interrupted");
  EXPECT_NE(json["cause"].get<std::string>().find("SIGINT"), std::string::npos) << json["cause"];
  EXPECT_GT(json["sim_time_us"].get<uint64_t>(), 0U);

  // The state saved where the run stopped resumes, and the run ends as a run from reset does.
  const CliResult resumed = vboard("run " FIRMWARE_ELF " --load-state " + state);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("outcome:        idle"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("testIndex:      213"), std::string::npos) << resumed.out;
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace vboard::testing
