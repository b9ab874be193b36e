// The RCC model's start-up and lock times: an oscillator or PLL switched on reports ready exactly its start-up
// time later, not sooner, as the chip's datasheet figures the model takes.

#include <gtest/gtest.h>

#include <string>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_cr = 0x40023800;
constexpr uint32_t rcc_csr = 0x40023874;
constexpr Picoseconds us = 1'000'000;

struct SourceCase {
  const char* name;
  uint32_t address;  // the register with the on and ready bits
  uint32_t on;
  uint32_t ready;
  Picoseconds startup;
};

class OscillatorTiming : public ::testing::TestWithParam<SourceCase> {
 protected:
  bool ready() { return (board.debug_read(GetParam().address, 4) & GetParam().ready) != 0; }
  Machine board;
};

TEST_P(OscillatorTiming, BecomesReadyExactlyItsStartUpTimeAfterSwitchOn) {
  const auto& param = GetParam();
  ASSERT_TRUE(board.idle_until(board.now() + 10 * us)) << "HSI ready after its own 2 us";
  const Picoseconds switched_on = board.now();
  board.debug_write(param.address, 4, board.debug_read(param.address, 4) | param.on);
  EXPECT_FALSE(ready()) << "at once";
  // Time passes in whole cycles of the 16 MHz HSI (62.5 ns): 100 ns short of the start-up time stays short.
  ASSERT_TRUE(board.idle_until(switched_on + param.startup - 100'000));
  EXPECT_FALSE(ready()) << "a cycle before its start-up time";
  ASSERT_TRUE(board.idle_until(switched_on + param.startup));
  EXPECT_TRUE(ready()) << "at its start-up time";
}

// The PLLs run from HSI, their reset input.
INSTANTIATE_TEST_SUITE_P(Sources, OscillatorTiming,
                         ::testing::Values(SourceCase{"HseCrystal", rcc_cr, 1U << 16, 1U << 17, 2'000 * us},
                                           SourceCase{"MainPll", rcc_cr, 1U << 24, 1U << 25, 100 * us},
                                           SourceCase{"Plli2s", rcc_cr, 1U << 26, 1U << 27, 100 * us},
                                           SourceCase{"Pllsai", rcc_cr, 1U << 28, 1U << 29, 100 * us},
                                           SourceCase{"Lsi", rcc_csr, 1U << 0, 1U << 1, 40 * us}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
