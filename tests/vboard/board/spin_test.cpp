/*
 * Runs tiny Thumb loops on the emulated board and checks why each run stops. A loop that repeats
 * without changing anything is a spin; one that changes a register on every pass keeps running
 * until its instruction budget or time limit. The later tests tie this to simulated time: a spin
 * is passed over by idling to the next event, while a progressing loop moves the clock by
 * executing.
 */
#include <gtest/gtest.h>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

struct LoopCase {
  const char* name;
  std::vector<uint16_t> program;
  StopKind stop;
  // Compared only when the run stops as a spin, so the value in CountingLoopIsNoSpin has no
  // effect.
  SpinKind spin;
};

class SpinDetectionTest : public ThumbFixture, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SpinDetectionTest, TellsSpinsFromLoopsThatProgress) {
  const auto& param = GetParam();
  std::vector<uint8_t> bytes;
  for (const uint16_t halfword : param.program) {
    // Low byte first: 0xE7FD is stored as FD E7, the order in which the little-endian core fetches
    // it.
    bytes.push_back(static_cast<uint8_t>(halfword));
    bytes.push_back(static_cast<uint8_t>(halfword >> 8));
  }
  board.engine().write_memory(thread, bytes);
  board.engine().set_reg(UC_ARM_REG_R1, 0x20030000);  // a zero word the polling loop reads
  const StopInfo stop = run(200000);
  ASSERT_EQ(stop.kind, param.stop);
  if (stop.kind == StopKind::spin) {
    EXPECT_EQ(stop.spin, param.spin);
    EXPECT_EQ(stop.pc, thread);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinDetectionTest,
    ::testing::Values(
        LoopCase{"BranchToSelf", {thumb::branch_to_self}, StopKind::spin, SpinKind::self_branch},
        LoopCase{"WideBranchToSelf", {0xF7FF, 0xBFFE}, StopKind::spin, SpinKind::self_branch},
        // ldr r0, [r1]; cmp r0, #0; beq back: waits on memory nothing changes
        LoopCase{"PollingLoopWithoutProgress",
                 {thumb::ldr_r0_r1, thumb::cmp_r0_0, 0xD0FC},
                 StopKind::spin,
                 SpinKind::no_progress},
        // adds r0, #1; b back: makes progress every time round
        LoopCase{"CountingLoopIsNoSpin", {0x3001, 0xE7FD}, StopKind::instruction_budget, SpinKind::self_branch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbFixture, IdleTimeCountsAsCyclesAndAScheduledEventInterruptsTheSpin) {
  code(thread, {thumb::branch_to_self});
  code(handler(exception_number::first_irq), {thumb::movs_r4(1), thumb::bx_lr});
  board.exceptions().set_enabled(exception_number::first_irq, true);
  // At 16 MHz a cycle lasts 62,500 ps, so 1,000,000,000 ps are 16,000 cycles.
  constexpr Picoseconds one_ms = 1'000'000'000;
  board.events().schedule(one_ms, "test interrupt",
                          [this] { board.exceptions().set_pending(exception_number::first_irq, true); });

  ASSERT_EQ(run().kind, StopKind::spin);
  const uint64_t before = board.instructions();
  ASSERT_TRUE(board.idle_until(*board.events().next_time()));
  EXPECT_EQ(board.now(), one_ms);
  EXPECT_EQ(board.instructions(), 16000U) << "1 ms at the 16 MHz HSI, as if the branch had executed";
  EXPECT_LT(before, 16000U);

  // The event is now due: the interrupt's handler sets r4 to 1 and returns to the same branch,
  // which spins again.
  const StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, thread);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
}

TEST_F(ThumbFixture, RunStopsAtTheTimeLimitWithTimeAdvancedByInstructions) {
  // Adding to r0 on each pass keeps this loop from ending as a spin before the limit.
  code(thread, {0x3001, 0xE7FD});
  constexpr Picoseconds limit = 100'000'000;  // 100 us = 1600 cycles at 16 MHz
  const StopInfo stop = board.run(RunLimits{.until_time = limit});
  EXPECT_EQ(stop.kind, StopKind::time_limit);
  EXPECT_EQ(board.instructions(), 1600U);
  EXPECT_EQ(board.now(), limit);
}

}  // namespace
}  // namespace vboard::testing
