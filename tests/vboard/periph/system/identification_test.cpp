// The core's identification block as software probing the core reads it: the STM32F746's Cortex-M7 r0p1 with
// its caches and its single-precision FPU.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

struct IdCase {
  const char* name;
  uint32_t address;
  uint32_t value;
};

class IdentificationTest : public ::testing::TestWithParam<IdCase> {
 protected:
  Machine board;
};

TEST_P(IdentificationTest, ReadsTheCoresValueAndIgnoresWrites) {
  EXPECT_EQ(board.debug_read(GetParam().address, 4), GetParam().value);
  board.debug_write(GetParam().address, 4, ~GetParam().value);
  EXPECT_EQ(board.debug_read(GetParam().address, 4), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, IdentificationTest,
    ::testing::Values(IdCase{"CPUID", 0xE000ED00, 0x410FC271},  // Arm, Cortex-M7, r0p1
                      IdCase{"ID_PFR0", 0xE000ED40, 0x00000030}, IdCase{"ID_PFR1", 0xE000ED44, 0x00000200},
                      IdCase{"ID_DFR0", 0xE000ED48, 0x00100000}, IdCase{"ID_AFR0", 0xE000ED4C, 0x00000000},
                      IdCase{"ID_MMFR0", 0xE000ED50, 0x00101030}, IdCase{"ID_MMFR1", 0xE000ED54, 0x00000000},
                      IdCase{"ID_MMFR2", 0xE000ED58, 0x01000000}, IdCase{"ID_MMFR3", 0xE000ED5C, 0x00000000},
                      IdCase{"ID_ISAR0", 0xE000ED60, 0x01101110}, IdCase{"ID_ISAR1", 0xE000ED64, 0x02112000},
                      IdCase{"ID_ISAR2", 0xE000ED68, 0x20232231}, IdCase{"ID_ISAR3", 0xE000ED6C, 0x01111131},
                      IdCase{"ID_ISAR4", 0xE000ED70, 0x01310132},
                      IdCase{"CLIDR", 0xE000ED78, 0x09000003},  // separate I and D caches at level 1
                      IdCase{"CTR", 0xE000ED7C, 0x8303C003},    // 8-word lines
                      // Single precision only (no double-precision field), 16 double registers, the FPv5 rest.
                      IdCase{"MVFR0", 0xE000EF40, 0x10110021}, IdCase{"MVFR1", 0xE000EF44, 0x11000011},
                      IdCase{"MVFR2", 0xE000EF48, 0x00000040}),
    [](const auto& info) { return std::string(info.param.name); });

// CCSIDR describes the cache CSSELR selects: the 4 KB data cache (4 ways) or the 4 KB instruction cache (2 ways).
TEST(CacheSizeId, FollowsTheCacheSelection) {
  Machine board;
  constexpr uint32_t ccsidr = 0xE000ED80;
  constexpr uint32_t csselr = 0xE000ED84;
  const auto geometry = [&] {
    const uint32_t value = board.debug_read(ccsidr, 4);
    const uint32_t line_bytes = 1U << ((value & 7U) + 4);
    const uint32_t ways = ((value >> 3) & 0x3FFU) + 1;
    const uint32_t sets = ((value >> 13) & 0x7FFFU) + 1;
    return std::array<uint32_t, 3>{line_bytes, ways, sets * ways * line_bytes};
  };
  EXPECT_EQ(geometry(), (std::array<uint32_t, 3>{32, 4, 4096})) << "data cache after reset";
  board.debug_write(csselr, 4, 1);
  EXPECT_EQ(board.debug_read(csselr, 4), 1U);
  EXPECT_EQ(geometry(), (std::array<uint32_t, 3>{32, 2, 4096})) << "instruction cache";
}

}  // namespace
}  // namespace vboard::testing
