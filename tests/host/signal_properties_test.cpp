// The statistics the stored signal is judged by, on signals whose answers are known.
#include "signal_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// 0.3 + 1.5 cos(2pi 100.3 n/1024 + 0.4) plus a +-0.5 square wave at the Nyquist rate: residual RMS 0.5 and
// kurtosis 1 (a two-valued distribution).
std::vector<double> toneOverSquareWave() {
  std::vector<double> x(1024);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = 0.3 + 1.5 * std::cos(2.0 * std::numbers::pi * 100.3 * n / 1024.0 + 0.4) + ((n % 2 == 0) ? 0.5 : -0.5);
  }
  return x;
}

std::vector<double> toneAlone() {
  std::vector<double> x(1024);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = 0.3 + 1.5 * std::cos(2.0 * std::numbers::pi * 100.3 * n / 1024.0 + 0.4);
  }
  return x;
}

TEST(SignalProperties, FitFindsFrequencyAmplitudePhaseAndOffset) {
  const signal_properties::ToneFit fit = signal_properties::fitTone(toneAlone());
  EXPECT_NEAR(fit.frequencyBins, 100.3, 1e-6);
  EXPECT_NEAR(fit.amplitude, 1.5, 1e-6);
  EXPECT_NEAR(fit.phase, 0.4, 1e-6);
  EXPECT_NEAR(fit.offset, 0.3, 1e-6);
}

// A second component moves the least-squares optimum only by its leakage into the tone, well below a
// thousandth of a bin here.
TEST(SignalProperties, FitIsBarelyMovedByAComponentElsewhere) {
  const signal_properties::ToneFit fit = signal_properties::fitTone(toneOverSquareWave());
  EXPECT_NEAR(fit.frequencyBins, 100.3, 1e-3);
  EXPECT_NEAR(fit.amplitude, 1.5, 1e-3);
}

TEST(SignalProperties, RemainderIsWhatIsLeftAfterToneAndMean) {
  const signal_properties::Summary s = signal_properties::summarize(toneOverSquareWave());
  EXPECT_NEAR(s.noiseRms, 0.5, 1e-3);
  EXPECT_NEAR(s.noiseKurtosis, 1.0, 1e-2);
}

TEST(SignalProperties, ExtremesSumAndRms) {
  const std::vector<double> x = {1.0, -3.0, 2.0, 4.0, -3.0, 4.0};
  const signal_properties::Summary s = signal_properties::summarize(x);
  EXPECT_EQ(s.minimum, -3.0);
  EXPECT_EQ(s.minimumIndex, 1u);
  EXPECT_EQ(s.maximum, 4.0);
  EXPECT_EQ(s.maximumIndex, 3u);
  EXPECT_EQ(s.sum, 5.0);
  EXPECT_NEAR(s.rms, std::sqrt(55.0 / 6.0), 1e-12);
}

}  // namespace
