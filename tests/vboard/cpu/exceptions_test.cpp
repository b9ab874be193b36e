/*
 * Runs short Thumb sequences on the emulated board to check exception entry and return, the choice
 * between pending exceptions, preemption, and the escalation of faults. A test typically writes
 * code at the thread and handler addresses, sets registers or system control registers, pends an
 * interrupt or lets an instruction fault, and then runs until the core stops. Where the state at
 * entry matters, a breakpoint on the handler's first instruction splits the run: the frame and
 * EXC_RETURN are read there, and a second run shows what the return restored. Handlers leave marks
 * in R4, so a test can tell which of them ran and in what order.
 */
#include <gtest/gtest.h>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

// The parameter is the main stack pointer that thread code holds when the interrupt is taken.
class ExceptionEntryTest : public ThumbFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ExceptionEntryTest, StacksTheFrameAndReturnsToThePreemptedCode) {
  const uint32_t sp = GetParam();
  const bool misaligned = (sp & 4U) != 0;
  board.engine().set_reg(UC_ARM_REG_MSP, sp);
  code(thread, {thumb::branch_to_self});
  code(handler(first_irq), {thumb::movs_r4(0x55), thumb::bx_lr});
  // Distinct values in each register show up a frame whose words are swapped or shifted.
  for (int r = 0; r < 4; ++r) {
    board.engine().set_reg(UC_ARM_REG_R0 + r, 0x100U + static_cast<uint32_t>(r));
  }
  board.engine().set_reg(UC_ARM_REG_R12, 0x112);
  board.engine().set_reg(UC_ARM_REG_LR, 0x0800ABCD);
  pend_irq(0);
  board.add_breakpoint(handler(first_irq));

  ASSERT_EQ(run().kind, StopKind::breakpoint);
  // Entry reserves eight words and rounds down to 8 bytes. From 0x20040000 the frame is at
  // 0x2003FFE0; from 0x2003FFFC the subtraction gives 0x2003FFDC, which rounds down to 0x2003FFD8.
  const uint32_t frame = (sp - 0x20) & ~7U;
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(first_irq));
  // This EXC_RETURN value means a return to thread mode on the main stack with a basic frame.
  EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFF9U);
  EXPECT_EQ(reg(UC_ARM_REG_MSP), frame);
  EXPECT_EQ(reg(UC_ARM_REG_SP), frame);
  EXPECT_EQ(word(frame + 0x00), 0x100U);
  EXPECT_EQ(word(frame + 0x0C), 0x103U);
  EXPECT_EQ(word(frame + 0x10), 0x112U);
  EXPECT_EQ(word(frame + 0x14), 0x0800ABCDU);
  EXPECT_EQ(word(frame + 0x18), thread);
  // Bit 9 of the stacked xPSR records that a padding word was skipped. The return needs it to get
  // back to the exact old SP, which the second half of the test checks.
  EXPECT_EQ((word(frame + 0x1C) >> 9) & 1U, misaligned ? 1U : 0U);
  EXPECT_TRUE(board.exceptions().active(first_irq));
  EXPECT_FALSE(board.exceptions().pending(first_irq));

  board.remove_breakpoint(handler(first_irq));
  const StopInfo back = run();
  ASSERT_EQ(back.kind, StopKind::spin);
  EXPECT_EQ(back.pc, thread);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 0x55U);
  EXPECT_EQ(reg(UC_ARM_REG_R0), 0x100U);
  EXPECT_EQ(reg(UC_ARM_REG_LR), 0x0800ABCDU);
  EXPECT_EQ(reg(UC_ARM_REG_MSP), sp);
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), 0U);
  EXPECT_FALSE(board.exceptions().active(first_irq));
}

// The first value is aligned to 8 bytes, the second only to 4, so both settings of the padding bit
// are covered.
INSTANTIATE_TEST_SUITE_P(StackAlignment, ExceptionEntryTest, ::testing::Values(0x20040000U, 0x2003FFFCU));

using ExceptionTest = ThumbFixture;

TEST_F(ExceptionTest, FpContextGetsTheExtendedFrameAndIsRestored) {
  board.debug_write(0xE000ED88, 4, 0x00F00000);  // CPACR: CP10 and CP11 full access, as SystemInit grants
  code(thread, {0xEEB7, 0x0A00, thumb::branch_to_self});     // vmov.f32 s0, #1.0; b .
  code(handler(first_irq), {0xEEB0, 0x0A00, thumb::bx_lr});  // vmov.f32 s0, #2.0; bx lr
  // A budget of one instruction stops the core after the vmov, so the interrupt is pended with a
  // live floating-point context.
  ASSERT_EQ(run(1).kind, StopKind::instruction_budget);
  ASSERT_NE(reg(UC_ARM_REG_CONTROL) & 4U, 0U) << "CONTROL.FPCA after a floating-point instruction";
  pend_irq(0);
  board.add_breakpoint(handler(first_irq));

  ASSERT_EQ(run().kind, StopKind::breakpoint);
  // The extended frame is 26 words, 0x68 bytes: the eight basic words, S0 to S15, FPSCR and a
  // reserved word. S0 therefore lies at offset 0x20.
  const uint32_t frame = stack_top - 0x68;
  // Bit 4 is clear here, unlike in 0xFFFFFFF9; it tells the return to unstack the extended frame.
  EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFE9U);
  EXPECT_EQ(reg(UC_ARM_REG_MSP), frame);
  // The value must be in memory at the handler's first instruction, before the handler has used
  // the floating-point unit itself.
  EXPECT_EQ(word(frame + 0x20), float_bits(1.0F));
  EXPECT_EQ(reg(UC_ARM_REG_CONTROL) & 4U, 0U);

  board.remove_breakpoint(handler(first_irq));
  ASSERT_EQ(run().kind, StopKind::spin);
  // The handler loaded 2.0 into S0, so reading 1.0 proves that the register came back from the
  // frame.
  EXPECT_EQ(board.engine().reg_float(UC_ARM_REG_S0), 1.0F);
  EXPECT_NE(reg(UC_ARM_REG_CONTROL) & 4U, 0U);
  EXPECT_EQ(reg(UC_ARM_REG_MSP), stack_top);
}

TEST_F(ExceptionTest, ThreadOnTheProcessStackStacksThereAndHandlerRunsOnMsp) {
  constexpr uint32_t process_stack = 0x20030000;
  code(thread, {thumb::branch_to_self});
  code(handler(first_irq), {thumb::movs_r4(0x66), thumb::bx_lr});
  board.engine().set_reg(UC_ARM_REG_PSP, process_stack);
  // PSP is set first, so SP already has a valid value when this write switches thread mode over to
  // it.
  board.engine().set_reg(UC_ARM_REG_CONTROL, 2);  // SPSEL: thread mode uses PSP
  ASSERT_EQ(reg(UC_ARM_REG_SP), process_stack);
  pend_irq(0);
  board.add_breakpoint(handler(first_irq));

  ASSERT_EQ(run().kind, StopKind::breakpoint);
  // The low digit D selects a return to thread mode on the process stack, where 9 would select the
  // main stack.
  EXPECT_EQ(reg(UC_ARM_REG_LR), 0xFFFFFFFDU);
  EXPECT_EQ(reg(UC_ARM_REG_PSP), process_stack - 0x20);
  EXPECT_EQ(word(process_stack - 0x20 + 0x18), thread);
  EXPECT_EQ(reg(UC_ARM_REG_SP), stack_top) << "handler mode runs on the main stack";

  board.remove_breakpoint(handler(first_irq));
  ASSERT_EQ(run().kind, StopKind::spin);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 0x66U);
  EXPECT_EQ(reg(UC_ARM_REG_PSP), process_stack);
  EXPECT_EQ(reg(UC_ARM_REG_SP), process_stack);
  EXPECT_EQ(reg(UC_ARM_REG_MSP), stack_top);
  EXPECT_EQ(reg(UC_ARM_REG_CONTROL) & 2U, 2U);
}

// The stacked PC of an SVC is the next instruction, thread + 2. Were it the SVC itself, the return
// would execute it again and never reach the spin.
TEST_F(ExceptionTest, SvcReturnsToTheInstructionAfterIt) {
  code(thread, {thumb::svc_0, thumb::branch_to_self});
  code(handler(svcall), {thumb::movs_r4(0x77), thumb::bx_lr});
  const StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, thread + 2);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 0x77U);
}

// An SVC that cannot preempt (PRIMASK holds SVCall off) escalates to hard fault, which the architecture marks
// as forced, like any other escalation.
TEST_F(ExceptionTest, SvcThatCannotPreemptEscalatesToAForcedHardFault) {
  code(thread, {thumb::svc_0, thumb::branch_to_self});
  // PRIMASK raises the execution priority to 0, which SVCall at its reset priority of 0 cannot
  // beat; hard fault, at -1, still can.
  board.engine().set_reg(UC_ARM_REG_PRIMASK, 1);
  const StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, handler(hard_fault));
  EXPECT_EQ(board.debug_read(0xE000ED2C, 4), fault_status::hfsr_forced);  // HFSR
}

// The first run must end in the thread loop with the interrupt still held off; the second starts
// from there with only the NMI added. NMI has the fixed priority -2, which PRIMASK does not mask.
TEST_F(ExceptionTest, PrimaskHoldsOffInterruptsButNotNmi) {
  code(thread, {thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_PRIMASK, 1);
  pend_irq(3);
  StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, thread);
  board.debug_write(0xE000ED04, 4, 1U << 31);  // ICSR.NMIPENDSET through the model
  stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, handler(nmi));
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(nmi));
}

// Two interrupts pending at once: which handler runs first. Each handler shifts its mark into r4.
struct OrderCase {
  const char* name;
  uint32_t prigroup;
  uint8_t priority_irq0;
  uint8_t priority_irq1;
  // The expected R4, one hex digit per handler in the order they ran. IRQ 0 then IRQ 1 gives 0x1,
  // then 0x1 << 4 plus 2, which is 0x12; the other order gives 0x21.
  uint32_t marks;
};

class PriorityOrderTest : public ThumbFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PriorityOrderTest, TakesTheHighestPriorityAndOnATieTheLowestNumber) {
  const auto& param = GetParam();
  code(thread, {thumb::branch_to_self});
  code(handler(first_irq), {thumb::lsls_r4_r4_4, thumb::adds_r4(1), thumb::bx_lr});
  code(handler(first_irq + 1), {thumb::lsls_r4_r4_4, thumb::adds_r4(2), thumb::bx_lr});
  board.debug_write(0xE000ED0C, 4, 0x05FA0000U | (param.prigroup << 8));  // AIRCR with VECTKEY
  board.debug_write(0xE000E400, 1, param.priority_irq0);                  // IPR byte 0
  board.debug_write(0xE000E401, 1, param.priority_irq1);                  // IPR byte 1
  // IRQ 1 is pended first, so a tie won by IRQ 0 cannot be the result of arrival order.
  pend_irq(1);
  pend_irq(0);
  ASSERT_EQ(run().kind, StopKind::spin);
  EXPECT_EQ(reg(UC_ARM_REG_R4), param.marks);
}

// A lower value is a higher priority. PRIGROUP 7 leaves no group bits, so 0x80 against 0x40 is
// decided by subpriority alone. Only the upper four priority bits count: 0x0F acts as 0x00 and
// ties, giving 0x12 where a full comparison would give 0x21.
INSTANTIATE_TEST_SUITE_P(Cases, PriorityOrderTest,
                         ::testing::Values(OrderCase{"EqualPriorityLowestNumberFirst", 3, 0x00, 0x00, 0x12},
                                           OrderCase{"HigherPriorityFirst", 3, 0x80, 0x40, 0x21},
                                           OrderCase{"SubPriorityOrdersWithinAGroup", 7, 0x80, 0x40, 0x21},
                                           OrderCase{"ImplementedBitsOnlyLowNibbleIgnored", 3, 0x0F, 0x00, 0x12}),
                         [](const auto& info) { return std::string(info.param.name); });

// An interrupt arriving while another is active: it preempts only with a better group priority.
struct PreemptCase {
  const char* name;
  uint32_t prigroup;
  uint8_t active_priority;
  uint8_t arriving_priority;
  bool preempts;
};

class PreemptionTest : public ThumbFixture, public ::testing::WithParamInterface<PreemptCase> {};

// IRQ 1 is stopped at its first instruction, already active, before IRQ 0 is pended. IRQ 0's
// handler is reached in either case, so its LR and the active state of IRQ 1 tell nesting from
// waiting.
TEST_P(PreemptionTest, PreemptsOnlyWithABetterGroupPriority) {
  const auto& param = GetParam();
  code(thread, {thumb::branch_to_self});
  code(handler(first_irq + 1), {thumb::movs_r4(1), thumb::bx_lr});
  board.debug_write(0xE000ED0C, 4, 0x05FA0000U | (param.prigroup << 8));
  board.debug_write(0xE000E400, 1, param.arriving_priority);
  board.debug_write(0xE000E401, 1, param.active_priority);
  pend_irq(1);
  board.add_breakpoint(handler(first_irq + 1));
  ASSERT_EQ(run().kind, StopKind::breakpoint);

  board.remove_breakpoint(handler(first_irq + 1));
  board.add_breakpoint(handler(first_irq));
  pend_irq(0);
  ASSERT_EQ(run().kind, StopKind::breakpoint);
  // 0xFFFFFFF1 returns to handler mode, so IRQ 0 interrupted the other handler. 0xFFFFFFF9 returns
  // to thread mode, so IRQ 1 had finished first.
  EXPECT_EQ(reg(UC_ARM_REG_LR), param.preempts ? 0xFFFFFFF1U : 0xFFFFFFF9U);
  EXPECT_EQ(board.exceptions().active(first_irq + 1), param.preempts);
}

// With PRIGROUP 6 only bit 7 is the group: 0x40 and 0x00 share group 0, so the better subpriority
// waits, while 0x80 and 0x40 fall in groups 1 and 0, so the arrival preempts.
INSTANTIATE_TEST_SUITE_P(Cases, PreemptionTest,
                         ::testing::Values(PreemptCase{"BetterGroupPreempts", 3, 0x80, 0x40, true},
                                           PreemptCase{"EqualPriorityWaits", 3, 0x40, 0x40, false},
                                           PreemptCase{"SameGroupBetterSubPriorityWaits", 6, 0x40, 0x00, false},
                                           PreemptCase{"BetterGroupUnderCoarseGrouping", 6, 0x80, 0x40, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Synchronous faults: where each lands with the fault handlers disabled (reset state) or enabled in SHCSR.
struct FaultCase {
  const char* name;
  uint16_t instruction;
  // The address the load or store uses, and so the value BFAR must hold after a bus fault; the
  // undefined instruction ignores it.
  uint32_t r1;
  uint32_t shcsr;
  int taken;
  uint32_t cfsr;
  bool forced;
};

class FaultTest : public ThumbFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, LandsInTheEnabledHandlerOrEscalatesToHardFault) {
  const auto& param = GetParam();
  code(thread, {param.instruction, thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_R1, param.r1);
  board.debug_write(0xE000ED24, 4, param.shcsr);
  const StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, handler(param.taken));
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(param.taken));
  EXPECT_EQ(word(stack_top - 0x20 + 0x18), thread) << "stacked PC is the faulting instruction";
  EXPECT_EQ(board.debug_read(0xE000ED28, 4), param.cfsr);                    // CFSR
  EXPECT_EQ(board.debug_read(0xE000ED2C, 4), param.forced ? 1U << 30 : 0U);  // HFSR.FORCED
  // BFAR is compared only when the case expects BFARVALID, since the register has no meaning
  // without it.
  if ((param.cfsr & fault_status::bfarvalid) != 0) {
    EXPECT_EQ(board.debug_read(0xE000ED38, 4), param.r1);  // BFAR
  }
}

constexpr uint32_t bus_error = fault_status::preciserr | fault_status::bfarvalid;

// Bits 17 and 18 of SHCSR enable the bus and usage fault handlers. With its bit clear a fault
// escalates, so the same instruction is tried both ways: CFSR stays the same, and only the handler
// and HFSR.FORCED change.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(FaultCase{"UnmappedReadEscalates", thumb::ldr_r0_r1, 0x30000000, 0, hard_fault, bus_error, true},
                      FaultCase{"UnmappedReadToEnabledBusFault", thumb::ldr_r0_r1, 0x30000000, 1U << 17, bus_fault,
                                bus_error, false},
                      FaultCase{"FlashWriteIsABusFault", thumb::str_r0_r1, 0x08000000, 0, hard_fault, bus_error, true},
                      FaultCase{"UndefinedEscalates", thumb::udf_0, 0, 0, hard_fault, fault_status::undefinstr, true},
                      FaultCase{"UndefinedToEnabledUsageFault", thumb::udf_0, 0, 1U << 18, usage_fault,
                                fault_status::undefinstr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// After an MSR the core re-reads its mode, and the engine reports the branch to EXC_RETURN as an exception exit
// rather than a prefetch abort: it returns all the same.
TEST_F(ExceptionTest, AReturnRightAfterAnMsrReturnsToThePreemptedCode) {
  code(thread, {thumb::branch_to_self});
  // MSP is written back with the value just read, so the frame stays where the return expects it.
  code(handler(first_irq), {0xF3EF, 0x8108, 0xF381, 0x8808, thumb::movs_r4(7), thumb::bx_lr});  // mrs/msr msp
  pend_irq(0);
  const StopInfo stop = run();
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(stop.pc, thread);
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), 0U);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 7U);
  EXPECT_EQ(board.debug_read(0xE000ED2C, 4), 0U) << "no hard fault";
}

// The thread's undefined instruction escalates to hard fault, as usage fault is not enabled. The
// second one occurs at hard fault priority, where no fault handler can preempt, so the core locks
// up.
TEST_F(ExceptionTest, FaultInsideHardFaultLocksUp) {
  code(thread, {thumb::udf_0});
  code(handler(hard_fault), {thumb::udf_0});
  EXPECT_EQ(run().kind, StopKind::lockup);
  EXPECT_TRUE(board.log().has_guest_error("lockup"));
}

// The value would set PRIGROUP to 5 if it were accepted. The read shows 0xFA05 in the upper half,
// the key's read-back pattern, which differs from the 0x05FA a write needs.
TEST_F(ExceptionTest, AircrWriteWithoutKeyIsIgnoredAndLogged) {
  board.debug_write(0xE000ED0C, 4, 0x00000500);
  EXPECT_EQ(board.exceptions().prigroup(), 0U);
  EXPECT_EQ(board.debug_read(0xE000ED0C, 4), 0xFA050000U);
  EXPECT_TRUE(board.log().has_guest_error("AIRCR"));
}

}  // namespace
}  // namespace vboard::testing
