// The magnitude step: separately rounded products and sum, then a correctly rounded square root.
#include <arm_math.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float magnitudeOf(float re, float im) {
  const float in[2] = {re, im};
  float out = 1234.0f;
  arm_cmplx_mag_f32(in, &out, 1);
  return out;
}

struct MagnitudeCase {
  const char* name;
  float re;
  float im;
  float expected;
};

class MagnitudeOf : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(MagnitudeOf, Element) {
  const MagnitudeCase c = GetParam();
  const float got = magnitudeOf(c.re, c.im);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
    return;
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected)) << got;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MagnitudeOf,
    ::testing::Values(MagnitudeCase{"PythagoreanTriple", 3.0f, -4.0f, 5.0f},
                      // The sum of two squares is never negative: -0.0 parts give +0.0, the reachable "not above 0".
                      MagnitudeCase{"NegativeZeroPartsGivePositiveZero", -0.0f, -0.0f, 0.0f},
                      MagnitudeCase{"MixedZeroSigns", -0.0f, 0.0f, 0.0f},
                      MagnitudeCase{"InfiniteReal", -kInf, 1.0f, kInf},
                      MagnitudeCase{"InfiniteImaginary", 0.0f, kInf, kInf}, MagnitudeCase{"NaNReal", kNaN, 0.0f, kNaN},
                      // inf + NaN is NaN: the plain formula, not hypot's inf.
                      MagnitudeCase{"InfiniteAndNaN", kInf, kNaN, kNaN},
                      MagnitudeCase{"SquareOverflowsToInfinity", 2e19f, 2e19f, kInf},
                      MagnitudeCase{"SquareUnderflowsToZero", 1e-23f, -1e-23f, 0.0f},
                      // 0x1.e0cdf2p+0, 0x1.aba7bap+0: fusing either product into the sum rounds the sum differently
                      // and moves the root by one unit in the last place (checked below).
                      MagnitudeCase{"NotFused", 0x1.e0cdf2p+0f, 0x1.aba7bap+0f, 0x1.41bcfap+1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MagnitudeRounding, TheNotFusedCaseReallyDiffersWhenFused) {
  const float re = 0x1.e0cdf2p+0f;
  const float im = 0x1.aba7bap+0f;
  const float fusedRe = static_cast<float>(std::sqrt(static_cast<double>(std::fma(re, re, im * im))));
  const float fusedIm = static_cast<float>(std::sqrt(static_cast<double>(std::fma(im, im, re * re))));
  EXPECT_NE(fusedRe, 0x1.41bcfap+1f);
  EXPECT_NE(fusedIm, 0x1.41bcfap+1f);
}

// Reference: the same separately rounded products and sum (this file is built without contraction), and
// the square root in double, which rounded to float is the correctly rounded single-precision root.
TEST(MagnitudeRounding, MatchesCorrectlyRoundedRootOfSeparatelyRoundedSum) {
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  constexpr uint32_t kCount = 4096;
  std::vector<float> in(2 * kCount);
  for (float& v : in) {
    v = value(engine);
  }
  std::vector<float> out(kCount);
  arm_cmplx_mag_f32(in.data(), out.data(), kCount);
  for (uint32_t k = 0; k < kCount; ++k) {
    const float re2 = in[2 * k] * in[2 * k];
    const float im2 = in[2 * k + 1] * in[2 * k + 1];
    const float sum = re2 + im2;
    ASSERT_EQ(out[k], static_cast<float>(std::sqrt(static_cast<double>(sum)))) << "element " << k;
  }
}

// Counts around the rounds of four samples: each element as the one-element result, nothing written beyond.
TEST(MagnitudeBlock, EveryCountGivesTheElementResultsAndWritesNoFurther) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (uint32_t count = 1; count <= 13; ++count) {
    std::vector<float> in(2 * count);
    for (float& v : in) {
      v = value(engine);
    }
    std::vector<float> out(count + 1, -1.0f);
    arm_cmplx_mag_f32(in.data(), out.data(), count);
    for (uint32_t k = 0; k < count; ++k) {
      ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(magnitudeOf(in[2 * k], in[2 * k + 1])))
          << "count " << count << ", element " << k;
    }
    EXPECT_EQ(out[count], -1.0f) << "count " << count;
  }
}

TEST(MagnitudeBlock, WritesExactlyNumSamplesElements) {
  const float in[6] = {3.0f, 4.0f, 6.0f, 8.0f, 5.0f, 12.0f};
  float out[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  arm_cmplx_mag_f32(in, out, 2);
  EXPECT_EQ(out[0], 5.0f);
  EXPECT_EQ(out[1], 10.0f);
  EXPECT_EQ(out[2], -1.0f);
  arm_cmplx_mag_f32(in, out + 3, 0);
  EXPECT_EQ(out[3], -1.0f);
}

}  // namespace
