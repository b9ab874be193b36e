#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "image/elf_image.hpp"
#include "state_cache.hpp"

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

// A state file the vboard command itself saved at the first entry of Fft_init of a run with the default options
// (`run IMAGE --until Fft_init --save-state FILE`), the flight recorder's bring-up timeline with it: made once
// per binary build and image (see cached_state_file). `run IMAGE --load-state FILE` with options that act after
// the bring-up reports what the whole run with them reports.
inline const std::string& bring_up_state_file() {
  static const std::string path =
      cached_state_file("cli_bring_up", ElfImage::load(FIRMWARE_ELF).identity(), [](const std::string& part) {
        const CliResult saved = vboard(std::string("run ") + FIRMWARE_ELF + " --until Fft_init --save-state " + part);
        EXPECT_EQ(saved.exit_code, 0) << saved.err;
      }).string();
  return path;
}

// `run IMAGE --load-state <bring_up_state_file()> arguments`.
inline CliResult vboard_after_bring_up(const std::string& arguments) {
  return vboard(std::string("run ") + FIRMWARE_ELF + " --load-state " + bring_up_state_file() + " " + arguments);
}

}  // namespace vboard::testing
