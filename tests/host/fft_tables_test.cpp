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
  EXPECT_EQ(arm_cfft_sR_f32_len1024.pTwiddle, twiddleCoefPasses_1024);
  EXPECT_EQ(arm_cfft_sR_f32_len1024.pBitRevTable, armBitRevIndexTable1024);
  EXPECT_EQ(arm_cfft_sR_f32_len1024.bitRevLength, 272);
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

// Three radix-8 passes on blocks of 1024, 128 and 16 samples; offset k of a block of length L uses the angles
// q * 2pi k / L for q = 1..7, that is entry q k (1024 / L) of the unit-circle table.
TEST(PassTwiddleTable, HoldsTheSevenTwiddlesOfEveryNonZeroOffsetInPassOrder) {
  uint32_t entry = 0;
  for (const uint32_t blockLength : {1024u, 128u, 16u}) {
    for (uint32_t k = 1; k < blockLength / 8; ++k) {
      for (uint32_t q = 1; q < 8; ++q) {
        const uint32_t i = q * k * (kN / blockLength);
        ASSERT_LT(2 * entry + 1, TWIDDLECOEF_PASSES_1024_LENGTH);
        ASSERT_EQ(twiddleCoefPasses_1024[2 * entry], twiddleCoef_1024[2 * i])
            << "L " << blockLength << " k " << k << " q " << q;
        ASSERT_EQ(twiddleCoefPasses_1024[2 * entry + 1], twiddleCoef_1024[2 * i + 1])
            << "L " << blockLength << " k " << k << " q " << q;
        ++entry;
      }
    }
  }
  EXPECT_EQ(2 * entry, TWIDDLECOEF_PASSES_1024_LENGTH);
}

// Entries (16 L, 16 R): every block L < 256 once, in increasing order, with its partner R = bitreverse8(L);
// the palindromes stand alone (L = R) and count once.
TEST(ReorderingTable, PairsEveryBlockOfTheFirstQuarterWithItsBitReversalOnce) {
  std::vector<int> seen(kN / 4, 0);
  int previous = -1;
  for (uint32_t i = 0; i + 1 < ARMBITREVINDEXTABLE_1024_TABLE_LENGTH; i += 2) {
    const uint32_t a = armBitRevIndexTable1024[i];
    const uint32_t b = armBitRevIndexTable1024[i + 1];
    ASSERT_EQ(a % 16, 0u) << "group " << i / 2;
    ASSERT_EQ(b % 16, 0u) << "group " << i / 2;
    const uint32_t l = a / 16;
    const uint32_t r = b / 16;
    ASSERT_LT(r, kN / 4) << "group " << i / 2;
    ASSERT_LE(l, r) << "group " << i / 2;
    ASSERT_EQ(r, reference::bitReverse(l, 8)) << "group " << i / 2;
    ASSERT_GT(static_cast<int>(l), previous) << "group " << i / 2;
    previous = static_cast<int>(l);
    ++seen[l];
    if (r != l) {
      ++seen[r];
    }
  }
  for (uint32_t l = 0; l < kN / 4; ++l) {
    EXPECT_EQ(seen[l], 1) << "block " << l;
  }
}

}  // namespace
