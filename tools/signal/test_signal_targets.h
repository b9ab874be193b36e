#pragma once
// What the stored test block is described by; the generator aims at these and the host tests check them.

#include <array>
#include <cstddef>
#include <cstdlib>

namespace test_signal_targets {

inline constexpr std::size_t kSamples = 1024;
inline constexpr std::size_t kToneBin = 213;

// Decimal texts: each pinned sample is the float nearest its text.
inline constexpr std::array<const char*, 8> kFirstSamples = {"-0.86512965", "-2.6550207", "0.6006646", "0.08037809",
                                                             "-2.8991604",  "2.5630043",  "3.0783284", "0.10590678"};
inline constexpr const char* kMinimumText = "-5.964592";
inline constexpr std::size_t kMinimumIndex = 767;
inline constexpr const char* kMaximumText = "6.1394362";
inline constexpr std::size_t kMaximumIndex = 755;
inline constexpr const char* kSumText = "-89.44595";

inline constexpr double kSum = -89.44595;
inline constexpr double kRms = 1.9707;
inline constexpr double kToneBins = 213.37;
inline constexpr double kToneAmplitude = 0.806;
inline constexpr double kNoiseRms = 1.885;
inline constexpr double kNoiseKurtosis = 2.8;

// The strongest bins of the chain's spectrum (forward transform in natural order, magnitudes), each the float
// nearest its text. Bin 213 comes out one unit in the last place above its mirror 811, which is what makes
// the maximum search find 213; bins 214 and 810 give the same bits.
inline constexpr const char* kToneReText = "255.22021";  // X[213] = 255.22021 - 205.34383j
inline constexpr const char* kToneImText = "205.34383";
inline constexpr const char* kMirrorReText = "255.2202";  // X[811] = 255.2202 + 205.34381j
inline constexpr const char* kMirrorImText = "205.34381";
inline constexpr const char* kToneMagnitudeText = "327.57205";
inline constexpr const char* kMirrorMagnitudeText = "327.57202";

struct SpectrumFigure {
  std::size_t bin;
  const char* magnitudeText;
};
inline constexpr std::array<SpectrumFigure, 6> kSpectrumFigures = {{{214, "208.00156"},
                                                                    {810, "208.00156"},
                                                                    {690, "164.36151"},
                                                                    {334, "164.36150"},
                                                                    {108, "150.99402"},
                                                                    {916, "150.99399"}}};
// Every bin not listed above (DC included) has a magnitude below this one.
inline constexpr const char* kWeakestListedText = "150.99399";

// The transform's DC bin of the stored block must be exactly this float.
inline float dcTarget() {
  return std::strtof(kSumText, nullptr);
}

}  // namespace test_signal_targets
