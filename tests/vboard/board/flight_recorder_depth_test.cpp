#include <gtest/gtest.h>

#include "board/flight_recorder.hpp"
#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

// Two functions that tail-call each other for ever (b, not bl: LR never changes, the stack never moves): each
// entry is a new call that never returns. The recorder follows max_open_calls of them and counts the rest.
class TailCallChain : public ThumbFixture {
 protected:
  static constexpr uint32_t a = thread + 0x100;
  static constexpr uint32_t b = thread + 0x200;
  TailCallChain() {
    code(thread, {0xE07E});  // b a
    code(a, {0xE07E});       // b b
    code(b, {0xE77E});       // b a
    board.engine().set_reg(UC_ARM_REG_LR, thread | 1U);
    symbols.add(Symbol{"chain_a", "chain_a", a, 2, SymbolKind::function, SymbolBinding::global});
    symbols.add(Symbol{"chain_b", "chain_b", b, 2, SymbolKind::function, SymbolBinding::global});
  }
  SymbolTable symbols;
};

TEST_F(TailCallChain, CallsNestedPastTheLimitAreCountedNotFollowed) {
  TraceOptions options;
  options.calls = {"chain_*"};
  FlightRecorder recorder(board, symbols, options);
  for (int slice = 0; slice < 200 && recorder.log().calls_dropped < 1000; ++slice) {
    run(100'000);
  }
  EXPECT_EQ(recorder.log().calls.size(), FlightRecorder::max_open_calls);
  EXPECT_GE(recorder.log().calls_dropped, 1000U);
  EXPECT_TRUE(recorder.log().calls.back().entry);
  EXPECT_EQ(recorder.log().calls.back().depth, FlightRecorder::max_open_calls - 1);
}

}  // namespace
}  // namespace vboard::testing
