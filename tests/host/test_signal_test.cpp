// The stored test block: its accessors, the character of its real parts, and the verdict the self-test's
// chain gives on it.
#include <arm_const_structs.h>
#include <data.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "reference_dft.h"
#include "signal_properties.h"

namespace {

// Samples are complex, so each one takes two floats in the block: sample n has its real part at
// index 2n and its imaginary part at 2n + 1.
constexpr uint32_t kBlockSamples = 1024;
constexpr uint32_t kToneBin = 213;
// The spectrum of a real signal is conjugate-symmetric: bin k and bin 1024 - k have equal
// magnitude, so the tone at 213 shows up again at 1024 - 213 = 811.
constexpr uint32_t kMirrorBin = kBlockSamples - kToneBin;

// Hands out a fresh copy of all 2048 floats because arm_cfft_f32 transforms in place and would
// otherwise overwrite the input.
std::vector<float32_t> storedBlock() {
  return {testInput_f32_10khz, testInput_f32_10khz + 2 * kBlockSamples};
}

// Widens to double so that the sums built on these values add next to no rounding of their own.
std::vector<double> realParts() {
  std::vector<double> x(kBlockSamples);
  for (uint32_t n = 0; n < kBlockSamples; ++n) {
    x[n] = testInput_f32_10khz[2 * n];
  }
  return x;
}

// The chain exactly as the self-test runs it, on a copy of the block.
struct Chain {
  std::vector<float32_t> spectrum = storedBlock();
  std::vector<float32_t> magnitudes = std::vector<float32_t>(kBlockSamples);
  float32_t maxValue = 0.0f;
  uint32_t maxIndex = 0;

  // A direction of 0 is the forward transform and 1 the inverse. An ordering of 1 puts the bins in
  // natural order, while 0 leaves them in bit-reversed positions, so only with 1 is maxIndex a bin
  // number.
  Chain(uint8_t direction, uint8_t ordering) {
    arm_cfft_f32(&arm_cfft_sR_f32_len1024, spectrum.data(), direction, ordering);
    arm_cmplx_mag_f32(spectrum.data(), magnitudes.data(), kBlockSamples);
    arm_max_f32(magnitudes.data(), kBlockSamples, &maxValue, &maxIndex);
  }
};

TEST(TestSignalAccessors, ReturnTheFixedBlockDescription) {
  // 1024 complex entries of two 4-byte floats make 8192 bytes.
  EXPECT_EQ(Data_getSize(), 8192u);
  EXPECT_EQ(Data_getEntries(), 1024u);
  EXPECT_EQ(Data_getPtr(), &testInput_f32_10khz[0]);
  EXPECT_EQ(Data_getPtr(), Data_getPtr());
  EXPECT_EQ(sizeof testInput_f32_10khz, Data_getSize());
}

TEST(TestSignalBlock, EveryImaginaryPartIsPositiveZero) {
  for (uint32_t n = 0; n < kBlockSamples; ++n) {
    // Compares bits because -0.0f == 0.0f holds, so an ordinary comparison would let a negative
    // zero through.
    ASSERT_EQ(std::bit_cast<uint32_t>(testInput_f32_10khz[2 * n + 1]), 0u) << "sample " << n;
  }
}

TEST(TestSignalBlock, FirstEightRealPartsAreTheListedValues) {
  const std::array<float, 8> expected = {-0.86512965f, -2.6550207f, 0.6006646f, 0.08037809f,
                                         -2.8991604f,  2.5630043f,  3.0783284f, 0.10590678f};
  for (uint32_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(testInput_f32_10khz[2 * n], expected[n]) << "sample " << n;
  }
}

TEST(TestSignalBlock, ExtremesSitAtTheirSamplesAndNowhereElse) {
  const float minimum = -5.964592f;
  const float maximum = 6.1394362f;
  EXPECT_EQ(testInput_f32_10khz[2 * 767], minimum);
  EXPECT_EQ(testInput_f32_10khz[2 * 755], maximum);
  for (uint32_t n = 0; n < kBlockSamples; ++n) {
    // The strict comparisons below would fail on the two extremes themselves. For the other
    // samples they also prove that neither extreme occurs twice.
    if (n == 767 || n == 755) {
      continue;
    }
    ASSERT_GT(testInput_f32_10khz[2 * n], minimum) << "sample " << n;
    ASSERT_LT(testInput_f32_10khz[2 * n], maximum) << "sample " << n;
  }
}

TEST(TestSignalBlock, SumAndRms) {
  const signal_properties::Summary s = signal_properties::summarize(realParts());
  EXPECT_NEAR(s.sum, -89.44595, 1e-4);
  EXPECT_NEAR(s.rms, 1.9707, 0.01 * 1.9707);
}

TEST(TestSignalBlock, IsAToneBetweenBins213And214OverNearlyNormalNoise) {
  const signal_properties::Summary s = signal_properties::summarize(realParts());
  // The tone lies at a fractional bin, so its energy is spread over neighbours, mostly 213 and
  // 214, with 213 the nearer.
  EXPECT_NEAR(s.tone.frequencyBins, 213.37, 0.05);
  EXPECT_NEAR(s.tone.amplitude, 0.806, 0.03 * 0.806);
  EXPECT_NEAR(s.noiseRms, 1.885, 0.01 * 1.885);
  // A normal distribution has a kurtosis of 3; 2.8 is slightly flatter.
  EXPECT_NEAR(s.noiseKurtosis, 2.8, 0.03 * 2.8);
}

TEST(TestSignalSpectrum, DcBinIsTheSumAndPurelyReal) {
  const Chain chain(0, 1);
  // Bin 0 adds up the samples with no rotation, so it equals their sum, and the zero imaginary
  // parts add up to positive zero.
  EXPECT_EQ(chain.spectrum[0], -89.44595f);
  EXPECT_EQ(std::bit_cast<uint32_t>(chain.spectrum[1]), 0u);
}

TEST(TestSignalSpectrum, Bin213IsAboveEveryLowerBinAndNotBelowAnyHigherOne) {
  const Chain chain(0, 1);
  const float tone = chain.magnitudes[kToneBin];
  for (uint32_t k = 0; k < kToneBin; ++k) {
    ASSERT_GT(tone, chain.magnitudes[k]) << "bin " << k;
  }
  // Equality is allowed here only: on a tie the maximum search keeps the lowest position, so an
  // equal higher bin would not change the verdict, but an equal lower one would.
  for (uint32_t k = kToneBin + 1; k < kBlockSamples; ++k) {
    ASSERT_GE(tone, chain.magnitudes[k]) << "bin " << k;
  }
  EXPECT_EQ(chain.maxIndex, kToneBin);
  EXPECT_EQ(chain.maxValue, tone);
}

// The strongest bins of the spectrum the self-test computes, each bit for bit (the float nearest the text).
struct ListedBin {
  uint32_t bin;
  float magnitude;
};
// Apart from bin 0, the entries are mirror pairs adding up to 1024, such as 690 + 334. Rounding
// may leave a pair unequal in the last place, as with 108 and 916.
constexpr std::array<ListedBin, 9> kListedBins = {{{213, 327.57205f},
                                                   {811, 327.57202f},
                                                   {214, 208.00156f},
                                                   {810, 208.00156f},
                                                   {690, 164.36151f},
                                                   {334, 164.36150f},
                                                   {108, 150.99402f},
                                                   {916, 150.99399f},
                                                   {0, 89.44595f}}};

TEST(TestSignalSpectrum, ListedBinsHaveTheirMagnitudesBitForBit) {
  const Chain chain(0, 1);
  for (const ListedBin& listed : kListedBins) {
    EXPECT_EQ(std::bit_cast<uint32_t>(chain.magnitudes[listed.bin]), std::bit_cast<uint32_t>(listed.magnitude))
        << "bin " << listed.bin << ": " << chain.magnitudes[listed.bin];
  }
}

TEST(TestSignalSpectrum, NoUnlistedBinReachesTheWeakestListedOne) {
  const Chain chain(0, 1);
  for (uint32_t k = 0; k < kBlockSamples; ++k) {
    bool listed = false;
    for (const ListedBin& l : kListedBins) {
      listed = listed || l.bin == k;
    }
    if (!listed) {
      // The bound is the magnitude of bin 916. Bin 0, at 89.44595, is listed as the DC value, and
      // an unlisted bin may be stronger than it.
      ASSERT_LT(chain.magnitudes[k], 150.99399f) << "bin " << k;
    }
  }
}

// The tone and its mirror are conjugates in exact arithmetic; in single precision bin 213 comes out one unit
// in the last place above bin 811, and that margin (not the lowest-position rule of the maximum search) is
// what makes the self-test find 213.
TEST(TestSignalSpectrum, ToneBinIsOneUnitInTheLastPlaceAboveItsMirror) {
  const Chain chain(0, 1);
  EXPECT_EQ(chain.spectrum[2 * kToneBin], 255.22021f);
  EXPECT_EQ(chain.spectrum[2 * kToneBin + 1], -205.34383f);
  EXPECT_EQ(chain.spectrum[2 * kMirrorBin], 255.2202f);
  EXPECT_EQ(chain.spectrum[2 * kMirrorBin + 1], 205.34381f);
  // Floats between 256 and 512 are 2^-15 apart, about 0.00003, so the next one above 327.57202 is
  // 327.57205.
  EXPECT_EQ(std::nextafter(chain.magnitudes[kMirrorBin], 1000.0f), chain.magnitudes[kToneBin]);
  const reference::Spectrum exact = reference::dft(storedBlock(), -1);
  EXPECT_NEAR(chain.magnitudes[kToneBin], std::abs(exact[kToneBin]), 1e-4);
  EXPECT_NEAR(chain.magnitudes[kMirrorBin], std::abs(exact[kMirrorBin]), 1e-4);
}

TEST(TestSignalSpectrum, InverseDividesEveryMagnitudeByExactly1024AndKeepsTheVerdict) {
  const Chain forward(0, 1);
  const Chain inverse(1, 1);
  for (uint32_t k = 0; k < kBlockSamples; ++k) {
    // Dividing by 1024, a power of two, changes only the exponent, so multiplying back gives the
    // same float and exact equality can be asked for.
    ASSERT_EQ(inverse.magnitudes[k] * 1024.0f, forward.magnitudes[k]) << "bin " << k;
  }
  EXPECT_EQ(inverse.maxIndex, kToneBin);
}

TEST(TestSignalSpectrum, InternalOrderPutsTheStrongestValueAtTheBitReversalOf213) {
  const Chain internal(0, 0);
  EXPECT_EQ(internal.maxIndex, reference::bitReverse(kToneBin, 10));
  // In ten bits 213 is 0011010101, which reads backwards as 1010101100, or 684. The literal checks
  // the result independently of the helper.
  EXPECT_EQ(internal.maxIndex, 684u);
}

}  // namespace
