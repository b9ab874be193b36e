// Interrupt storms: exceptions that keep the code they interrupt from running for a whole window end the run
// as a storm naming the exception; heavy but finite interrupt load, a handler that spins for good, or one fault
// taken once, do not. Small hand-built images show the outcomes a firmware run gives.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"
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

// An image in flash: the vector table (SP at the top of the first 64 KB of SRAM, reset to main, every other
// vector to Default_Handler unless given), main at 0x08000200, Default_Handler (b .) at 0x08000300 and the given
// handlers from 0x08000400, 0x40 bytes apart.
ElfImage tiny_image(std::initializer_list<uint16_t> main_code, const std::map<int, std::vector<uint16_t>>& handlers) {
  constexpr uint32_t base = 0x08000000;
  constexpr uint32_t main_at = base + 0x200;
  constexpr uint32_t default_at = base + 0x300;
  LoadSegment segment{.physical_address = base, .memory_size = 0x800, .bytes = std::vector<uint8_t>(0x800, 0)};
  const auto put16 = [&](uint32_t address, uint16_t value) {
    segment.bytes[address - base] = static_cast<uint8_t>(value);
    segment.bytes[address - base + 1] = static_cast<uint8_t>(value >> 8);
  };
  const auto put32 = [&](uint32_t address, uint32_t value) {
    put16(address, static_cast<uint16_t>(value));
    put16(address + 2, static_cast<uint16_t>(value >> 16));
  };
  put32(base, 0x20010000);
  put32(base + 4, main_at | 1U);
  for (int exception = 2; exception < exception_slots; ++exception) {
    put32(base + 4U * static_cast<uint32_t>(exception), default_at | 1U);
  }
  uint32_t at = main_at;
  for (const uint16_t halfword : main_code) {
    put16(at, halfword);
    at += 2;
  }
  put16(default_at, thumb::branch_to_self);
  ElfImage image;
  image.path = "tiny.elf";
  image.symbols.add(Symbol{"main", "main", main_at, 0x100, SymbolKind::function, SymbolBinding::global});
  image.symbols.add(
      Symbol{"Default_Handler", "Default_Handler", default_at, 2, SymbolKind::function, SymbolBinding::global});
  uint32_t handler_at = base + 0x400;
  for (const auto& [exception, code] : handlers) {
    put32(base + 4U * static_cast<uint32_t>(exception), handler_at | 1U);
    for (size_t i = 0; i < code.size(); ++i) {
      put16(handler_at + 2 * static_cast<uint32_t>(i), code[i]);
    }
    handler_at += 0x40;
  }
  image.segments.push_back(std::move(segment));
  return image;
}

// movw r0, #0xE100; movt r0, #0xE000; movs r1, #1; str r1, [r0] (ISER0); str r1, [r0, #0x100] (ISPR0)
#define ENABLE_AND_PEND_IRQ0 0xF24E, 0x1000, 0xF2CE, 0x0000, 0x2101, 0x6001, 0xF8C0, 0x1100

struct OutcomeCase {
  const char* name;
  ElfImage image;
  const char* outcome;
  const char* cause;  // part of the report's cause, empty for none
};

void PrintTo(const OutcomeCase& param, std::ostream* out) {
  *out << param.name;
}

class TinyImageOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TinyImageOutcome, IsWhatTheCoreDoes) {
  const auto& param = GetParam();
  RunOptions options;
  options.time_limit_ms = 200;
  options.observe_us = 5000;
  FirmwareRun run(param.image, options);
  const RunReport report = run.run();
  EXPECT_EQ(report.outcome, param.outcome) << report.cause.value_or("");
  EXPECT_LT(report.sim_time_us, 20'000U) << "decided within a few observation windows";
  if (*param.cause != '\0') {
    ASSERT_TRUE(report.cause.has_value());
    EXPECT_NE(report.cause->find(param.cause), std::string::npos) << *report.cause;
  } else {
    EXPECT_FALSE(report.cause.has_value()) << *report.cause;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, TinyImageOutcome,
    ::testing::Values(
        // The most common idle loop: while (1) __WFI(); with SysTick at 1 kHz. movw/movt r0 = SYST_CSR,
        // movw r1, #15999; str r1, [r0, #4] (RVR); movs r1, #7; str r1, [r0] (CSR); wfi; b back.
        OutcomeCase{"WfiIdleLoopWithSysTick",
                    tiny_image({0xF24E, 0x0010, 0xF2CE, 0x0000, 0xF643, 0x617F, 0x6041, 0x2107, 0x6001, 0xBF30, 0xE7FD},
                               {{exception_number::systick, {0x3001, thumb::bx_lr}}}),  // adds r0, #1; bx lr
                    "idle", "the core sleeps in WFI at 0x08000212"},
        // cpsid i; wfi; b back, and nothing on the board that could ever wake the core.
        OutcomeCase{"WfiWithInterruptsMaskedForGood", tiny_image({0xB672, 0xBF30, 0xE7FD}, {}), "idle",
                    "nothing is scheduled that could wake it"},
        // IRQ0's handler clears T in its stacked xPSR (ldr r0, [sp, #28]; bic r0, #0x01000000; str; bx lr): the
        // return takes INVSTATE once, which escalates to HardFault, whose handler spins.
        OutcomeCase{"InvstateOnReturnTakenOnce",
                    tiny_image({ENABLE_AND_PEND_IRQ0, thumb::branch_to_self},
                               {{exception_number::first_irq, {0x9807, 0xF020, 0x7080, 0x9007, thumb::bx_lr}}}),
                    "default_handler", ""},
        // movw/movt r2 = 0x40023880; msr msp, r2: the frame of IRQ0 lands in the RCC registers.
        OutcomeCase{
            "StackInRcc",
            tiny_image({0xF643, 0x0280, 0xF2C4, 0x0202, 0xF382, 0x8808, ENABLE_AND_PEND_IRQ0, thumb::branch_to_self},
                       {{exception_number::first_irq, {thumb::bx_lr}}}),
            "default_handler", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
