#include <gtest/gtest.h>

#include "board_run.hpp"

namespace vboard::testing {
namespace {

struct Result {
  RunReport report;
  uint32_t tick;
  uint64_t skipped_cycles;
};

Result run_overdrive_stuck(bool fast_forward) {
  RunOptions options;
  options.faults = {"overdrive-stuck"};
  auto run = prepare(options);
  run->machine().set_fast_forward(fast_forward);
  Result result{run->run(), 0, 0};
  result.tick = run->read_value("uwTick");
  result.skipped_cycles = run->machine().fast_forward_cycles();
  return result;
}

// The over-drive ready-wait polls PWR.CSR1 and uwTick for its 1000-tick time-out: skipping its iterations
// between ticks must time it out at the very instruction that executing them all does.
TEST(FastForward, OverDriveTimeOutExpiresExactlyAsWithEveryIterationExecuted) {
  const Result executed = run_overdrive_stuck(false);
  const Result skipped = run_overdrive_stuck(true);

  ASSERT_EQ(executed.report.outcome, "error_handler");
  EXPECT_EQ(executed.skipped_cycles, 0U);
  EXPECT_GT(skipped.skipped_cycles, executed.report.instructions / 2) << "the ready-wait was executed, not skipped";
  EXPECT_EQ(skipped.report.outcome, executed.report.outcome);
  EXPECT_EQ(skipped.report.spin_pc, executed.report.spin_pc);
  EXPECT_EQ(skipped.tick, executed.tick);
  EXPECT_EQ(skipped.report.instructions, executed.report.instructions);
  EXPECT_EQ(skipped.report.sim_time_us, executed.report.sim_time_us);
  EXPECT_EQ(skipped.report.tick_period_ns, executed.report.tick_period_ns);
}

}  // namespace
}  // namespace vboard::testing
