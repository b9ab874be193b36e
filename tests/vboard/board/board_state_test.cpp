#include "board/board_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

struct RegisterCase {
  const char* name;
  uint32_t xpsr;     // IPSR 0: thread mode
  uint32_t control;  // SPSEL and FPCA as the mode allows
};

class CoreRegisters : public ThumbFixture, public ::testing::WithParamInterface<RegisterCase> {};

// Every register of the core comes back on a fresh board, each stack pointer in its place whatever CONTROL and
// the mode select, the masks and the FP registers included.
TEST_P(CoreRegisters, ComeBackOnAFreshBoard) {
  const RegisterCase& param = GetParam();
  Engine& engine = board.engine();
  engine.set_reg(UC_ARM_REG_XPSR, param.xpsr);
  engine.set_reg(UC_ARM_REG_CONTROL, param.control);
  engine.set_reg(UC_ARM_REG_MSP, 0x2003FF00);
  engine.set_reg(UC_ARM_REG_PSP, 0x2002FF00);
  for (int i = 0; i <= 12; ++i) {
    engine.set_reg(UC_ARM_REG_R0 + i, 0x1000U * static_cast<uint32_t>(i) + 7);
  }
  engine.set_reg(UC_ARM_REG_LR, 0xFFFFFFFD);
  engine.set_reg(UC_ARM_REG_PRIMASK, 1);
  engine.set_reg(UC_ARM_REG_BASEPRI, 0x40);
  engine.set_reg(UC_ARM_REG_FAULTMASK, 1);
  for (int i = 0; i < 32; ++i) {
    engine.set_reg(UC_ARM_REG_S0 + i, float_bits(1.5F * static_cast<float>(i)));
  }
  engine.set_reg(UC_ARM_REG_FPSCR, 0x03C00000);
  const std::vector<int> ids = [] {
    std::vector<int> all{UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL,   UC_ARM_REG_MSP,  UC_ARM_REG_PSP,
                         UC_ARM_REG_SP,      UC_ARM_REG_LR,        UC_ARM_REG_PC,   UC_ARM_REG_PRIMASK,
                         UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR};
    for (int i = 0; i <= 12; ++i) {
      all.push_back(UC_ARM_REG_R0 + i);
    }
    for (int i = 0; i < 32; ++i) {
      all.push_back(UC_ARM_REG_S0 + i);
    }
    return all;
  }();
  std::vector<uint32_t> before;
  for (const int id : ids) {
    before.push_back(engine.reg(id));
  }

  const BoardState state = board.snapshot();
  Machine fresh;
  fresh.restore(state);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(fresh.engine().reg(ids[i]), before[i]) << "register " << ids[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreRegisters,
                         ::testing::Values(RegisterCase{"ThreadOnProcessStack", 0x21000000, 0x6},
                                           RegisterCase{"ThreadOnMainStack", 0x81000000, 0x0},
                                           RegisterCase{"HandlerWithProcessStackSaved", 0x6100000F, 0x0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A board that ran on is put back where the state was taken: the same code runs to the same registers, time
// and instruction count as it did the first time.
TEST_F(ThumbFixture, RunningOnFromARestoredStateRepeatsTheRun) {
  // adds r4, #1; b back: a loop that makes progress, interrupted by the SysTick-like event below
  code(thread, {thumb::adds_r4(1), 0xE7FD});
  code(handler(exception_number::first_irq), {thumb::movs_r4(0), thumb::bx_lr});
  pend_irq(0);
  ASSERT_EQ(run(1000).kind, StopKind::instruction_budget);
  const BoardState state = board.snapshot();
  ASSERT_EQ(run(5000).kind, StopKind::instruction_budget);
  const uint32_t r4 = reg(UC_ARM_REG_R4);
  const uint64_t instructions = board.instructions();
  const Picoseconds now = board.now();

  board.restore(state);
  ASSERT_EQ(run(5000).kind, StopKind::instruction_budget);
  EXPECT_EQ(reg(UC_ARM_REG_R4), r4);
  EXPECT_EQ(board.instructions(), instructions);
  EXPECT_EQ(board.now(), now);
}

// What the core stored into ITCM RAM (str r0, [r1] at its last word) comes back, on this board and on a fresh
// one from the state's file, after the RAM was changed.
TEST_F(ThumbFixture, ItcmRamComesBackFromAState) {
  code(thread, {thumb::str_r0_r1, thumb::branch_to_self});
  board.engine().set_reg(UC_ARM_REG_R0, 0x600DC0DE);
  board.engine().set_reg(UC_ARM_REG_R1, 0x00003FFC);
  ASSERT_EQ(run(100).kind, StopKind::spin);
  ASSERT_EQ(word(0x00003FFC), 0x600DC0DEU);
  const BoardState state = board.snapshot();
  board.engine().write_u32(0x00003FFC, 0);
  board.engine().write_u32(0x00000000, 0xFFFFFFFF);

  board.restore(state);
  EXPECT_EQ(word(0x00003FFC), 0x600DC0DEU);
  EXPECT_EQ(word(0x00000000), 0U);
  Machine fresh;
  fresh.restore(decode_board_state(encode_board_state(state), "state.bin"));
  EXPECT_EQ(fresh.engine().read_u32(0x00003FFC), 0x600DC0DEU);
}

TEST_F(ThumbFixture, StateOfAnotherImageIsRefusedNamingBoth) {
  BoardState state = board.snapshot();
  state.image = "other.elf";
  state.image_id = 0x1234;
  try {
    board.restore(state);
    FAIL() << "restored a state of another image";
  } catch (const BadState& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("other.elf (identity 0000000000001234)"), std::string::npos) << message;
    EXPECT_NE(message.find("not for an image (identity 0000000000000000)"), std::string::npos) << message;
  }
}

TEST_F(ThumbFixture, AnActionEventThatCannotBeRebuiltRefusesTheSnapshot) {
  board.events().schedule(1000, "test action", [] {});
  EXPECT_THROW((void)board.snapshot(), BoardError);
}

// A pause is no event of the run: a tick that falls due while the thread runs a loop with an IT block is taken
// at the same instruction whether the run stopped on the way (at an address, at a time, at a count) or not.
struct PauseCase {
  const char* name;
  RunLimits first;  // the run up to the pause, RunLimits{} for a breakpoint inside the loop's first block
};

void PrintTo(const PauseCase& pause, std::ostream* out) {
  *out << pause.name;
}

class TickedLoop : public ThumbFixture {
 public:
  void TestBody() override {}

  static constexpr uint32_t label = thread + 10;
  static constexpr uint32_t pause_at = thread + 2;  // inside the loop's first block, just before the IT block
  static constexpr Picoseconds tick = 7'770'000;  // not a multiple of the loop's length in cycles
  static constexpr Picoseconds end = 200 * tick + 1'234'567;

  TickedLoop() {
    // adds r4, #1; cmp r4, r4; it eq; addeq r5, #1; b label | label: adds r6, #1; b thread
    code(thread, {0x3401, 0x42A4, 0xBF08, 0x3501, 0xE7FF, 0x3601, 0xE7F8});
    // The handler sums the interrupted PCs into r7, which the thread leaves alone: ldr r2, [sp, #24];
    // adds r7, r7, r2; bx lr
    code(handler(exception_number::first_irq), {0x9A06, 0x18BF, thumb::bx_lr});
    board.exceptions().set_enabled(exception_number::first_irq, true);
    schedule_tick(tick);
  }

  void schedule_tick(Picoseconds when) {
    board.events().schedule(when, "tick", [this, when] {
      board.exceptions().set_pending(exception_number::first_irq, true);
      schedule_tick(when + tick);
    });
  }

  using ThumbFixture::board;
  using ThumbFixture::reg;

  std::vector<uint64_t> ending() {
    std::vector<uint64_t> all{board.instructions(), static_cast<uint64_t>(board.now()), board.pc()};
    for (const int id : {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_SP}) {
      all.push_back(reg(id));
    }
    return all;
  }
};

class PausedTickedLoop : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PausedTickedLoop, EndsAsTheRunThatNeverPaused) {
  TickedLoop straight;
  ASSERT_EQ(straight.board.run(RunLimits{.until_time = TickedLoop::end}).kind, StopKind::time_limit);
  ASSERT_NE(straight.reg(UC_ARM_REG_R7), 0U) << "no tick was taken";

  TickedLoop paused;
  RunLimits first = GetParam().first;
  if (!first.instructions && !first.until_time && !first.pause_at) {
    // Past a few ticks, then at an address inside a block for a while: each stop there splits a tick's slice
    ASSERT_EQ(paused.board.run(RunLimits{.pause_at = 20'000}).kind, StopKind::paused);
    paused.board.add_breakpoint(TickedLoop::pause_at);
    for (int stop = 0; stop < 30; ++stop) {
      ASSERT_EQ(paused.board.run(RunLimits{.until_time = TickedLoop::end}).kind, StopKind::breakpoint);
    }
    paused.board.remove_breakpoint(TickedLoop::pause_at);
  } else {
    ASSERT_NE(paused.board.run(first).kind, StopKind::lockup);
  }
  ASSERT_EQ(paused.board.run(RunLimits{.until_time = TickedLoop::end}).kind, StopKind::time_limit);
  EXPECT_EQ(paused.ending(), straight.ending());
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, PausedTickedLoop,
    ::testing::Values(PauseCase{"AtAnAddress", RunLimits{}},
                      PauseCase{"AtATime", RunLimits{.until_time = 37 * TickedLoop::tick + 4'444'444}},
                      PauseCase{"AfterACount", RunLimits{.instructions = 23'457}},
                      PauseCase{"AtABoundaryPastACount", RunLimits{.pause_at = 23'457}}),
    [](const auto& info) { return std::string(info.param.name); });

// A budget of instructions is spent exactly, the IT instructions counted as the core executes them: a run of n
// instructions from any point of a loop with an IT block ends n instructions on.
TEST_F(ThumbFixture, AnInstructionBudgetCountsITInstructions) {
  // adds r4, #1; cmp r4, r4; it eq; addeq r5, #1; b label | label: adds r6, #1; b thread
  code(thread, {0x3401, 0x42A4, 0xBF08, 0x3501, 0xE7FF, 0x3601, 0xE7F8});
  uint64_t total = 0;
  for (const uint64_t budget : {1, 1, 1, 2, 1, 3, 4, 5, 6, 7, 50, 51}) {
    ASSERT_EQ(run(budget).kind, StopKind::instruction_budget);
    total += budget;
    EXPECT_EQ(board.instructions(), total) << "after a budget of " << budget << ", the core at " << std::hex
                                           << board.pc();
  }
}

// A file that is not exactly what --save-state wrote is refused, naming what is wrong.
struct DamageCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>& file);
  const char* message;
};

void put_u64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  for (unsigned i = 0; i < 8; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Recomputes the checksum, so that only the damage under test is there.
void reseal(std::vector<uint8_t>& file) {
  put_u64(file, file.size() - 8, fnv1a64(std::span<const uint8_t>(file.data(), file.size() - 8)));
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, IsRefused) {
  Machine board;
  std::vector<uint8_t> file = encode_board_state(board.snapshot());
  ASSERT_NO_THROW(decode_board_state(file, "state.bin"));
  GetParam().damage(file);
  try {
    const BoardState state = decode_board_state(file, "state.bin");
    Machine other;
    other.restore(state);
    FAIL() << "a damaged file was taken";
  } catch (const BadState& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(DamageCase{"Empty", [](std::vector<uint8_t>& file) { file.clear(); }, "not a board state file"},
                      DamageCase{"ForeignFile", [](std::vector<uint8_t>& file) { file[0] = 0x7F; },
                                 "not a board state file"},
                      DamageCase{"OtherVersion", [](std::vector<uint8_t>& file) { file[8] = 1; }, "format version 1"},
                      // Version 2 had no ITCM RAM: its files are refused, not read with the RAM left as it is.
                      DamageCase{"VersionWithoutItcmRam", [](std::vector<uint8_t>& file) { file[8] = 2; },
                                 "format version 2, this board reads version 3; save the state again"},
                      DamageCase{"HeaderCutShort", [](std::vector<uint8_t>& file) { file.resize(20); }, "truncated"},
                      DamageCase{"Truncated", [](std::vector<uint8_t>& file) { file.resize(file.size() / 2); },
                                 "damaged or truncated"},
                      DamageCase{"ByteFlipped", [](std::vector<uint8_t>& file) { file[file.size() / 2] ^= 0x10; },
                                 "damaged or truncated"},
                      DamageCase{"TrailingBytes",
                                 [](std::vector<uint8_t>& file) {
                                   file.insert(file.end() - 8, {1, 2, 3});
                                   reseal(file);
                                 },
                                 "3 bytes are left over"},
                      DamageCase{"SectionLengthPastTheEnd",
                                 [](std::vector<uint8_t>& file) {
                                   // The first section's name length, right after the header and the image name ("").
                                   put_u64(file, 32, 1ULL << 40);
                                   reseal(file);
                                 },
                                 "runs past the end"},
                      DamageCase{"SectionMissing",
                                 [](std::vector<uint8_t>& file) {
                                   BoardState state = decode_board_state(file, "state.bin");
                                   state.sections.pop_back();
                                   file = encode_board_state(state);
                                 },
                                 "sections where this board has"},
                      DamageCase{"SectionShortOfItsOwner",
                                 [](std::vector<uint8_t>& file) {
                                   BoardState state = decode_board_state(file, "state.bin");
                                   for (auto& section : state.sections) {
                                     if (section.name == "clock") {
                                       section.bytes.resize(section.bytes.size() - 4);
                                     }
                                   }
                                   file = encode_board_state(state);
                                 },
                                 "clock: ends early"},
                      DamageCase{"ItcmRamCutShort",
                                 [](std::vector<uint8_t>& file) {
                                   BoardState state = decode_board_state(file, "state.bin");
                                   for (auto& section : state.sections) {
                                     if (section.name == "ITCM RAM") {
                                       section.bytes.resize(section.bytes.size() - 4);
                                     }
                                   }
                                   file = encode_board_state(state);
                                 },
                                 "ITCM RAM: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
