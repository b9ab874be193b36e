#pragma once

#include <gtest/gtest.h>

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

// Runs the board until a breakpoint, serving interrupts; a branch to itself at `waiting_at` (the idle loop)
// waits for the next event, a branch to itself anywhere else ends the run.
inline StopInfo run_to_breakpoint(Machine& machine, uint32_t waiting_at) {
  for (;;) {
    const StopInfo stop = machine.run(RunLimits{.instructions = 20'000'000});
    if (stop.kind != StopKind::spin) {
      return stop;
    }
    if (stop.spin != SpinKind::self_branch) {
      continue;
    }
    const auto next = machine.events().next_time();
    if (stop.pc != waiting_at || !next || !machine.idle_until(*next)) {
      return stop;
    }
  }
}

// Calls a firmware function from the idle loop, as a debugger does, with `argument` in R0, and returns its R0.
inline uint32_t call_on_board(Machine& machine, const std::string& function, uint32_t argument = 0) {
  const uint32_t idle = machine.pc();
  machine.engine().set_reg(UC_ARM_REG_R0, argument);
  machine.engine().set_reg(UC_ARM_REG_LR, idle | 1U);
  machine.engine().set_reg(UC_ARM_REG_PC, symbol_address(function));
  machine.add_breakpoint(idle);
  const StopInfo stop = run_to_breakpoint(machine, idle);
  machine.remove_breakpoint(idle);
  EXPECT_EQ(stop.kind, StopKind::breakpoint) << function << " did not return";
  return machine.engine().reg(UC_ARM_REG_R0);
}

}  // namespace vboard::testing
