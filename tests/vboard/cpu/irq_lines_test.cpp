// Device interrupt lines are levels: a peripheral's flag with its enable keeps the interrupt pending through ICPR
// and re-pends it when its handler returns without clearing the flag; an EXTI edge pends once, through PR.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t rcc_apb1enr = 0x40023840;
constexpr uint32_t rcc_apb2enr = 0x40023844;
constexpr uint32_t tim6 = 0x40001000;
constexpr uint32_t tim1 = 0x40010000;
constexpr uint32_t tim10 = 0x40014400;
constexpr uint32_t tim_dier = 0x0C;
constexpr uint32_t tim_sr = 0x10;
constexpr uint32_t tim_egr = 0x14;
constexpr uint32_t exti_imr = 0x40013C00;
constexpr uint32_t exti_swier = 0x40013C10;
constexpr uint32_t exti_pr = 0x40013C14;
constexpr uint32_t nvic_ispr = 0xE000E200;
constexpr uint32_t nvic_icpr = 0xE000E280;
constexpr uint32_t scratch = 0x20003F00;  // a word of SRAM nothing reads
constexpr Picoseconds us = 1'000'000;

class IrqLineTest;

struct LineCase {
  const char* name;
  int irq;
  std::function<void(IrqLineTest&)> raise;  // sets the peripheral's flag with its interrupt enabled
  uint32_t clear_address;                   // the store that clears the flag
  uint32_t clear_value;
};

void PrintTo(const LineCase& line, std::ostream* out) {
  *out << line.name;
}

class IrqLineTest : public ThumbFixture, public ::testing::WithParamInterface<LineCase> {
 public:
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }

  [[nodiscard]] bool pending(int irq) const {
    return (board.debug_read(nvic_ispr + 4U * static_cast<uint32_t>(irq / 32), 4) & (1U << (irq % 32))) != 0;
  }
  void clear_pending(int irq) { write(nvic_icpr + 4U * static_cast<uint32_t>(irq / 32), 1U << (irq % 32)); }

  // The handler counts its entries in r5 and stores `value` to `address`, then returns.
  void handler_storing(int irq, uint32_t address, uint32_t value) {
    const uint32_t at = handler(first_irq + irq);
    // adds r5, #1; ldr r1, [pc, #8]; ldr r0, [pc, #8]; str r0, [r1]; bx lr; nop; .word address; .word value
    code(at, {0x3501, 0x4902, 0x4802, 0x6008, thumb::bx_lr, 0xBF00});
    board.engine().write_u32(at + 12, address);
    board.engine().write_u32(at + 16, value);
  }

  // Runs as a firmware run does (a spin idles to the next event) until the storm or the time limit.
  StopInfo run_watched(Picoseconds until) {
    const RunLimits limits{.until_time = until, .storm_window = 200 * us};
    for (;;) {
      const StopInfo stop = board.run(limits);
      if (stop.kind != StopKind::spin) {
        return stop;
      }
      const auto next = board.events().next_time();
      if (!board.idle_until(std::min(next.value_or(until), until))) {
        return stop;
      }
    }
  }
};

TEST_P(IrqLineTest, IcprLeavesALineThatIsStillHighPending) {
  const auto& param = GetParam();
  param.raise(*this);
  ASSERT_TRUE(pending(param.irq));
  clear_pending(param.irq);
  EXPECT_TRUE(pending(param.irq)) << "the flag still drives the line";
  write(param.clear_address, param.clear_value);
  EXPECT_FALSE(pending(param.irq)) << "flag and latch cleared";
}

TEST_P(IrqLineTest, ARiseIsLatchedUntilIcpr) {
  const auto& param = GetParam();
  param.raise(*this);
  write(param.clear_address, param.clear_value);
  EXPECT_TRUE(pending(param.irq)) << "the line rose: pending until taken or cleared";
  clear_pending(param.irq);
  EXPECT_FALSE(pending(param.irq));
}

TEST_P(IrqLineTest, HandlerThatClearsTheFlagIsEnteredOnce) {
  const auto& param = GetParam();
  code(thread, {thumb::adds_r4(1), 0xE7FD});  // adds r4, #1; b back
  handler_storing(param.irq, param.clear_address, param.clear_value);
  board.exceptions().set_enabled(first_irq + param.irq, true);
  param.raise(*this);

  const StopInfo stop = run_watched(1'000 * us);
  EXPECT_EQ(stop.kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R5), 1U);
  EXPECT_FALSE(pending(param.irq));
}

TEST_P(IrqLineTest, HandlerThatForgetsTheFlagStorms) {
  const auto& param = GetParam();
  code(thread, {thumb::adds_r4(1), 0xE7FD});
  handler_storing(param.irq, scratch, 0);
  board.exceptions().set_enabled(first_irq + param.irq, true);
  param.raise(*this);

  const StopInfo stop = run_watched(1'000 * us);
  ASSERT_EQ(stop.kind, StopKind::storm);
  EXPECT_EQ(stop.exception, first_irq + param.irq);
  EXPECT_GT(reg(UC_ARM_REG_R5), 100U) << "entered again at every return";
}

INSTANTIATE_TEST_SUITE_P(Lines, IrqLineTest,
                         ::testing::Values(LineCase{"Tim6Update", 54,
                                                    [](IrqLineTest& t) {
                                                      t.write(rcc_apb1enr, 1U << 4);  // TIM6EN
                                                      t.write(tim6 + tim_dier, 1);    // UIE
                                                      t.write(tim6 + tim_egr, 1);     // UG sets UIF
                                                    },
                                                    tim6 + tim_sr, 0},
                                           LineCase{"Exti0", 6,
                                                    [](IrqLineTest& t) {
                                                      t.write(exti_imr, 1);
                                                      t.write(exti_swier, 1);  // a software edge sets PR0
                                                    },
                                                    exti_pr, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

using SharedLineTest = IrqLineTest;

// TIM1's update and TIM10 share interrupt 25: it stays high until both flags are cleared.
TEST_F(SharedLineTest, ALineTwoModelsDriveIsTheOrOfBoth) {
  write(rcc_apb2enr, (1U << 0) | (1U << 17));  // TIM1EN, TIM10EN
  for (const uint32_t timer : {tim1, tim10}) {
    write(timer + tim_dier, 1);
    write(timer + tim_egr, 1);
  }
  write(tim1 + tim_sr, 0);
  clear_pending(25);
  EXPECT_TRUE(pending(25)) << "TIM10 still drives it";
  write(tim10 + tim_sr, 0);
  clear_pending(25);
  EXPECT_FALSE(pending(25));
}

// An EXTI edge pends its interrupt once, and once the handler has cleared PR the next edge pends it again.
TEST_F(SharedLineTest, ExtiEdgePendsOncePerEdge) {
  code(thread, {thumb::adds_r4(1), 0xE7FD});
  handler_storing(6, exti_pr, 1);
  board.exceptions().set_enabled(first_irq + 6, true);
  write(exti_imr, 1);
  write(exti_swier, 1);
  EXPECT_EQ(run_watched(500 * us).kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R5), 1U);
  write(exti_swier, 1);  // clearing PR cleared SWIER: a new edge
  EXPECT_EQ(run_watched(1'500 * us).kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R5), 2U);
}

}  // namespace
}  // namespace vboard::testing
