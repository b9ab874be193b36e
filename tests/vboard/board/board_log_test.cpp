#include "base/board_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vboard {
namespace {

// A new message per address (a firmware walking a register hole) stops at the limit, counted in one entry;
// messages already kept go on counting.
TEST(BoardLog, DistinctMessagesStopAtTheLimitAndTheRestAreCounted) {
  BoardLog log;
  for (size_t i = 0; i < BoardLog::max_distinct + 500; ++i) {
    log.unimplemented("read of 0x" + std::to_string(i));
  }
  log.unimplemented("read of 0x0");
  const auto& entries = log.unimplemented_features();
  ASSERT_EQ(entries.size(), BoardLog::max_distinct + 1);
  EXPECT_EQ(entries.front().count, 2U);
  EXPECT_EQ(entries.back().count, 500U);
  EXPECT_EQ(entries.back().message, "later messages not kept (this log keeps 1000 distinct ones)");
  EXPECT_TRUE(log.guest_errors().empty()) << "each log has its own limit";
}

}  // namespace
}  // namespace vboard
