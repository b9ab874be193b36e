// The SAI model's clock arithmetic: master clock and frame rate from the SAI kernel clock, MCKDIV and NODIV.

#include "periph/audio/sai.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "standalone_context.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t block_a_cr1 = 0x04;
constexpr uint32_t block_a_frcr = 0x0C;
constexpr uint32_t block_b_cr1 = 0x24;
constexpr uint32_t nodiv = 1U << 19;

struct ClockCase {
  const char* name;
  uint64_t kernel_hz;
  uint32_t cr1;
  uint32_t frame_length;
  const char* clock_key;
  int64_t clock_hz;
  double frame_rate_hz;
};

class SaiClocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SaiClocks, FollowTheKernelClockAndTheDividers) {
  const ClockCase& c = GetParam();
  StandaloneContext board;
  board.context.clocks.tree.kernel_hz["SAI2"] = c.kernel_hz;
  auto sai = make_sai2(board.context);
  sai->write(block_a_frcr, 4, c.frame_length - 1);
  sai->write(block_a_cr1, 4, c.cr1);
  const auto figures = sai->figures();
  const Figure* clock = find_figure(figures, c.clock_key);
  const Figure* frame = find_figure(figures, "a_frame_rate_hz");
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::get<int64_t>(clock->value), c.clock_hz);
  EXPECT_DOUBLE_EQ(std::get<double>(frame->value), c.frame_rate_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaiClocks,
    ::testing::Values(
        // 192 MHz / (2 x 2) = 48 MHz master clock, 256 per frame: 187,500 frames a second.
        ClockCase{"mckdiv_2_divides_by_4", 192'000'000, 2U << 20, 8, "a_master_clock_hz", 48'000'000, 187'500.0},
        ClockCase{"mckdiv_0_divides_by_1", 192'000'000, 0, 8, "a_master_clock_hz", 192'000'000, 750'000.0},
        // Without the divider the divided kernel clock is the bit clock: FRL + 1 bit clocks per frame.
        ClockCase{"nodiv_frame_is_frame_length_bit_clocks", 48'000'000, nodiv | (1U << 20), 64, "a_bit_clock_hz",
                  24'000'000, 375'000.0},
        ClockCase{"master_receiver_also_generates", 96'000'000, 1U | (3U << 20), 8, "a_master_clock_hz", 16'000'000,
                  62'500.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A slave, and a master synchronous with the other block, generate no clocks of their own.
TEST(SaiClocks, SlavesAndSynchronousBlocksReportNoClockOfTheirOwn) {
  StandaloneContext board;
  board.context.clocks.tree.kernel_hz["SAI2"] = 192'000'000;
  auto sai = make_sai2(board.context);
  sai->write(block_a_cr1, 4, 2U << 20 | 1U << 10);  // master transmitter, synchronous with block B
  sai->write(block_b_cr1, 4, 3U);                   // slave receiver
  const auto figures = sai->figures();
  EXPECT_EQ(find_figure(figures, "a_master_clock_hz"), nullptr);
  EXPECT_EQ(find_figure(figures, "b_master_clock_hz"), nullptr);
  EXPECT_EQ(std::get<std::string>(find_figure(figures, "b_mode")->value), "slave receiver");
}

}  // namespace
}  // namespace vboard::testing
