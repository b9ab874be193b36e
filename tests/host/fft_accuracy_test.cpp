// The transform against a double-precision DFT, on signals that exercise different parts of it.
#include <arm_common_tables.h>
#include <arm_const_structs.h>
#include <data.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "reference_dft.h"

namespace {

constexpr std::size_t kN = 1024;
// A correct single-precision transform stays around 1e-7 of the input norm per bin (a few rounding stages);
// a wrong twiddle or a wrong reordering is off by a sizeable fraction of it.
constexpr double kTolerance = 2e-6;

using Signal = std::vector<float32_t>;

Signal impulseAt(std::size_t position) {
  Signal x(2 * kN, 0.0f);
  x[2 * position] = 1.0f;
  return x;
}

Signal constant() {
  Signal x(2 * kN);
  for (std::size_t n = 0; n < kN; ++n) {
    x[2 * n] = 0.75f;
    x[2 * n + 1] = -0.25f;
  }
  return x;
}

// e^(j2pi 37 n/N): all energy in bin 37.
Signal complexToneOnBin37() {
  Signal x(2 * kN);
  for (std::size_t n = 0; n < kN; ++n) {
    const double angle = 2.0 * std::numbers::pi * 37.0 * static_cast<double>(n) / kN;
    x[2 * n] = static_cast<float32_t>(std::cos(angle));
    x[2 * n + 1] = static_cast<float32_t>(std::sin(angle));
  }
  return x;
}

Signal randomComplex() {
  std::mt19937 engine(7);
  std::uniform_real_distribution<float32_t> value(-1.0f, 1.0f);
  Signal x(2 * kN);
  for (float32_t& v : x) {
    v = value(engine);
  }
  return x;
}

Signal storedSignal() {
  return Signal(testInput_f32_10khz, testInput_f32_10khz + 2 * kN);
}

struct SignalCase {
  std::string name;
  std::function<Signal()> make;
};

std::vector<SignalCase> signalCases() {
  return {{"ImpulseAtZero", [] { return impulseAt(0); }},
          {"ImpulseAtFive", [] { return impulseAt(5); }},
          {"Constant", constant},
          {"ComplexToneOnBin37", complexToneOnBin37},
          {"RandomComplex", randomComplex},
          {"StoredSignal", storedSignal}};
}

Signal forward(Signal x, const arm_cfft_instance_f32& instance = arm_cfft_sR_f32_len1024) {
  arm_cfft_f32(&instance, x.data(), 0, 1);
  return x;
}

class FftOnSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FftOnSignal, ForwardMatchesDoublePrecisionDft) {
  const Signal x = GetParam().make();
  const reference::Spectrum expected = reference::dft(x, -1);
  EXPECT_LT(reference::maxErrorRelativeToInput(forward(x), expected, x), kTolerance);
}

TEST_P(FftOnSignal, InverseAfterForwardGivesBackTheInput) {
  const Signal x = GetParam().make();
  Signal y = forward(x);
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, y.data(), 1, 1);
  // The input itself is the expected "spectrum" here: compare sample by sample.
  reference::Spectrum expected(kN);
  for (std::size_t n = 0; n < kN; ++n) {
    expected[n] = {x[2 * n], x[2 * n + 1]};
  }
  EXPECT_LT(reference::maxErrorRelativeToInput(y, expected, x), kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Signals, FftOnSignal, ::testing::ValuesIn(signalCases()),
                         [](const auto& info) { return info.param.name; });

// The stored signal's spectrum is no less accurate than the radix-2 transform's was: largest error 7.64e-8
// of the peak magnitude, RMS error 1.17e-7 of the RMS magnitude.
TEST(FftAccuracy, StoredSignalIsNoLessAccurateThanTheRadix2Transform) {
  const Signal x = storedSignal();
  const reference::Spectrum expected = reference::dft(x, -1);
  const Signal y = forward(x);
  double peak = 0.0;
  double worst = 0.0;
  double errorEnergy = 0.0;
  double energy = 0.0;
  for (std::size_t k = 0; k < kN; ++k) {
    const double error = std::abs(std::complex<double>(y[2 * k], y[2 * k + 1]) - expected[k]);
    peak = std::max(peak, std::abs(expected[k]));
    worst = std::max(worst, error);
    errorEnergy += error * error;
    energy += std::norm(expected[k]);
  }
  EXPECT_LT(worst / peak, 7.64e-8);
  EXPECT_LT(std::sqrt(errorEnergy / energy), 1.17e-7);
}

TEST(FftExactness, ImpulseAtZeroGivesExactlyOneInEveryBin) {
  const Signal y = forward(impulseAt(0));
  for (std::size_t k = 0; k < kN; ++k) {
    ASSERT_EQ(y[2 * k], 1.0f) << "bin " << k;
    ASSERT_EQ(y[2 * k + 1], 0.0f) << "bin " << k;
  }
}

TEST(FftExactness, ConstantGivesOnlyTheDcBin) {
  const Signal y = forward(constant());
  EXPECT_EQ(y[0], 0.75f * kN);
  EXPECT_EQ(y[1], -0.25f * kN);
  for (std::size_t k = 1; k < kN; ++k) {
    ASSERT_EQ(y[2 * k], 0.0f) << "bin " << k;
    ASSERT_EQ(y[2 * k + 1], 0.0f) << "bin " << k;
  }
}

// The tolerance above must separate a correct transform from the faults it is there to catch.
class FaultyInstance : public ::testing::Test {
 protected:
  std::vector<float32_t> twiddles{twiddleCoefPasses_1024, twiddleCoefPasses_1024 + TWIDDLECOEF_PASSES_1024_LENGTH};
  std::vector<uint16_t> groups{armBitRevIndexTable1024,
                               armBitRevIndexTable1024 + ARMBITREVINDEXTABLE_1024_TABLE_LENGTH};
  arm_cfft_instance_f32 instance = arm_cfft_sR_f32_len1024;
  Signal x = randomComplex();

  double error() { return reference::maxErrorRelativeToInput(forward(x, instance), reference::dft(x, -1), x); }
};

TEST_F(FaultyInstance, ConjugatedTwiddlesFailTheTolerance) {
  for (std::size_t i = 0; i < twiddles.size() / 2; ++i) {
    twiddles[2 * i + 1] = -twiddles[2 * i + 1];
  }
  instance.pTwiddle = twiddles.data();
  EXPECT_GT(error(), 100 * kTolerance);
}

TEST_F(FaultyInstance, OneWrongTwiddleFailsTheTolerance) {
  twiddles[2 * 100] = twiddles[2 * 101];
  twiddles[2 * 100 + 1] = twiddles[2 * 101 + 1];
  instance.pTwiddle = twiddles.data();
  EXPECT_GT(error(), 10 * kTolerance);
}

// The second and the third pass reuse their twiddles in every block: a fault there spreads over many bins.
TEST_F(FaultyInstance, OneWrongTwiddleOfTheLastRadix8PassFailsTheTolerance) {
  twiddles[twiddles.size() - 1] = -twiddles[twiddles.size() - 1];
  instance.pTwiddle = twiddles.data();
  EXPECT_GT(error(), 10 * kTolerance);
}

// The reordering table also drives the last radix-2 pass, so without it the transform is not finished.
TEST_F(FaultyInstance, MissingReorderingFailsTheTolerance) {
  instance.bitRevLength = 0;
  EXPECT_GT(error(), 100 * kTolerance);
}

TEST_F(FaultyInstance, OneGroupRepeatedInsteadOfAnotherFailsTheTolerance) {
  groups[2] = groups[4];
  groups[3] = groups[5];
  instance.pBitRevTable = groups.data();
  EXPECT_GT(error(), 100 * kTolerance);
}

TEST_F(FaultyInstance, CorrectInstanceCopyPasses) {
  EXPECT_LT(error(), kTolerance);
}

}  // namespace
