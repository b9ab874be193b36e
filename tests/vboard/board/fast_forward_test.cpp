#include <gtest/gtest.h>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

// A thread polls the word at [r1] until an interrupt, raised by a timer event 1 ms in, sets it; then it spins
// in b . The handler also keeps the interrupted PC at [r1 + 4], so a run that got to a different point of
// the loop shows.
constexpr uint32_t flag = 0x20030000;
constexpr Picoseconds one_ms = 1'000'000'000;

struct Outcome {
  uint64_t instructions;
  Picoseconds now;
  uint32_t pc;
  uint32_t flag;
  uint32_t interrupted_pc;
  uint64_t skipped_cycles;
};

// One board per run, so the two runs of a case start alike.
class PollingBoard : public ThumbFixture {
 public:
  void TestBody() override {}

  Outcome run_to_the_end(const std::vector<uint16_t>& loop, bool fast_forward) {
    board.set_fast_forward(fast_forward);
    std::vector<uint8_t> bytes;
    for (const uint16_t halfword : loop) {
      bytes.push_back(static_cast<uint8_t>(halfword));
      bytes.push_back(static_cast<uint8_t>(halfword >> 8));
    }
    board.engine().write_memory(thread, bytes);
    // ldr r2, [sp, #24] (the stacked PC); str r2, [r1, #4]; movs r2, #1; str r2, [r1]; bx lr
    code(handler(exception_number::first_irq), {0x9A06, 0x604A, 0x2201, 0x600A, thumb::bx_lr});
    board.exceptions().set_enabled(exception_number::first_irq, true);
    board.events().schedule(one_ms, "flag interrupt",
                            [this] { board.exceptions().set_pending(exception_number::first_irq, true); });
    board.engine().set_reg(UC_ARM_REG_R1, flag);
    board.engine().set_reg(UC_ARM_REG_R3, 0xE000E018);  // SysTick CVR, for the loop that reads it
    board.debug_write(0xE000ED88, 4, 0xFU << 20);       // CPACR: CP10 and CP11, for the loops that store S0

    for (int stops = 0; stops < 1000; ++stops) {
      const StopInfo stop = board.run(RunLimits{.instructions = 100'000});
      if (stop.kind == StopKind::spin && stop.spin == SpinKind::self_branch) {
        break;
      }
    }
    return Outcome{board.instructions(), board.now(),    board.pc(),
                   word(flag),           word(flag + 4), board.fast_forward_cycles()};
  }
};

struct PollingCase {
  const char* name;
  std::vector<uint16_t> loop;
  bool skips;  // whether the run may skip iterations
};

class PollingLoopFastForward : public ::testing::TestWithParam<PollingCase> {};

TEST_P(PollingLoopFastForward, EndsExactlyAsExecutingEveryIteration) {
  const auto& param = GetParam();
  const Outcome executed = PollingBoard{}.run_to_the_end(param.loop, false);
  const Outcome skipped = PollingBoard{}.run_to_the_end(param.loop, true);

  ASSERT_EQ(executed.flag, 1U) << "the interrupt never came";
  EXPECT_EQ(executed.skipped_cycles, 0U);
  EXPECT_EQ(skipped.instructions, executed.instructions);
  EXPECT_EQ(skipped.now, executed.now);
  EXPECT_EQ(skipped.pc, executed.pc);
  EXPECT_EQ(skipped.flag, executed.flag);
  EXPECT_EQ(skipped.interrupted_pc, executed.interrupted_pc) << "the interrupt came at another point of the loop";
  if (param.skips) {
    // 1 ms at the 16 MHz HSI is 16000 cycles: most of them are skipped.
    EXPECT_GT(skipped.skipped_cycles, 8'000U);
  } else {
    EXPECT_EQ(skipped.skipped_cycles, 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollingLoopFastForward,
    ::testing::Values(
        // ldr r0, [r1]; cmp r0, #0; beq back; b .
        PollingCase{
            "QuietLoopSkipsToTheEvent", {thumb::ldr_r0_r1, thumb::cmp_r0_0, 0xD0FC, thumb::branch_to_self}, true},
        // ldr r0, [r1]; nop; nop; nop; cmp r0, #0; beq back; b . : an iteration length the event time does not
        // divide, so the interrupt falls inside an iteration
        PollingCase{"LongerQuietLoopEndsOnTheSameInstruction",
                    {thumb::ldr_r0_r1, 0xBF00, 0xBF00, 0xBF00, thumb::cmp_r0_0, 0xD0F9, thumb::branch_to_self},
                    true},
        // ldr r0, [r1]; str r0, [r1, #8]; cmp r0, #0; beq back; b . : the same value stored every time round
        // leaves the registers alone, but a loop that writes is executed
        PollingCase{"LoopThatWritesMemoryIsExecuted",
                    {thumb::ldr_r0_r1, 0x6088, thumb::cmp_r0_0, 0xD0FB, thumb::branch_to_self},
                    false},
        // ldr r0, [r1]; ldr r2, [r3] (SysTick CVR, a value that follows the clock); cmp r0, #0; beq back; b .
        PollingCase{"LoopReadingACounterIsExecuted",
                    {thumb::ldr_r0_r1, 0x681A, thumb::cmp_r0_0, 0xD0FB, thumb::branch_to_self},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ldr r0, [r1]; the store (the same value to the same place every time round, the registers as they were);
// cmp r0, #0; beq back; b .
std::vector<uint16_t> storing_loop(std::initializer_list<uint16_t> store) {
  std::vector<uint16_t> loop{thumb::ldr_r0_r1};
  loop.insert(loop.end(), store);
  const auto back = static_cast<uint8_t>(-static_cast<int>(loop.size() + 3));  // to the ldr, from PC + 4
  loop.insert(loop.end(), {thumb::cmp_r0_0, static_cast<uint16_t>(0xD000U | back), thumb::branch_to_self});
  return loop;
}

// A loop that writes is executed whatever store instruction writes: a pass that took one for no store would skip
// it. One run each: with nothing skipped it is the run that executes every iteration.
struct WritingCase {
  const char* name;
  std::vector<uint16_t> loop;
  friend void PrintTo(const WritingCase& param, std::ostream* out) { *out << param.name; }
};

class WritingLoopFastForward : public ::testing::TestWithParam<WritingCase> {};

TEST_P(WritingLoopFastForward, SkipsNothing) {
  const Outcome run = PollingBoard{}.run_to_the_end(GetParam().loop, true);
  EXPECT_EQ(run.flag, 1U) << "the interrupt never came";
  EXPECT_EQ(run.skipped_cycles, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    StoreForms, WritingLoopFastForward,
    ::testing::Values(
        WritingCase{"StrbImmediate", storing_loop({0x7208})},         // strb r0, [r1, #8]
        WritingCase{"StrhImmediate", storing_loop({0x8108})},         // strh r0, [r1, #8]
        WritingCase{"StrSpRelative", storing_loop({0x9002})},         // str r0, [sp, #8]
        WritingCase{"StrRegister", storing_loop({0x2208, 0x5088})},   // movs r2, #8; str r0, [r1, r2]
        WritingCase{"StrhRegister", storing_loop({0x2208, 0x5288})},  // movs r2, #8; strh r0, [r1, r2]
        WritingCase{"StrbRegister", storing_loop({0x2208, 0x5488})},  // movs r2, #8; strb r0, [r1, r2]
        WritingCase{"Push", storing_loop({0xB401, 0xBC01})},          // push {r0}; pop {r0}
        WritingCase{"Stm", storing_loop({0xF101, 0x0308, 0xC301})},   // add.w r3, r1, #8; stmia r3!, {r0}
        WritingCase{"StrWide", storing_loop({0xF8C1, 0x0008})},       // str.w r0, [r1, #8]
        WritingCase{"StrbWide", storing_loop({0xF881, 0x0008})},      // strb.w r0, [r1, #8]
        WritingCase{"StrhWide", storing_loop({0xF8A1, 0x0008})},      // strh.w r0, [r1, #8]
        WritingCase{"StrNegativeOffset",
                    storing_loop({0xF101, 0x0310, 0xF843, 0x0C08})},  // add.w r3, r1, #16; str r0, [r3, #-8]
        WritingCase{"Strd", storing_loop({0xE9C1, 0x0202})},          // strd r0, r2, [r1, #8]
        WritingCase{"StmWide",
                    storing_loop({0xF101, 0x0308, 0xE883, 0x0005})},  // add.w r3, r1, #8; stmia.w r3, {r0, r2}
        WritingCase{"PushWide", storing_loop({0xE92D, 0x0101, 0xE8BD, 0x0101})},  // push.w/pop.w {r0, r8}
        WritingCase{"Strex",
                    storing_loop({0xE851, 0x2F02, 0xE841, 0x0202})},  // ldrex r2, [r1, #8]; strex r2, r0, [r1, #8]
        WritingCase{"Strexb", storing_loop({0xF101, 0x0308, 0xE8D3, 0x2F4F, 0xE8C3,
                                            0x0F42})},  // add.w r3, r1, #8; ldrexb r2, [r3]; strexb r2, r0, [r3]
        WritingCase{"Strexh", storing_loop({0xF101, 0x0308, 0xE8D3, 0x2F5F, 0xE8C3,
                                            0x0F52})},        // add.w r3, r1, #8; ldrexh r2, [r3]; strexh r2, r0, [r3]
        WritingCase{"Vstr", storing_loop({0xED81, 0x0A02})},  // vstr s0, [r1, #8]
        WritingCase{"Vpush", storing_loop({0xED2D, 0x0A01, 0xECBD, 0x0A01})},  // vpush {s0}; vpop {s0}
        WritingCase{"Vstm", storing_loop({0xF101, 0x0308, 0xEC83, 0x0A01})},   // add.w r3, r1, #8; vstmia r3, {s0}
        // ldr r0, [r1]; bl store; cmp r0, #0; beq back; b .; store: str r0, [r1, #8]; bx lr: the store sits in a
        // block of its own, apart from the loop's first
        WritingCase{
            "StoreInACalledFunction",
            {thumb::ldr_r0_r1, 0xF000, 0xF803, thumb::cmp_r0_0, 0xD0FA, thumb::branch_to_self, 0x6088, thumb::bx_lr}},
        // loop: ldr r0, [r1]; cbnz r0, done; ldr r0, [r1, #8]; cbz r0, a; str r2, [r1, #8]; b join;
        // a: str r3, [r1, #8]; b join; join: movs r0, #7; b loop; done: b .
        // Two paths of the same length that leave the registers alike and flip the word at [r1, #8] between
        // them: the probe sees an iteration take one writing path, the checked pass takes the other.
        WritingCase{"PassTakesAnotherWritingPath",
                    {thumb::ldr_r0_r1, 0xB938, 0x6888, 0xB108, 0x608A, 0xE001, 0x608B, 0xE7FF, 0x2007, 0xE7F5,
                     thumb::branch_to_self}}),
    [](const auto& info) { return std::string(info.param.name); });

// A HAL-style time-out wait: the thread polls a flag that never comes and a tick count that an interrupt every
// 100 us advances, until more than 20 ticks have passed. After every tick the loop must be found quiet again
// at once, not only at the probe's periodic look, so nearly all of each tick's cycles are skipped; and the
// wait times out at the very instruction it does with every iteration executed.
class TickedWait : public ThumbFixture {
 public:
  void TestBody() override {}

  Outcome run_to_the_end(bool fast_forward) {
    board.set_fast_forward(fast_forward);
    // loop: ldr r0, [r1]; cmp r0, #0; bne done; ldr r2, [r1, #12]; subs r2, r2, r4; cmp r2, #20; bls loop
    // done: b .
    code(thread, {thumb::ldr_r0_r1, thumb::cmp_r0_0, 0xD103, 0x68CA, 0x1B12, 0x2A14, 0xD9F8, thumb::branch_to_self});
    // ldr r2, [r1, #12]; adds r2, #1; str r2, [r1, #12]; ldr r2, [sp, #24] (the stacked PC); str r2, [r1, #4];
    // bx lr
    code(handler(exception_number::first_irq), {0x68CA, 0x3201, 0x60CA, 0x9A06, 0x604A, thumb::bx_lr});
    board.exceptions().set_enabled(exception_number::first_irq, true);
    schedule_tick(tick_period);
    board.engine().set_reg(UC_ARM_REG_R1, flag);
    board.engine().set_reg(UC_ARM_REG_R4, 0);

    for (int stops = 0; stops < 100'000; ++stops) {
      const StopInfo stop = board.run(RunLimits{.instructions = 100'000});
      if (stop.kind == StopKind::spin && stop.spin == SpinKind::self_branch) {
        break;
      }
    }
    return Outcome{board.instructions(), board.now(),    board.pc(),
                   word(flag + 12),      word(flag + 4), board.fast_forward_cycles()};
  }

 private:
  static constexpr Picoseconds tick_period = one_ms / 10;
  void schedule_tick(Picoseconds at) {
    board.events().schedule(at, "tick", [this, at] {
      board.exceptions().set_pending(exception_number::first_irq, true);
      schedule_tick(at + tick_period);
    });
  }
};

TEST(TickedWaitFastForward, SkipsEachTickAndTimesOutExactlyAsExecutingEveryIteration) {
  const Outcome executed = TickedWait{}.run_to_the_end(false);
  const Outcome skipped = TickedWait{}.run_to_the_end(true);

  ASSERT_EQ(executed.flag, 21U) << "the wait did not time out after 21 ticks";
  EXPECT_EQ(skipped.instructions, executed.instructions);
  EXPECT_EQ(skipped.now, executed.now);
  EXPECT_EQ(skipped.pc, executed.pc);
  EXPECT_EQ(skipped.flag, executed.flag);
  EXPECT_EQ(skipped.interrupted_pc, executed.interrupted_pc) << "the last tick came at another point of the loop";
  // 21 ticks of 1600 cycles at the 16 MHz HSI: only the handler, a few iterations and the checked pass run in
  // each (found only at the periodic look, the loop would be executed through most ticks).
  EXPECT_GT(skipped.skipped_cycles, skipped.instructions * 3 / 4);
}

}  // namespace
}  // namespace vboard::testing
