// Interrupt storms: exceptions that keep the code they interrupt from running for a whole window end the run
// as a storm naming the exception; heavy but finite interrupt load, or a handler that spins for good, do not.

#include <gtest/gtest.h>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t syst_csr = 0xE000E010;
constexpr uint32_t syst_rvr = 0xE000E014;
constexpr Picoseconds us = 1'000'000;

struct StormCase {
  const char* name;
  uint32_t reload;         // SysTick counts the 16 MHz core clock from this down to 0
  bool thread_in_handler;  // the interrupted code is itself a low-priority handler that spins for good
  StopKind stop;
};

class StormTest : public ThumbFixture, public ::testing::WithParamInterface<StormCase> {};

// Runs as a firmware run does: a branch to itself idles to the next event, until the storm or the time limit.
TEST_P(StormTest, StarvedInterruptedCodeEndsAsAStorm) {
  const auto& param = GetParam();
  code(thread, {thumb::adds_r4(1), 0xE7FD});  // adds r4, #1; b back: progress whenever it runs
  // Five cycles: longer than the two-cycle period of a reload of 1, so SysTick is pending again at its return.
  code(handler(systick), {0xBF00, 0xBF00, 0xBF00, 0xBF00, thumb::bx_lr});
  if (param.thread_in_handler) {
    board.exceptions().set_priority_field(first_irq, 0x80);  // below SysTick's 0: SysTick preempts it
    pend_irq(0);                                             // its handler is a branch to itself
  }
  board.debug_write(syst_rvr, 4, param.reload);
  board.debug_write(syst_csr, 4, 7);  // ENABLE, TICKINT, processor clock

  const RunLimits limits{.until_time = 5'000 * us, .storm_window = 1'000 * us};
  StopInfo stop;
  for (;;) {
    stop = board.run(limits);
    if (stop.kind != StopKind::spin) {
      break;
    }
    const auto next = board.events().next_time();
    ASSERT_TRUE(next && board.idle_until(std::min(*next, *limits.until_time)));
  }
  ASSERT_EQ(stop.kind, param.stop);
  if (stop.kind == StopKind::storm) {
    EXPECT_EQ(stop.exception, systick);
    EXPECT_GT(stop.entries, 1000U) << "a SysTick every few cycles for 1 ms at 16 MHz";
    EXPECT_LE(board.now(), 2'000 * us) << "found within the second window";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StormTest,
    ::testing::Values(StormCase{"ReloadOneStarvesThread", 1, false, StopKind::storm},
                      StormCase{"ReloadOneStarvesALowerHandler", 1, true, StopKind::storm},
                      // Every 20 cycles: most of the time goes to the handler, but the thread moves on.
                      StormCase{"HeavyLoadIsNoStorm", 20, false, StopKind::time_limit},
                      StormCase{"SpinningHandlerBelowATickIsNoStorm", 16'000, true, StopKind::time_limit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
