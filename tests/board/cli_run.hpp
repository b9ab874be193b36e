#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vboard::testing {

struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A scratch directory for the current test, removed by the caller.
inline std::filesystem::path scratch_directory() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  const auto directory =
      std::filesystem::temp_directory_path() / ("vboard_cli_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(directory);
  return directory;
}

// Runs the built vboard binary with `arguments` (already shell-quoted where needed).
inline CliResult vboard(const std::string& arguments) {
  const auto directory = scratch_directory();
  const auto out = directory / "out";
  const auto err = directory / "err";
  const std::string command =
      std::string(VBOARD_EXE) + " " + arguments + " >" + out.string() + " 2>" + err.string() + " </dev/null";
  const int status = std::system(command.c_str());
  CliResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(out);
  result.err = slurp(err);
  std::filesystem::remove_all(directory);
  return result;
}

}  // namespace vboard::testing
