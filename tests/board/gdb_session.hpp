#pragma once
// A board served to GDB (`vboard run IMAGE --gdb 0`) and real gdb-multiarch runs in batch mode against it. The
// board picks a free port and names it on stderr, so tests running in parallel never collide; the board process
// is stopped when the fixture goes, whatever the test did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace vboard::testing {

// Runs `argv` with stdout and stderr into one pipe (stdout into the file `stdout_path` when one is given);
// returns the pipe's read end, or -1.
inline int spawn_with_output(const std::vector<std::string>& argv, pid_t& pid, const std::string& stdout_path = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (failed != 0) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

// Reads what is there within `timeout`; false on end of file.
inline bool read_for(int fd, std::string& text, std::chrono::milliseconds timeout) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    return false;
  }
  text.append(buffer, static_cast<size_t>(got));
  return true;
}

class GdbBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> argv{VBOARD_EXE, "run", FIRMWARE_ELF, gdb_option(), "0"};
    for (const auto& option : board_options()) {
      argv.push_back(option);
    }
    board_output_ = spawn_with_output(argv, board_pid_, board_stdout());
    ASSERT_GE(board_output_, 0) << "cannot start " << VBOARD_EXE;
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::smatch match;
    while (!std::regex_search(board_log_, match, listening)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "board never listened: " << board_log_;
      ASSERT_TRUE(read_for(board_output_, board_log_, std::chrono::milliseconds(100)))
          << "board ended before it listened: " << board_log_;
    }
    port_ = match[1].str();
  }

  void TearDown() override {
    if (board_pid_ > 0 && !board_exit_) {
      ::kill(board_pid_, SIGKILL);
      ::waitpid(board_pid_, nullptr, 0);
    }
    if (board_output_ >= 0) {
      ::close(board_output_);
    }
  }

  // Options of `vboard run` that a fixture adds after --gdb 0.
  [[nodiscard]] virtual std::vector<std::string> board_options() const { return {}; }
  // --gdb, or --gdb-attach for a board that runs while no GDB holds it.
  [[nodiscard]] virtual std::string gdb_option() const { return "--gdb"; }
  // A file the board's standard output (its report) goes to, apart from its messages; empty: with them.
  [[nodiscard]] virtual std::string board_stdout() const { return {}; }

  // One gdb-multiarch in batch mode: connects, runs `commands` in order, and ends (detaching, as a quit does
  // on a target it attached to, unless the commands kill). Returns everything GDB printed.
  std::string gdb(const std::vector<std::string>& commands) {
    std::vector<std::string> argv{"/usr/bin/timeout",
                                  "-k",
                                  "5",
                                  "120",
                                  GDB_MULTIARCH,
                                  "-batch",
                                  "-nx",
                                  FIRMWARE_ELF,
                                  "-ex",
                                  "set pagination off",
                                  "-ex",
                                  "target remote 127.0.0.1:" + port_};
    for (const auto& command : commands) {
      argv.push_back("-ex");
      argv.push_back(command);
    }
    pid_t pid = 0;
    const int output = spawn_with_output(argv, pid);
    EXPECT_GE(output, 0) << "cannot start " << GDB_MULTIARCH;
    if (output < 0) {
      return {};
    }
    std::string text;
    while (read_for(output, text, std::chrono::seconds(1))) {
    }
    ::close(output);
    ::waitpid(pid, nullptr, 0);
    return text;
  }

  // The board's exit code once it has ended within `timeout`, or nothing.
  std::optional<int> board_exit_within(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(board_pid_, &status, WNOHANG) == board_pid_) {
        board_exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return board_exit_;
      }
      ::usleep(50000);
    }
    return std::nullopt;
  }

  pid_t board_pid_ = -1;
  int board_output_ = -1;
  std::string board_log_;
  std::string port_;
  std::optional<int> board_exit_;
};

}  // namespace vboard::testing
