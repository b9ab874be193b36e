// The core where the engine alone differs from ARMv7-M: the hints (YIELD, WFI, WFE, SEV) and the sleep they
// bring, and the usage faults for divide by zero, unaligned accesses, the FPU without access and a bad EXC_RETURN;
// and the memories the core sees at the bottom of the address space: ITCM RAM, the flash's ITCM view and the
// holes around them.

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

// RM0385 memory map: ITCM RAM at 0 (16 KB, read-write), the flash's ITCM view at 0x00200000 and its AXIM view at
// 0x08000000 (read-only: a store is a bus fault), nothing between them. Each case runs `str r0, [r1]` (when it
// stores) then `ldr r2, [r1]` with BusFault enabled.
struct AccessCase {
  const char* name;
  uint32_t address;
  bool store;
  bool faults;  // a precise bus fault with BFAR at the address
};

class MemoryAccessTest : public ThumbFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(MemoryAccessTest, ReachesTheMemoryThereOrFaults) {
  const auto& param = GetParam();
  constexpr uint32_t value = 0xC0DEF00D;
  if (param.store) {
    code(thread, {thumb::str_r0_r1, 0x680A, thumb::branch_to_self});  // str r0, [r1]; ldr r2, [r1]; b .
  } else {
    code(thread, {0x680A, thumb::branch_to_self});  // ldr r2, [r1]; b .
  }
  board.engine().set_reg(UC_ARM_REG_R0, value);
  board.engine().set_reg(UC_ARM_REG_R1, param.address);
  board.engine().set_reg(UC_ARM_REG_R2, 0x5A5A5A5A);
  board.debug_write(scb_shcsr, 4, 1U << 17);  // BUSFAULTENA

  const StopInfo stop = run(100);
  ASSERT_EQ(stop.kind, StopKind::spin);
  if (!param.faults) {
    EXPECT_EQ(stop.pc, thread + (param.store ? 4U : 2U));
    EXPECT_EQ(reg(UC_ARM_REG_R2), value);
    EXPECT_EQ(board.debug_read(scb_cfsr, 4), 0U);
    return;
  }
  EXPECT_EQ(stop.pc, handler(bus_fault));
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), fault_status::preciserr | fault_status::bfarvalid);
  EXPECT_EQ(board.debug_read(0xE000ED38, 4), param.address);  // BFAR
  EXPECT_EQ(reg(UC_ARM_REG_R2), 0x5A5A5A5AU);
}

INSTANTIATE_TEST_SUITE_P(
    Map, MemoryAccessTest,
    ::testing::Values(AccessCase{"ItcmRamFirstWordIsNull", 0x00000000, true, false},
                      AccessCase{"ItcmRamLastWord", 0x00003FFC, true, false},
                      AccessCase{"StorePastItcmRam", 0x00004000, true, true},
                      AccessCase{"LoadPastItcmRam", 0x00004000, false, true},
                      AccessCase{"LoadBelowTheFlashItcmView", 0x001FFFFC, false, true},
                      AccessCase{"StoreToTheFlashItcmView", 0x00200000, true, true},
                      AccessCase{"StoreToTheFlashAximView", 0x08000000, true, true},
                      AccessCase{"LoadPastTheFlashItcmView", 0x00300000, false, true},
                      AccessCase{"LoadBelowTheFlashAximView", 0x07FFFFFC, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The core copies a routine from SRAM into ITCM RAM and calls it there:
//   loop: ldmia r1!, {r0}; stmia r2!, {r0}; subs r3, #1; bne loop; blx r5; b .
TEST_F(ThumbFixture, CodeCopiedIntoItcmRamRunsThere) {
  constexpr uint32_t source = 0x20003000;
  constexpr uint32_t routine = 0x00000100;
  code(source, {thumb::movs_r4(7), thumb::adds_r4(1), thumb::bx_lr, 0xBF00});  // ...; nop
  code(thread, {0xC901, 0xC201, 0x3B01, 0xD1FB, 0x47A8, thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_R1, source);
  board.engine().set_reg(UC_ARM_REG_R2, routine);
  board.engine().set_reg(UC_ARM_REG_R3, 2);
  board.engine().set_reg(UC_ARM_REG_R5, routine | 1U);

  const StopInfo stop = run(100);
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, thread + 10);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 8U);
  EXPECT_EQ(word(routine), word(source));
  EXPECT_EQ(word(routine + 4), word(source + 4));
}

// Code in flash runs through the ITCM interface at 0x00200000 and reads the flash there as it reads it at
// 0x08000000: ldr r2, [r1]; ldr r3, [r6]; b .
TEST_F(ThumbFixture, CodeRunsThroughTheFlashItcmViewAndReadsWhatTheAximViewHolds) {
  constexpr uint32_t offset = 0x1000;
  code(0x08000000 + offset, {0x680A, 0x6833, thumb::branch_to_self});
  board.engine().write_u32(0x08000000 + offset + 0x100, 0x12345678);
  board.engine().set_reg(UC_ARM_REG_PC, 0x00200000 + offset);
  board.engine().set_reg(UC_ARM_REG_R1, 0x00200000 + offset + 0x100);
  board.engine().set_reg(UC_ARM_REG_R6, 0x08000000 + offset + 0x100);

  const StopInfo stop = run(100);
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, 0x00200000 + offset + 4);
  EXPECT_EQ(reg(UC_ARM_REG_R2), 0x12345678U);
  EXPECT_EQ(reg(UC_ARM_REG_R3), 0x12345678U);
}

// The instruction checks the engine does not make hold wherever code runs, inside IT blocks too:
// cmp r0, r0; it eq / it ne; sdiv r2, r0, r3 (r3 = 0, CCR.DIV_0_TRP set); b .
struct CodePlace {
  const char* name;
  uint32_t runs_at;
  uint32_t written_at;  // the flash's views are written through 0x08000000
};

class ChecksInEveryCodeMemory : public ThumbFixture,
                                public ::testing::WithParamInterface<std::tuple<CodePlace, bool>> {};

TEST_P(ChecksInEveryCodeMemory, DivideByZeroTrapsOnlyWhenItsConditionPasses) {
  const auto& [place, condition_passes] = GetParam();
  code(place.written_at, {0x4280, static_cast<uint16_t>(condition_passes ? 0xBF08 : 0xBF18), 0xFB90, 0xF2F3,
                          thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_PC, place.runs_at);
  board.engine().set_reg(UC_ARM_REG_R0, 5);
  board.engine().set_reg(UC_ARM_REG_R3, 0);
  board.debug_write(scb_ccr, 4, ExceptionState::ccr_reset | ccr_div_0_trp);

  const StopInfo stop = run(100);
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, condition_passes ? handler(hard_fault) : place.runs_at + 8);
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), condition_passes ? fault_status::divbyzero : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ChecksInEveryCodeMemory,
    ::testing::Combine(::testing::Values(CodePlace{"ItcmRam", 0x00000200, 0x00000200},
                                         CodePlace{"FlashItcmView", 0x00202000, 0x08002000},
                                         CodePlace{"FlashAximView", 0x08002000, 0x08002000},
                                         CodePlace{"Sram", 0x20001000, 0x20001000}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Passes" : "Fails");
    });

}  // namespace
}  // namespace vboard::testing
