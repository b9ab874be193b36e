#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "board/board_state.hpp"
#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"

namespace vboard::testing {

// The image under test, loaded once.
inline const ElfImage& firmware() {
  static const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  return image;
}

inline std::unique_ptr<FirmwareRun> prepare(RunOptions options = {}) {
  return std::make_unique<FirmwareRun>(firmware(), std::move(options));
}

inline RunReport boot(RunOptions options = {}) {
  return prepare(std::move(options))->run();
}

// The board after the whole bring-up with the default options, paused at the entry of Fft_init (before the
// self-test): nineteen twentieths of a boot's work. CTest runs every test in a process of its own, so the state
// is kept in a file beside this binary, named after the image and the binary's build: the first process that
// needs it boots once and writes it (under a name of its own, then renamed, so a parallel process reads a whole
// file or none), the others restore it. A new build or image makes a new file and removes the old ones.
inline const BoardState& bring_up_state() {
  static const BoardState state = [] {
    namespace fs = std::filesystem;
    const fs::path binary = fs::read_symlink("/proc/self/exe");
    const auto build = static_cast<uint64_t>(fs::last_write_time(binary).time_since_epoch().count());
    const std::string prefix = binary.filename().string() + ".bring_up.";
    const fs::path path = binary.parent_path() / (prefix + std::to_string(firmware().identity()) + "." +
                                                   std::to_string(build) + ".state");
    if (fs::exists(path)) {
      return read_board_state_file(path.string());
    }
    FirmwareRun run(firmware(), {});
    EXPECT_FALSE(run.run_until(RunPause{.function = "Fft_init"})) << "the boot ended before Fft_init";
    BoardState booted = run.snapshot();
    for (const auto& entry : fs::directory_iterator(binary.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && !name.starts_with(path.filename().string())) {
        std::error_code ignored;  // another process may have removed it first
        fs::remove(entry.path(), ignored);
      }
    }
    const std::string part = path.string() + "." + std::to_string(getpid());
    write_board_state_file(part, booted);
    fs::rename(part, path);
    return booted;
  }();
  return state;
}

// A fresh board restored to bring_up_state(); `options` apply from there (see FirmwareRun::restore), so only
// options that act after the bring-up belong here. run() on it gives the report of a whole boot.
inline std::unique_ptr<FirmwareRun> prepare_after_bring_up(RunOptions options = {}) {
  auto run = prepare(std::move(options));
  run->restore(bring_up_state());
  return run;
}

// Runs the board until a breakpoint, serving interrupts; a branch to itself at `waiting_at` (the idle loop)
// waits for the next event, a branch to itself anywhere else ends the run. Bounded by `limit` of simulated
// time: a breakpoint that is never reached ends the run as a time limit instead of waiting for ever.
inline StopInfo run_to_breakpoint(Machine& machine, uint32_t waiting_at, Picoseconds limit = 1'000'000'000'000) {
  const RunLimits limits{.until_time = machine.now() + limit};
  for (;;) {
    const StopInfo stop = machine.run(limits);
    if (stop.kind != StopKind::spin) {
      return stop;
    }
    if (stop.spin != SpinKind::self_branch) {
      continue;
    }
    const auto next = machine.events().next_time();
    if (stop.pc != waiting_at || !next || !machine.idle_until(std::min(*next, *limits.until_time))) {
      return stop;
    }
  }
}

// Calls a firmware function from the idle loop with `argument` in R0, as a debugger does, and returns its R0.
inline uint32_t call_on_board(Machine& machine, uint32_t function, uint32_t argument = 0) {
  const uint32_t idle = machine.pc();
  machine.engine().set_reg(UC_ARM_REG_R0, argument);
  machine.engine().set_reg(UC_ARM_REG_LR, idle | 1U);
  machine.engine().set_reg(UC_ARM_REG_PC, function);
  machine.add_breakpoint(idle);
  const StopInfo stop = run_to_breakpoint(machine, idle);
  machine.remove_breakpoint(idle);
  EXPECT_EQ(stop.kind, StopKind::breakpoint) << "the function at " << function << " did not return";
  return machine.engine().reg(UC_ARM_REG_R0);
}

inline float as_float(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint32_t symbol_address(const std::string& name) {
  const auto symbol = firmware().symbols.find(name);
  EXPECT_TRUE(symbol.has_value()) << "image has no symbol " << name;
  return symbol ? symbol->address : 0;
}

inline uint32_t call_on_board(Machine& machine, const std::string& function, uint32_t argument = 0) {
  return call_on_board(machine, symbol_address(function), argument);
}

}  // namespace vboard::testing
