/*
 * Tests the board's log at three levels. On a bare log they check the limits on what is kept, the
 * counting and numbering beyond those limits, and saving and restoring. The parser of category
 * lists is checked against good and mistaken input. Last, hand-assembled Thumb code runs on a
 * board, and the events it causes must name the right instruction, register, value and origin. A
 * sink is set for a choice of categories, and for exception entries that choice also decides
 * whether they are recorded at all.
 */
#include "base/board_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "thumb_fixture.hpp"

namespace vboard {
namespace {

using testing::ThumbFixture;
namespace thumb = testing::thumb;

// A new message per address (a firmware walking a register hole) stops at the limit, counted in one entry;
// messages already kept go on counting.
TEST(BoardLog, DistinctMessagesStopAtTheLimitAndTheRestAreCounted) {
  BoardLog log;
  // Every message differs, so the first max_distinct get entries of their own and the last 500
  // share the overflow entry.
  for (size_t i = 0; i < BoardLog::max_distinct + 500; ++i) {
    log.unimplemented("read of 0x" + std::to_string(i));
  }
  // Repeats the very first message after the limit is reached: its own entry must go to 2, and the
  // overflow entry must stay at 500.
  log.unimplemented("read of 0x0");
  const auto& entries = log.unimplemented_features();
  ASSERT_EQ(entries.size(), BoardLog::max_distinct + 1);
  EXPECT_EQ(entries.front().count, 2U);
  EXPECT_EQ(entries.back().count, 500U);
  EXPECT_EQ(entries.back().message, "later messages not kept (this log keeps 1000 distinct ones)");
  EXPECT_TRUE(log.guest_errors().empty()) << "each log has its own limit";
}

// The kept events stop at their bound; the sink still sees every one, the counts cover all, and a restored
// log goes on numbering where the saved one was.
TEST(BoardLog, KeptEventsStopAtTheBoundWhileTheSinkAndTheCountsSeeAll) {
  BoardLog log;
  uint64_t printed = 0;
  // Subscribes to guest events only, so the warnings made below never reach the counter.
  log.set_sink(log_bit(LogCategory::guest), [&printed](const LogEvent&) { ++printed; });
  const size_t extra = 7;
  for (size_t i = 0; i < BoardLog::max_kept_events + extra; ++i) {
    log.guest_error("write to an unclocked peripheral");
    log.warning("not printed");  // recorded and counted, but past the bound never kept
  }
  EXPECT_EQ(printed, BoardLog::max_kept_events + extra);
  ASSERT_EQ(log.events().size(), BoardLog::max_kept_events);
  // With M events kept, the loop makes 2 * (M + 7), so M + 14 are not kept. Guest errors and
  // warnings share the one bound.
  EXPECT_EQ(log.events_not_kept(), 2 * (BoardLog::max_kept_events + extra) - BoardLog::max_kept_events);
  EXPECT_EQ(log.event_counts()[static_cast<size_t>(LogCategory::guest)], BoardLog::max_kept_events + extra);
  EXPECT_EQ(log.guest_errors().front().count, BoardLog::max_kept_events + extra) << "the summary counts the same";
  for (size_t i = 0; i < log.events().size(); ++i) {
    // The kept events are the earliest ones, so their sequence numbers run from 0 without a gap.
    ASSERT_EQ(log.events()[i].sequence, i) << "kept in the order they were made";
  }

  StateWriter out;
  log.save_state(out);
  const std::vector<uint8_t> bytes = out.take();
  BoardLog restored;
  StateReader in(bytes, "logs");
  restored.load_state(in);
  // Loading must use up exactly the bytes that saving wrote; a field added on one side only is
  // caught here.
  in.expect_end();
  EXPECT_EQ(restored.events().size(), log.events().size());
  EXPECT_EQ(restored.event_counts(), log.event_counts());
  EXPECT_EQ(restored.events_not_kept(), log.events_not_kept());
  uint64_t next = 0;
  // The restored log is already at its bound and will not keep the new event, so only a sink can
  // show its number.
  restored.set_sink(log_bit(LogCategory::guest), [&next](const LogEvent& event) { next = event.sequence; });
  restored.guest_error("after the restore");
  // Events that were not kept used up numbers too: 2 * (M + 7) events were numbered from 0, so
  // this is the next one.
  EXPECT_EQ(next, 2 * (BoardLog::max_kept_events + extra));
}

// Exception entries cost nothing unless asked for.
TEST(BoardLog, ExceptionEntriesAreRecordedOnlyWhenPrinted) {
  BoardLog log;
  EXPECT_FALSE(log.records(LogCategory::irq));
  EXPECT_TRUE(log.records(LogCategory::guest));
  // No sink asks for this category yet, so the event is dropped; the same call after set_sink is
  // recorded.
  log.record(LogCategory::irq, "IRQ54 entered");
  EXPECT_TRUE(log.events().empty());
  log.set_sink(log_bit(LogCategory::irq), [](const LogEvent&) {});
  log.record(LogCategory::irq, "IRQ54 entered");
  EXPECT_EQ(log.events().size(), 1U);
}

struct CategoryCase {
  const char* name;
  const char* text;
  LogCategories expected;  // 0: refused
  const char* message;     // part of the refusal
};

class LogCategoryParsing : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(LogCategoryParsing, TakesTheListOrNamesTheMistake) {
  const CategoryCase& c = GetParam();
  if (c.expected != 0) {
    EXPECT_EQ(parse_log_categories(c.text), c.expected);
    return;
  }
  try {
    parse_log_categories(c.text);
    // Reached only if the parser returned normally. An exception of another type is not caught
    // here and fails the test as well.
    FAIL() << c.text << " was taken";
  } catch (const BadInput& error) {
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
  }
}

// A near miss gets a suggestion, but a word far from every category gets the general advice
// instead. Empty items are refused rather than skipped, be they in the middle, at the end or the
// whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogCategoryParsing,
    ::testing::Values(
        CategoryCase{"One", "irq", log_bit(LogCategory::irq), ""},
        CategoryCase{"Several", "guest,warn,unimp,irq,pins",
                     log_bit(LogCategory::guest) | log_bit(LogCategory::warn) | log_bit(LogCategory::unimp) |
                         log_bit(LogCategory::irq) | log_bit(LogCategory::pins),
                     ""},
        CategoryCase{"All", "all", all_log_categories, ""},
        CategoryCase{"AnyCase", "FAULT,Pins", log_bit(LogCategory::fault) | log_bit(LogCategory::pins), ""},
        CategoryCase{"Misspelt", "guest,wrn", 0, "unknown category 'wrn'; did you mean warn?"},
        CategoryCase{"Plural", "irqs", 0, "unknown category 'irqs'; did you mean irq?"},
        CategoryCase{"FarFromAny", "everything", 0, "unknown category 'everything'; write categories"},
        CategoryCase{"EmptyItem", "guest,,warn", 0, "an empty category"},
        CategoryCase{"TrailingComma", "guest,", 0, "an empty category"},
        CategoryCase{"Empty", "", 0, "--log '': an empty category"}),
    [](const ::testing::TestParamInfo<CategoryCase>& info) { return info.param.name; });

// The events of hand-assembled code carry the accessing instruction's PC and count, the register by name, the
// value, and who made them; a debugger's write through the same model is the debugger's.
class EventLogOnBoard : public ThumbFixture {
 protected:
  // Writing to a peripheral whose clock is off is logged as a guest error, which gives the test a
  // register with a known name and no setup.
  static constexpr uint32_t tim4_cr1 = 0x40000800;    // TIM4's clock (RCC APB1ENR.TIM4EN) is off after reset
  static constexpr uint32_t unmodelled = 0x40002C00;  // WWDG: a peripheral page no model holds
};

TEST_F(EventLogOnBoard, AnAccessNamesItsRegisterValueInstructionAndOrigin) {
  constexpr uint16_t ldr_r3_r2 = 0x6813;
  // The leading movs keeps the store away from the start of the block. An event stamped with the
  // block's figures would show thread and 0 instead of thread + 2 and 1.
  code(thread, {thumb::movs_r4(1), thumb::str_r0_r1, ldr_r3_r2, thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_R0, 5);
  board.engine().set_reg(UC_ARM_REG_R1, tim4_cr1);
  board.engine().set_reg(UC_ARM_REG_R2, unmodelled);
  run(20);
  // Same register with its clock still off, so the debugger's write meets the same complaint and
  // differs in origin and value.
  board.debug_write(tim4_cr1, 4, 9);

  const auto& events = board.log().events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].category, LogCategory::guest);
  EXPECT_EQ(events[0].origin, LogOrigin::firmware);
  EXPECT_EQ(events[0].pc, thread + 2) << "the store, not its block";
  // Counts the instructions finished before the store, here just the movs; the load that follows
  // therefore shows 2.
  EXPECT_EQ(events[0].instructions, 1U);
  EXPECT_TRUE(events[0].access && events[0].write);
  EXPECT_EQ(events[0].register_name, "TIM4.CR1");
  EXPECT_EQ(events[0].value, 5U);

  EXPECT_EQ(events[1].category, LogCategory::unimp);
  EXPECT_EQ(events[1].pc, thread + 4);
  EXPECT_EQ(events[1].instructions, 2U);
  EXPECT_TRUE(events[1].access && !events[1].write);
  // No model means no register name, so the address itself stands in for it.
  EXPECT_EQ(events[1].register_name, "0x40002c00");
  EXPECT_GT(events[1].time_ps, events[0].time_ps);

  EXPECT_EQ(events[2].category, LogCategory::guest);
  EXPECT_EQ(events[2].origin, LogOrigin::debugger);
  EXPECT_EQ(events[2].value, 9U);
  EXPECT_NE(format_log_event(events[2]).find(" guest debugger "), std::string::npos) << format_log_event(events[2]);
}

TEST_F(EventLogOnBoard, ExceptionEntryAndReturnNameTheHandlerAndWhereTheyGoBack) {
  std::vector<LogEvent> printed;
  board.log().set_sink(log_bit(LogCategory::irq), [&printed](const LogEvent& event) { printed.push_back(event); });
  constexpr int irq = 5;
  code(handler(exception_number::first_irq + irq), {thumb::bx_lr});
  code(thread, {thumb::movs_r4(1), thumb::branch_to_self});
  // Pending before the run starts, the interrupt is taken ahead of the first thread instruction,
  // so both the entry message and the return point to thread.
  pend_irq(irq);
  run(20);
  ASSERT_EQ(printed.size(), 2U);
  // External interrupt n is exception 16 + n on this core, so IRQ5 is exception 21, while the
  // message uses the interrupt number.
  EXPECT_EQ(printed[0].exception, exception_number::first_irq + irq);
  EXPECT_EQ(printed[0].pc, handler(exception_number::first_irq + irq));
  EXPECT_EQ(printed[0].message, "IRQ5 entered from " + hex32(thread));
  EXPECT_EQ(printed[1].exception, exception_number::first_irq + irq);
  // An entry event carries the handler's address, a return event the address where execution goes
  // on.
  EXPECT_EQ(printed[1].pc, thread);
  EXPECT_EQ(printed[1].message, "IRQ5 returned to thread mode");
  EXPECT_LT(printed[0].sequence, printed[1].sequence);
}

}  // namespace
}  // namespace vboard
