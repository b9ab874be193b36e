// The maximum search: lowest position of the largest value; NaN never wins over a number.
#include <arm_math.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// NaN and infinity come from numeric_limits because neither has a plain float literal; the
// expected values and the filler below share them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One input block and the pair the search must return for it. A NaN in expectedValue stands for a
// result of any NaN, not for one bit pattern.
struct MaximumCase {
  const char* name;
  std::vector<float> values;
  float expectedValue;
  uint32_t expectedIndex;
};

class MaximumOf : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(MaximumOf, Block) {
  const MaximumCase& c = GetParam();
  // Both results start at 99, which no case expects, so a call that writes nothing fails instead
  // of passing on leftovers.
  float value = 99.0f;
  uint32_t index = 99;
  arm_max_f32(c.values.data(), static_cast<uint32_t>(c.values.size()), &value, &index);
  EXPECT_EQ(index, c.expectedIndex);
  // NaN compares unequal even to itself, and which NaN comes back is left open, so this branch
  // asks only for NaN-ness and returns before the bit comparison.
  if (std::isnan(c.expectedValue)) {
    EXPECT_TRUE(std::isnan(value));
    return;
  }
  // Bits are compared because -0.0f == 0.0f holds: a float comparison would let
  // ZerosOfBothSignsTie pass with the wrong zero.
  EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(c.expectedValue)) << value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaximumOf,
    ::testing::Values(
        MaximumCase{"SingleElement", {4.0f}, 4.0f, 0}, MaximumCase{"LargestInTheMiddle", {1.0f, 3.0f, 2.0f}, 3.0f, 1},
        MaximumCase{"LargestLast", {1.0f, 2.0f, 3.0f}, 3.0f, 2},
        MaximumCase{"AllNegative", {-3.0f, -1.0f, -2.0f}, -1.0f, 1},
        MaximumCase{"TieKeepsTheLowestPosition", {5.0f, 7.0f, 1.0f, 7.0f}, 7.0f, 1},
        MaximumCase{"AllEqualGivesPositionZero", {2.0f, 2.0f, 2.0f}, 2.0f, 0},
        // -0.0 == +0.0: the later zero is not greater and does not replace.
        MaximumCase{"ZerosOfBothSignsTie", {-0.0f, 0.0f}, -0.0f, 0},
        MaximumCase{"InfinityTies", {1.0f, kInf, kInf}, kInf, 1},
        MaximumCase{"NaNAfterTheMaximumIsSkipped", {1.0f, kNaN, 0.5f}, 1.0f, 0},
        MaximumCase{"NaNBeforeTheMaximumIsSkipped", {1.0f, kNaN, 3.0f}, 3.0f, 2},
        MaximumCase{"LeadingNaNDoesNotHideTheMaximum", {kNaN, 2.0f, 5.0f, 5.0f}, 5.0f, 2},
        MaximumCase{"LeadingNaNsThenOneNumber", {kNaN, kNaN, -1.0f}, -1.0f, 2},
        MaximumCase{"AllNaNGivesNaNAtZero", {kNaN, kNaN}, kNaN, 0},
        // Blocks long enough for the search's blocks of eight, ties in
        // different lanes of them.
        MaximumCase{"ZerosTieAcrossLanes", {-1.0f, -1.0f, -0.0f, -1.0f, -1.0f, -1.0f, -1.0f, 0.0f, 0.0f}, -0.0f, 2},
        MaximumCase{"PositiveZeroFirstTiesWithALaterNegativeZero",
                    {-1.0f, 0.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -0.0f},
                    0.0f,
                    1},
        MaximumCase{"AllNaNInALongBlock", std::vector<float>(17, kNaN), kNaN, 0},
        MaximumCase{
            "NegativeInfinityAmongNaNs", {kNaN, kNaN, kNaN, kNaN, kNaN, -kInf, kNaN, kNaN, kNaN, kNaN}, -kInf, 5},
        MaximumCase{"LargestInTheTailAfterTheBlocksOfEight",
                    {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 1.0f, 9.0f},
                    9.0f,
                    9}),
    [](const auto& info) { return std::string(info.param.name); });

// Every position of the largest value, alone and tied with each later position, with NaN everywhere else
// or with smaller numbers, at lengths around the blocks of eight the search works in.
TEST(MaximumBlock, FindsTheFirstOfTheLargestAtEveryPositionAndLength) {
  // The lengths are 8 to 31: 8, 16 and 24 leave no tail after the blocks of eight, 9 and 17 leave
  // one element, and 15 and 31 leave seven.
  for (const uint32_t n : {8u, 9u, 15u, 16u, 17u, 24u, 31u}) {
    for (const bool nanFiller : {false, true}) {
      for (uint32_t first = 0; first < n; ++first) {
        // Starting at first includes second == first, the case of a single largest value. For n =
        // 8 this gives 36 pairs.
        for (uint32_t second = first; second < n; ++second) {
          std::vector<float> values(n);
          for (uint32_t i = 0; i < n; ++i) {
            // The number filler runs -1, -2, -3, -4, -5 and repeats, so it keeps changing but
            // stays below 10.
            values[i] = nanFiller ? kNaN : -static_cast<float>(i % 5) - 1.0f;
          }
          values[first] = 10.0f;
          values[second] = 10.0f;
          float value = 0.0f;
          uint32_t index = 99;
          arm_max_f32(values.data(), n, &value, &index);
          // ASSERT leaves the test at the first bad combination; the message names it, as the
          // loops have no case names.
          ASSERT_EQ(index, first) << "n " << n << ", largest at " << first << " and " << second;
          ASSERT_EQ(value, 10.0f) << "n " << n << ", largest at " << first << " and " << second;
        }
      }
    }
  }
}

TEST(MaximumBlock, EmptyBlockLeavesTheResultsUntouched) {
  // A C++ array cannot have zero elements, so it holds one, whose value differs from the 42 in the
  // results.
  const float values[1] = {1.0f};
  float value = 42.0f;
  uint32_t index = 42;
  arm_max_f32(values, 0, &value, &index);
  EXPECT_EQ(value, 42.0f);
  EXPECT_EQ(index, 42u);
}

TEST(MaximumBlock, ReadsOnlyBlockSizeElements) {
  // The 100 lies just past the block size of 2; reading one element too many would return 100 at
  // index 2.
  const float values[3] = {1.0f, 2.0f, 100.0f};
  float value = 0.0f;
  uint32_t index = 0;
  arm_max_f32(values, 2, &value, &index);
  EXPECT_EQ(value, 2.0f);
  EXPECT_EQ(index, 1u);
}

}  // namespace
