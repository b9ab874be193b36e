// Every register access carries the instruction count and virtual time of its own instruction, not of the
// block it sits in: the flight recorder and the models (a pin's level, a timer's count) read the same figures.

#include <gtest/gtest.h>

#include <vector>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

// 16 MHz HSI at reset: one instruction is 62.5 ns.
constexpr Picoseconds cycle = 62'500;

struct Seen {
  uint64_t instructions;
  Picoseconds time;
  uint32_t pc;
};

class AccessTiming : public ThumbFixture {};

// One block: ldr r1, =CPUID; ldr r0, [r1]; nop; nop.w; ldr r0, [r1]; b . — the two reads are instructions 1
// and 4 of the block, with a 16-bit and a 32-bit instruction between them.
TEST_F(AccessTiming, EachAccessInOneBlockShowsItsOwnInstructionCountAndTime) {
  code(thread, {0x4903 /* ldr r1, [pc, #12] */, thumb::ldr_r0_r1, 0xBF00 /* nop */, 0xF3AF, 0x8000 /* nop.w */,
                thumb::ldr_r0_r1, thumb::branch_to_self, 0xBF00, 0xED00, 0xE000 /* .word 0xE000ED00 */});
  std::vector<Seen> seen;
  board.bus().set_access_observer([&](const BusAccess& access) {
    if (access.address == 0xE000ED00) {
      seen.push_back(Seen{board.instructions_now(), board.context().now(), board.pc()});
    }
  });
  const uint64_t start = board.instructions();
  const Picoseconds start_time = board.now();
  run(100);
  board.bus().set_access_observer(nullptr);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].pc, thread + 2);
  EXPECT_EQ(seen[1].pc, thread + 10);
  EXPECT_EQ(seen[0].instructions, start + 1);
  EXPECT_EQ(seen[1].instructions, start + 4);
  EXPECT_EQ(seen[0].time, start_time + 1 * cycle);
  EXPECT_EQ(seen[1].time - seen[0].time, 3 * cycle);
}

}  // namespace
}  // namespace vboard::testing
