#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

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
