// The transform at every length it supports, with instances built from the kit's table builder, and the
// lengths it refuses.
#include <arm_math.h>
#include <dsp_tables.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference_dft.h"

namespace {

constexpr double kTolerance = 2e-6;

// Seeding with n gives each length its own signal, the same on every run.
std::vector<float32_t> randomComplex(uint32_t n) {
  std::mt19937 engine(n);
  std::uniform_real_distribution<float32_t> value(-1.0f, 1.0f);
  std::vector<float32_t> x(2 * n);
  for (float32_t& v : x) {
    v = value(engine);
  }
  return x;
}

// Counts up to the first power of two not below n, which is the exact logarithm for the lengths
// tested: 16 gives 4.
uint32_t log2Of(uint32_t n) {
  uint32_t bits = 0;
  while ((1u << bits) < n) {
    ++bits;
  }
  return bits;
}

// The instance holds plain pointers into the two vectors, so it is valid only while this object
// lives and the vectors keep their storage. A copied Tables would still point into the original.
struct Tables {
  std::vector<float> twiddles;
  std::vector<uint16_t> groups;
  arm_cfft_instance_f32 instance;

  explicit Tables(uint32_t n) {
    std::string error;
    const std::vector<float> circle = dsp_tables::unitCircle(n, error);
    EXPECT_FALSE(circle.empty()) << error;
    twiddles = dsp_tables::passTwiddles(n, circle);
    groups = dsp_tables::reorderGroups(n);
    // Filled in last, once both vectors have their final contents and addresses.
    instance = {static_cast<uint16_t>(n), twiddles.data(), groups.data(), static_cast<uint16_t>(groups.size())};
  }
};

// Radix-8 passes only (16, 128, 1024), one radix-4 pass (64, 512, 4096), two (32, 256, 2048).
class FftLength : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FftLength, ForwardInBothOrdersMatchesTheDft) {
  const uint32_t n = GetParam();
  const Tables tables(n);
  const std::vector<float32_t> x = randomComplex(n);
  const reference::Spectrum expected = reference::dft(x, -1);

  std::vector<float32_t> natural = x;
  arm_cfft_f32(&tables.instance, natural.data(), 0, 1);
  EXPECT_LT(reference::maxErrorRelativeToInput(natural, expected, x), kTolerance);

  std::vector<float32_t> internal = x;
  arm_cfft_f32(&tables.instance, internal.data(), 0, 0);
  reference::Spectrum reordered(n);
  for (uint32_t p = 0; p < n; ++p) {
    // The reversal width follows the length: with n = 16 it is 4 bits, so position 1 holds bin 8.
    reordered[p] = expected[reference::bitReverse(p, log2Of(n))];
  }
  EXPECT_LT(reference::maxErrorRelativeToInput(internal, reordered, x), kTolerance);
}

TEST_P(FftLength, InverseMatchesTheScaledDft) {
  const uint32_t n = GetParam();
  const Tables tables(n);
  const std::vector<float32_t> x = randomComplex(n);
  reference::Spectrum expected = reference::dft(x, +1);
  for (auto& v : expected) {
    v /= static_cast<double>(n);
  }
  std::vector<float32_t> y = x;
  arm_cfft_f32(&tables.instance, y.data(), 1, 1);
  // The inverse output is divided by n, so the allowed error shrinks with it; at 1024 it is about
  // 2e-9 of the input norm.
  EXPECT_LT(reference::maxErrorRelativeToInput(y, expected, x), kTolerance / n);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftLength,
                         ::testing::Values(16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

// Lengths outside 16..4096 or not a power of two: the block is left as it is.
class UnsupportedLength : public ::testing::TestWithParam<uint16_t> {};

TEST_P(UnsupportedLength, LeavesTheBlockUntouched) {
  const uint16_t n = GetParam();
  // The tables are valid ones for 1024 points and only fftLen is changed, so a refusal can come
  // from nothing but the length.
  const Tables tables(1024);
  arm_cfft_instance_f32 instance = tables.instance;
  instance.fftLen = n;
  // Length 0 still gets one complex sample, otherwise the comparison would be between two empty
  // vectors and could not fail.
  const std::vector<float32_t> x = randomComplex(n == 0 ? 1 : n);
  std::vector<float32_t> y = x;
  arm_cfft_f32(&instance, y.data(), 0, 1);
  EXPECT_EQ(y, x);
}

// 2, 4 and 8 are powers of two below the range and 8192 is one above it; 1000 and 1536 lie inside
// it but are not powers of two.
INSTANTIATE_TEST_SUITE_P(Lengths, UnsupportedLength, ::testing::Values(0, 2, 4, 8, 1000, 1536, 8192),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

}  // namespace
