// How the two 8-bit flags select direction and bin order. The firmware keeps them in 32-bit variables and
// passes the low byte; the narrowing here is the same static_cast to uint8_t.
#include <arm_const_structs.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reference_dft.h"

namespace {

constexpr std::size_t kN = 1024;
// The limit is a fraction of the input norm, not of each bin's own size, so near-empty bins are
// not held to an impossible accuracy.
constexpr double kTolerance = 2e-6;

// The first two fields are the full 32-bit values before narrowing; the two booleans say what the
// transform must do once only their low bytes are left.
struct FlagCase {
  uint32_t direction;
  uint32_t ordering;
  bool inverse;
  bool naturalOrder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlagCase; a failing case then shows its flag values instead of raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "direction " << c.direction << ", ordering " << c.ordering;
}

std::vector<float32_t> randomComplex() {
  std::mt19937 engine(11);
  std::uniform_real_distribution<float32_t> value(-1.0f, 1.0f);
  std::vector<float32_t> x(2 * kN);
  for (float32_t& v : x) {
    v = value(engine);
  }
  return x;
}

class FftFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FftFlags, SelectDirectionAndOrderFromTheLowByte) {
  const FlagCase c = GetParam();
  const std::vector<float32_t> x = randomComplex();
  std::vector<float32_t> y = x;
  // Each cast keeps the value modulo 256, so 256 arrives as 0 and 257 as 1.
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, y.data(), static_cast<uint8_t>(c.direction), static_cast<uint8_t>(c.ordering));

  reference::Spectrum expected = reference::dft(x, c.inverse ? +1 : -1);
  if (c.inverse) {
    for (auto& v : expected) {
      v /= static_cast<double>(kN);
    }
  }
  if (!c.naturalOrder) {
    reference::Spectrum internal(kN);
    for (uint32_t p = 0; p < kN; ++p) {
      // Position p holds the bin whose 10-bit index is p reversed: position 1 holds bin 512,
      // position 3 bin 768.
      internal[p] = expected[reference::bitReverse(p, 10)];
    }
    expected = internal;
  }
  // The inverse output is scaled by 1/N; so is the tolerance's reference, the input norm, via the factor.
  const double scale = c.inverse ? 1.0 / kN : 1.0;
  EXPECT_LT(reference::maxErrorRelativeToInput(y, expected, x), kTolerance * scale);
}

// The flags treat other values differently: only a low byte of 1 selects the inverse, so 2 and 255
// stay forward, while any non-zero ordering byte gives natural order.
INSTANTIATE_TEST_SUITE_P(LowByte, FftFlags,
                         ::testing::Values(FlagCase{0, 1, false, true}, FlagCase{1, 1, true, true},
                                           FlagCase{256, 1, false, true}, FlagCase{257, 1, true, true},
                                           FlagCase{2, 1, false, true}, FlagCase{255, 1, false, true},
                                           FlagCase{0, 0, false, false}, FlagCase{0, 256, false, false},
                                           FlagCase{0, 2, false, true}, FlagCase{0, 255, false, true},
                                           FlagCase{1, 0, true, false}, FlagCase{257, 256, true, false}));

TEST(FftOrdering, InternalOrderIsTheBitReversalOfNaturalOrderBitForBit) {
  const std::vector<float32_t> x = randomComplex();
  std::vector<float32_t> natural = x;
  std::vector<float32_t> internal = x;
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, natural.data(), 0, 1);
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, internal.data(), 0, 0);
  // Compared without a tolerance, because the ordering flag may only move results, not change
  // their rounding.
  for (uint32_t p = 0; p < kN; ++p) {
    const uint32_t bin = reference::bitReverse(p, 10);
    ASSERT_EQ(internal[2 * p], natural[2 * bin]) << "position " << p;
    ASSERT_EQ(internal[2 * p + 1], natural[2 * bin + 1]) << "position " << p;
  }
}

}  // namespace
