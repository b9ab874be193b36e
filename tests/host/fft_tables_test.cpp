// The predefined 1024-point instance and its tables.
#include <arm_common_tables.h>
#include <arm_const_structs.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "reference_dft.h"

namespace {

constexpr uint32_t kN = 1024;

TEST(FftInstance, Len1024UsesTheTablesOfThisLength) {
  EXPECT_EQ(arm_cfft_sR_f32_len1024.fftLen, 1024);
  EXPECT_EQ(arm_cfft_sR_f32_len1024.pTwiddle, twiddleCoef_1024);
  EXPECT_EQ(arm_cfft_sR_f32_len1024.pBitRevTable, armBitRevIndexTable1024);
  EXPECT_EQ(arm_cfft_sR_f32_len1024.bitRevLength, 992);
}

// The points on the axes are exact; a long-double cosl(pi/2) is a tiny non-zero number, so they are
// checked by value instead of by rounding.
TEST(TwiddleTable, AxisPointsAreExact) {
  const float expected[4][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}};
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t i = q * kN / 4;
    EXPECT_EQ(twiddleCoef_1024[2 * i], expected[q][0]) << "i " << i;
    EXPECT_EQ(twiddleCoef_1024[2 * i + 1], expected[q][1]) << "i " << i;
    EXPECT_FALSE(std::signbit(twiddleCoef_1024[2 * i]) && twiddleCoef_1024[2 * i] == 0.0f) << "i " << i;
    EXPECT_FALSE(std::signbit(twiddleCoef_1024[2 * i + 1]) && twiddleCoef_1024[2 * i + 1] == 0.0f) << "i " << i;
  }
}

TEST(TwiddleTable, EveryOtherEntryIsTheNearestFloatOfCosAndSin) {
  for (uint32_t i = 0; i < kN; ++i) {
    if (i % (kN / 4) == 0) {
      continue;
    }
    const long double angle = 2.0L * std::numbers::pi_v<long double> * i / kN;
    EXPECT_EQ(twiddleCoef_1024[2 * i], static_cast<float>(std::cos(angle))) << "cos, i " << i;
    EXPECT_EQ(twiddleCoef_1024[2 * i + 1], static_cast<float>(std::sin(angle))) << "sin, i " << i;
  }
}

TEST(BitReversalTable, ListsEveryNonSymmetricIndexOnceAsAnIncreasingPair) {
  std::vector<int> seen(kN, 0);
  uint32_t previousFirst = 0;
  for (uint32_t i = 0; i < ARMBITREVINDEXTABLE_1024_TABLE_LENGTH; i += 2) {
    const uint32_t a = armBitRevIndexTable1024[i];
    const uint32_t b = armBitRevIndexTable1024[i + 1];
    ASSERT_LT(b, kN);
    ASSERT_LT(a, b) << "pair " << i / 2;
    ASSERT_EQ(b, reference::bitReverse(a, 10)) << "pair " << i / 2;
    if (i > 0) {
      ASSERT_GT(a, previousFirst) << "pair " << i / 2;
    }
    previousFirst = a;
    ++seen[a];
    ++seen[b];
  }
  for (uint32_t i = 0; i < kN; ++i) {
    const bool symmetric = reference::bitReverse(i, 10) == i;
    EXPECT_EQ(seen[i], symmetric ? 0 : 1) << "index " << i;
  }
}

}  // namespace
