#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/board_state.hpp"
#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"
#include "state_cache.hpp"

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

// A board state at a point of a run with the default options, made by `make` once per test binary build and
// image and read back from its file (see cached_state_file) by every other process.
inline BoardState cached_board_state(const std::string& point, const std::function<BoardState()>& make) {
  std::optional<BoardState> made;
  const auto path = cached_state_file(point, firmware().identity(), [&](const std::string& part) {
    made = make();
    write_board_state_file(part, *made);
  });
  return made ? std::move(*made) : read_board_state_file(path.string());
}

// The board paused at the first entry of `function` in a run with the default options.
inline BoardState state_at_entry_of(const std::string& function) {
  FirmwareRun run(firmware(), {});
  EXPECT_FALSE(run.run_until(RunPause{.function = function})) << "the boot ended before " << function;
  return run.snapshot();
}

// The board after the whole bring-up with the default options, paused at the entry of Fft_init (before the
// self-test): nineteen twentieths of a boot's work.
inline const BoardState& bring_up_state() {
  static const BoardState state = cached_board_state("bring_up", [] { return state_at_entry_of("Fft_init"); });
  return state;
}

// The board at the entry of main, the start-up code done: where the options that act at main (--set, --raise)
// act, so a run restored here with them is the run from reset with them.
inline const BoardState& main_state() {
  static const BoardState state = cached_board_state("main", [] { return state_at_entry_of("main"); });
  return state;
}

// A fresh board restored to main_state(); `options` apply from there (see FirmwareRun::restore): --set and
// --raise act at once, as they would at main, and faults are armed before the bring-up touches any peripheral.
inline std::unique_ptr<FirmwareRun> prepare_at_main(RunOptions options = {}) {
  auto run = prepare(std::move(options));
  run->restore(main_state());
  return run;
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
