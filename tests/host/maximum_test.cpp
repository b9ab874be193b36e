// The maximum search: lowest position of the largest value; NaN never wins over a number.
#include <arm_math.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct MaximumCase {
  const char* name;
  std::vector<float> values;
  float expectedValue;
  uint32_t expectedIndex;
};

class MaximumOf : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(MaximumOf, Block) {
  const MaximumCase& c = GetParam();
  float value = 99.0f;
  uint32_t index = 99;
  arm_max_f32(c.values.data(), static_cast<uint32_t>(c.values.size()), &value, &index);
  EXPECT_EQ(index, c.expectedIndex);
  if (std::isnan(c.expectedValue)) {
    EXPECT_TRUE(std::isnan(value));
    return;
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(c.expectedValue)) << value;
}

INSTANTIATE_TEST_SUITE_P(Cases, MaximumOf,
                         ::testing::Values(MaximumCase{"SingleElement", {4.0f}, 4.0f, 0},
                                           MaximumCase{"LargestInTheMiddle", {1.0f, 3.0f, 2.0f}, 3.0f, 1},
                                           MaximumCase{"LargestLast", {1.0f, 2.0f, 3.0f}, 3.0f, 2},
                                           MaximumCase{"AllNegative", {-3.0f, -1.0f, -2.0f}, -1.0f, 1},
                                           MaximumCase{"TieKeepsTheLowestPosition", {5.0f, 7.0f, 1.0f, 7.0f}, 7.0f, 1},
                                           MaximumCase{"AllEqualGivesPositionZero", {2.0f, 2.0f, 2.0f}, 2.0f, 0},
                                           // -0.0 == +0.0: the later zero is not greater and does not replace.
                                           MaximumCase{"ZerosOfBothSignsTie", {-0.0f, 0.0f}, -0.0f, 0},
                                           MaximumCase{"InfinityTies", {1.0f, kInf, kInf}, kInf, 1},
                                           MaximumCase{"NaNAfterTheMaximumIsSkipped", {1.0f, kNaN, 0.5f}, 1.0f, 0},
                                           MaximumCase{"NaNBeforeTheMaximumIsSkipped", {1.0f, kNaN, 3.0f}, 3.0f, 2},
                                           MaximumCase{
                                               "LeadingNaNDoesNotHideTheMaximum", {kNaN, 2.0f, 5.0f, 5.0f}, 5.0f, 2},
                                           MaximumCase{"LeadingNaNsThenOneNumber", {kNaN, kNaN, -1.0f}, -1.0f, 2},
                                           MaximumCase{"AllNaNGivesNaNAtZero", {kNaN, kNaN}, kNaN, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaximumBlock, EmptyBlockLeavesTheResultsUntouched) {
  const float values[1] = {1.0f};
  float value = 42.0f;
  uint32_t index = 42;
  arm_max_f32(values, 0, &value, &index);
  EXPECT_EQ(value, 42.0f);
  EXPECT_EQ(index, 42u);
}

TEST(MaximumBlock, ReadsOnlyBlockSizeElements) {
  const float values[3] = {1.0f, 2.0f, 100.0f};
  float value = 0.0f;
  uint32_t index = 0;
  arm_max_f32(values, 2, &value, &index);
  EXPECT_EQ(value, 2.0f);
  EXPECT_EQ(index, 1u);
}

}  // namespace
