// The core where the engine alone differs from ARMv7-M: the hints (YIELD, WFI, WFE, SEV) and the sleep they
// bring, and the usage faults for divide by zero, unaligned accesses, the FPU without access and a bad EXC_RETURN.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t syst_csr = 0xE000E010;
constexpr uint32_t syst_rvr = 0xE000E014;
constexpr uint32_t scb_scr = 0xE000ED10;
constexpr uint32_t scb_ccr = 0xE000ED14;
constexpr uint32_t scb_shcsr = 0xE000ED24;
constexpr uint32_t scb_cfsr = 0xE000ED28;
constexpr uint32_t scb_hfsr = 0xE000ED2C;
constexpr uint32_t scb_cpacr = 0xE000ED88;
constexpr uint32_t ccr_unalign_trp = 1U << 3;
constexpr uint32_t ccr_div_0_trp = 1U << 4;
constexpr uint32_t cpacr_full = 0x00F00000;
constexpr uint32_t usgfaultena = 1U << 18;
constexpr Picoseconds ms = 1'000'000'000;

class SleepTest : public ThumbFixture {
 protected:
  // SysTick every 1 ms of the 16 MHz reset clock; its handler counts in r5.
  void tick_every_millisecond() {
    code(handler(systick), {0x3501, thumb::bx_lr});  // adds r5, #1; bx lr
    board.debug_write(syst_rvr, 4, 15999);
    board.debug_write(syst_csr, 4, 7);
  }

  // Runs as a firmware run does: a spin or a sleep idles to the next event, until `until`.
  StopInfo run_until(Picoseconds until) {
    for (;;) {
      const StopInfo stop = board.run(RunLimits{.until_time = until});
      if (stop.kind != StopKind::spin || stop.spin != SpinKind::self_branch) {
        return stop;
      }
      const auto next = board.events().next_time();
      if (!board.idle_until(std::min(next.value_or(until), until))) {
        return stop;
      }
    }
  }
};

TEST_F(SleepTest, WfiLoopSleepsBetweenTicks) {
  code(thread, {0xBF30, 0xE7FD});  // wfi; b back
  tick_every_millisecond();
  EXPECT_EQ(run_until(10 * ms + ms / 2).kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R5), 10U);
  EXPECT_LT(board.instructions(), 200U) << "a sleeping core executes nothing";
  EXPECT_GT(board.sleep_cycles(), 150'000U);
  EXPECT_TRUE(board.log().unimplemented_features().empty());
}

TEST_F(SleepTest, WfiWithNothingToWakeItIsAsleepAtTheWfi) {
  code(thread, {0xB672, 0xBF30, 0xE7FD});  // cpsid i; wfi; b back
  const StopInfo stop = run(100);
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.spin, SpinKind::self_branch);
  EXPECT_TRUE(stop.asleep);
  EXPECT_EQ(stop.pc, thread + 2);
  EXPECT_EQ(board.instructions(), 2U);
}

// With PRIMASK set a pending interrupt wakes the core without being taken: execution goes on after the WFI.
TEST_F(SleepTest, WfiWithPrimaskWakesOnAPendingInterruptWithoutTakingIt) {
  code(thread, {0xB672, 0xBF30, 0x2401, thumb::branch_to_self});  // cpsid i; wfi; movs r4, #1; b .
  tick_every_millisecond();
  EXPECT_EQ(run_until(2 * ms).kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
  EXPECT_EQ(reg(UC_ARM_REG_R5), 0U) << "SysTick was not taken";
  EXPECT_TRUE(board.exceptions().pending(systick));
}

// SEV sets the event register, the first WFE consumes it, the second sleeps.
TEST_F(SleepTest, WfeConsumesTheEventSevSet) {
  code(thread, {0xBF40, 0xBF20, 0x2401, 0xBF20, 0x2402, thumb::branch_to_self});
  const StopInfo stop = run(100);
  ASSERT_TRUE(stop.asleep);
  EXPECT_EQ(stop.pc, thread + 6);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), 0U);
}

// With SCR.SEVONPEND an interrupt that becomes pending wakes a WFE even though it is disabled.
TEST_F(SleepTest, SevOnPendWakesWfe) {
  code(thread, {0xBF20, 0x2401, thumb::branch_to_self});  // wfe; movs r4, #1; b .
  board.debug_write(scb_scr, 4, 1U << 4);
  board.events().schedule(ms, "pend", [this] { board.exceptions().set_pending(first_irq + 5, true); });
  ASSERT_TRUE(run(100).asleep) << "the event register is clear after reset";
  EXPECT_EQ(run_until(2 * ms).kind, StopKind::time_limit);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
}

TEST_F(SleepTest, YieldIsANop) {
  code(thread, {0xBF10, 0x2401, thumb::branch_to_self});  // yield; movs r4, #1; b .
  EXPECT_EQ(run(100).kind, StopKind::spin);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), 0U);
}

struct TrapCase {
  const char* name;
  std::vector<uint16_t> code;  // thread code, r1 = 0x20000401 (odd), r0 = 5, r3 = 0 on entry; ends in b .
  uint32_t ccr;                // written over the reset value's trap bits
  uint32_t cpacr;
  uint32_t ufsr;              // the UFSR bit the instruction raises; 0: it executes
  bool from_handler = false;  // the code runs as IRQ0's handler
};

void PrintTo(const TrapCase& trap, std::ostream* out) {
  *out << trap.name;
}

class TrapTest : public ThumbFixture, public ::testing::WithParamInterface<std::tuple<TrapCase, bool>> {};

TEST_P(TrapTest, RaisesItsUsageFaultOrEscalates) {
  const auto& [param, usage_fault_enabled] = GetParam();
  std::vector<uint16_t> program = param.code;
  program.push_back(thumb::branch_to_self);
  const uint32_t at = param.from_handler ? handler(first_irq) : thread;
  std::vector<uint8_t> bytes;
  for (const uint16_t halfword : program) {
    bytes.push_back(static_cast<uint8_t>(halfword));
    bytes.push_back(static_cast<uint8_t>(halfword >> 8));
  }
  board.engine().write_memory(at, bytes);
  if (param.from_handler) {
    code(thread, {thumb::branch_to_self});
    board.exceptions().set_priority_field(first_irq, 0x80);  // below UsageFault, which can then preempt it
    pend_irq(0);
  }
  board.engine().set_reg(UC_ARM_REG_R0, 5);
  board.engine().set_reg(UC_ARM_REG_R1, 0x20000401);
  board.engine().set_reg(UC_ARM_REG_R3, 0);
  board.debug_write(scb_ccr, 4, ExceptionState::ccr_reset | param.ccr);
  board.debug_write(scb_cpacr, 4, param.cpacr);
  board.debug_write(scb_shcsr, 4, usage_fault_enabled ? usgfaultena : 0U);

  const StopInfo stop = run(1000);
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), param.ufsr);
  if (param.ufsr == 0) {
    EXPECT_EQ(stop.pc, at + 2 * static_cast<uint32_t>(param.code.size()));
    return;
  }
  const int fault = usage_fault_enabled ? usage_fault : hard_fault;
  EXPECT_EQ(stop.pc, handler(fault));
  EXPECT_EQ(board.debug_read(scb_hfsr, 4), usage_fault_enabled ? 0U : fault_status::hfsr_forced);
  if (!param.from_handler) {
    // The faulting instruction (the last) did not execute: the frame returns to it.
    uint32_t last = 0;
    for (uint32_t offset = 0; offset < 2 * param.code.size(); offset += param.code[offset / 2] >> 11 >= 0x1D ? 4 : 2) {
      last = offset;
    }
    EXPECT_EQ(word(reg(UC_ARM_REG_MSP) + 0x18), thread + last);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrapTest,
    ::testing::Combine(
        ::testing::Values(
            TrapCase{"SdivByZero", {0xFB90, 0xF2F3}, ccr_div_0_trp, cpacr_full, fault_status::divbyzero},
            TrapCase{"UdivByZero", {0xFBB0, 0xF2F3}, ccr_div_0_trp, cpacr_full, fault_status::divbyzero},
            TrapCase{"SdivByZeroWithoutTrap", {0xFB90, 0xF2F3}, 0, cpacr_full, 0},
            // cmp r0, r0; it ne; sdivne r2, r0, r3: the condition fails, nothing executes.
            TrapCase{"SdivThatFailsItsCondition", {0x4280, 0xBF18, 0xFB90, 0xF2F3}, ccr_div_0_trp, cpacr_full, 0},
            TrapCase{"UnalignedLdrWithTrap", {0x6808}, ccr_unalign_trp, cpacr_full, fault_status::unaligned},
            TrapCase{"UnalignedStrhWithTrap", {0x8008}, ccr_unalign_trp, cpacr_full, fault_status::unaligned},
            TrapCase{"UnalignedLdrWithoutTrap", {0x6808}, 0, cpacr_full, 0},
            TrapCase{"UnalignedLdm", {0xC901}, 0, cpacr_full, fault_status::unaligned},
            TrapCase{"UnalignedLdrd", {0xE9D1, 0x2300}, 0, cpacr_full, fault_status::unaligned},
            TrapCase{"UnalignedVldr", {0xED91, 0x0A00}, 0, cpacr_full, fault_status::unaligned},
            TrapCase{"FpuWithoutAccess", {0xEEB7, 0x0A00}, 0, 0, fault_status::nocp},
            TrapCase{"FpuWithAccess", {0xEEB7, 0x0A00}, 0, cpacr_full, 0},
            // mvn r0, #15; bx r0: an exception return to 0xFFFFFFF0.
            TrapCase{"InvalidExcReturn", {0xF06F, 0x000F, 0x4700}, 0, cpacr_full, fault_status::invpc, true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "" : "Escalated");
    });

}  // namespace
}  // namespace vboard::testing
