#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

// A function of a known length: movs r4, #0; then 200 rounds of adds r4, #1; cmp r4, #200; it ne;
// movne r0, r1; bne; then bx lr, 1 + 5 * 200 + 1 = 1002 instructions. It returns to a b . in the thread.
// Interrupts taken while it runs (a handler of three instructions) must change nothing in its count. The IT
// instruction counts as one, as on the core; the engine's own instruction budget leaves it out.
constexpr uint32_t function_instructions = 1002;
// 16 MHz HSI at reset: one instruction is 62.5 ns.
constexpr Picoseconds cycle = 62'500;

class ProfiledLoop : public ThumbFixture {
 public:
  void TestBody() override {}

  uint64_t profile_with_interrupts_at(const std::vector<uint64_t>& cycles) {
    const uint32_t function = thread + 0x100;
    code(thread, {thumb::branch_to_self});
    code(function, {thumb::movs_r4(0), thumb::adds_r4(1), 0x2CC8 /* cmp r4, #200 */, 0xBF18 /* it ne */,
                    0x4608 /* movne r0, r1 */, 0xD1FA /* bne back */, thumb::bx_lr});
    // movs r0, #1; movs r0, #2; bx lr
    code(handler(exception_number::first_irq), {0x2001, 0x2002, thumb::bx_lr});
    board.exceptions().set_enabled(exception_number::first_irq, true);
    for (const uint64_t at : cycles) {
      board.events().schedule(at * cycle, "interrupt",
                              [this] { board.exceptions().set_pending(exception_number::first_irq, true); });
    }
    board.profiler().watch("function", function);
    board.engine().set_reg(UC_ARM_REG_LR, thread | 1U);
    board.engine().set_reg(UC_ARM_REG_PC, function | 1U);
    for (int stops = 0; stops < 100; ++stops) {
      const StopInfo stop = board.run(RunLimits{.instructions = 100'000});
      if (stop.kind == StopKind::spin && stop.spin == SpinKind::self_branch) {
        break;
      }
    }
    EXPECT_EQ(board.pc(), thread) << "the function did not return";
    return board.profiler().totals(board.thread_instructions()).at("function");
  }
};

struct InterruptCase {
  std::string name;
  std::vector<uint64_t> cycles;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class ProfileAcrossInterrupts : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ProfileAcrossInterrupts, CountsTheFunctionExactly) {
  EXPECT_EQ(ProfiledLoop{}.profile_with_interrupts_at(GetParam().cycles), function_instructions);
}

std::vector<InterruptCase> interruptCases() {
  std::vector<InterruptCase> cases{{"NoInterrupt", {}}};
  // Every point of two rounds of the loop, the first instruction and the last.
  for (uint64_t at = 1; at <= 12; ++at) {
    cases.push_back({"OneAtCycle" + std::to_string(at), {at}});
  }
  cases.push_back({"OneAtTheLastInstruction", {function_instructions - 1}});
  std::vector<uint64_t> many;
  for (uint64_t at = 5; at < 1100; at += 37) {
    many.push_back(at);
  }
  cases.push_back({"ManyThroughoutTheLoop", many});
  cases.push_back({"TwoAtTheSameCycle", {100, 100}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileAcrossInterrupts, ::testing::ValuesIn(interruptCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::testing
