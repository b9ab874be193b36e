// Writes Src/data.cpp: the self-test's stored block of 1024 complex samples, a noisy tone between bins 213 and
// 214. Usage: gen_test_signal <output.cpp>
//
// Candidates are made from a fixed sequence of seeds, so the output is the same on every run. A candidate is
// kept only if
//  - the pinned samples hold their values (the first eight, the extremes at 755 and 767, no other sample at
//    or beyond either extreme),
//  - the DC bin of our own transform is exactly the float nearest -89.44595 with +0.0 imaginary part,
//  - its statistics are those the block is described by (RMS, tone fit, noise RMS and kurtosis), and
//  - the chain as built (dsp: forward transform in natural order, magnitudes, maximum search) finds bin 213:
//    its magnitude is strictly above every lower bin and at least every higher one, bin 811 included.
#include <arm_const_structs.h>
#include <arm_math.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "signal_properties.h"
#include "test_signal_targets.h"

namespace {

using namespace test_signal_targets;

using Block = std::array<float32_t, 2 * kSamples>;

constexpr uint64_t kFirstSeed = 20240611;
constexpr int kMaxCandidates = 100000;
constexpr double kTonePhase = 0.7;
constexpr double kUniformShare = 0.55;
// Sample whose value is tuned last so that the transform's DC bin comes out exactly right.
constexpr std::size_t kBalancingSample = 1023;

struct Rng {
  std::mt19937_64 engine;
  // Uniform in (0, 1): 53 random bits, never zero, so the logarithm below is finite.
  double uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }
  double gaussian() {
    const double u = uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }
};

constexpr std::size_t kPinnedCount = 10;

bool isPinned(std::size_t n) {
  return n < kFirstSamples.size() || n == kMinimumIndex || n == kMaximumIndex;
}

// Broadband noise of unit RMS. A normal variate blended with a uniform one has lighter tails than the normal
// alone (kurtosis 3 - 1.2 w^2 for a uniform share w of the variance); the pinned extremes add the rest of the
// block's kurtosis.
std::vector<double> makeNoise(Rng& rng) {
  std::vector<double> noise(kSamples);
  for (double& v : noise) {
    v = std::sqrt(1.0 - kUniformShare) * rng.gaussian() + std::sqrt(3.0 * kUniformShare) * (2.0 * rng.uniform() - 1.0);
  }
  return noise;
}

double tone(std::size_t n) {
  return kToneAmplitude * std::cos(2.0 * std::numbers::pi * kToneBins * n / kSamples + kTonePhase);
}

// Scales the free samples so that the remainder of the whole block has the described RMS, then removes from
// them what the noise (pinned samples included) puts at the tone frequency and into the mean, so that the
// fitted tone is the one put in.
void shapeNoise(std::vector<double>& noise) {
  double pinnedEnergy = 0.0;
  double freeEnergy = 0.0;
  for (std::size_t n = 0; n < kSamples; ++n) {
    (isPinned(n) ? pinnedEnergy : freeEnergy) += noise[n] * noise[n];
  }
  const double scale = std::sqrt((kNoiseRms * kNoiseRms * kSamples - pinnedEnergy) / freeEnergy);
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (!isPinned(n)) {
      noise[n] *= scale;
    }
  }
  const signal_properties::ToneFit leak = signal_properties::fitToneAt(noise, kToneBins);
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (!isPinned(n)) {
      noise[n] -=
          (leak.offset + leak.amplitude * std::cos(2.0 * std::numbers::pi * kToneBins * n / kSamples + leak.phase)) *
          kSamples / (kSamples - kPinnedCount);
    }
  }
}

std::vector<double> realParts(const Block& block) {
  std::vector<double> x(kSamples);
  for (std::size_t n = 0; n < kSamples; ++n) {
    x[n] = block[2 * n];
  }
  return x;
}

float32_t transformDc(const Block& block, float32_t* imaginary) {
  Block work = block;
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, work.data(), 0, 1);
  *imaginary = work[1];
  return work[0];
}

// Bisects the balancing sample until our transform's DC bin is the target. The DC bin is a rounded sum,
// monotone in every sample; a bracket of a few units in the last place of the DC bin around the first guess
// holds the answer whenever one exists.
bool balanceDc(Block& block) {
  const float32_t target = dcTarget();
  float32_t& sample = block[2 * kBalancingSample];
  float32_t imaginary = 0.0f;
  auto dcWith = [&](float32_t value) {
    sample = value;
    return transformDc(block, &imaginary);
  };
  const float32_t guess = sample + (target - transformDc(block, &imaginary));
  const float32_t reach = 16.0f * (std::nextafter(std::fabs(target), 1000.0f) - std::fabs(target));
  float32_t lo = guess - reach;
  float32_t hi = guess + reach;
  if (dcWith(lo) > target || dcWith(hi) < target) {
    return false;
  }
  for (;;) {
    const float32_t mid = lo + (hi - lo) / 2.0f;
    if (mid == lo || mid == hi) {
      break;
    }
    const float32_t dc = dcWith(mid);
    if (dc == target) {
      return true;
    }
    (dc < target ? lo : hi) = mid;
  }
  return dcWith(lo) == target || dcWith(hi) == target;
}

bool extremesOnlyAtTheirSamples(const Block& block) {
  const float32_t minimum = block[2 * kMinimumIndex];
  const float32_t maximum = block[2 * kMaximumIndex];
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (n != kMinimumIndex && n != kMaximumIndex && (block[2 * n] <= minimum || block[2 * n] >= maximum)) {
      return false;
    }
  }
  return true;
}

std::optional<Block> makeCandidate(uint64_t seed) {
  Rng rng{std::mt19937_64{seed}};
  std::vector<double> noise = makeNoise(rng);
  std::vector<double> x(kSamples);
  for (std::size_t n = 0; n < kFirstSamples.size(); ++n) {
    x[n] = std::strtof(kFirstSamples[n], nullptr);
  }
  x[kMinimumIndex] = std::strtof(kMinimumText, nullptr);
  x[kMaximumIndex] = std::strtof(kMaximumText, nullptr);
  // What the pinned samples hold beyond the tone and the mean counts as noise.
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (isPinned(n)) {
      noise[n] = x[n] - tone(n) - kSum / kSamples;
    }
  }
  shapeNoise(noise);
  double pinnedSum = 0.0;
  double freeSum = 0.0;
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (isPinned(n)) {
      pinnedSum += x[n];
      continue;
    }
    x[n] = tone(n) + noise[n];
    freeSum += x[n];
  }
  // The free samples carry the mean that brings the block's sum to its target.
  const double shift = (kSum - pinnedSum - freeSum) / static_cast<double>(kSamples - kPinnedCount);
  Block block{};
  for (std::size_t n = 0; n < kSamples; ++n) {
    block[2 * n] = static_cast<float32_t>(isPinned(n) ? x[n] : x[n] + shift);
  }
  // Checked before and after balancing: the first check is cheap and rejects most candidates that fail.
  if (!extremesOnlyAtTheirSamples(block) || !balanceDc(block) || !extremesOnlyAtTheirSamples(block)) {
    return std::nullopt;
  }
  float32_t dcImaginary = 0.0f;
  transformDc(block, &dcImaginary);
  if (std::bit_cast<uint32_t>(dcImaginary) != 0u) {
    return std::nullopt;
  }
  return block;
}

bool statisticsFit(const signal_properties::Summary& s) {
  auto near = [](double value, double target, double relative) {
    return std::fabs(value - target) <= relative * std::fabs(target);
  };
  return near(s.rms, kRms, 0.003) && std::fabs(s.tone.frequencyBins - kToneBins) <= 0.01 &&
         near(s.tone.amplitude, kToneAmplitude, 0.01) && near(s.noiseRms, kNoiseRms, 0.003) &&
         near(s.noiseKurtosis, kNoiseKurtosis, 0.01);
}

struct Verdict {
  uint32_t index;
  float32_t magnitudeTone;
  float32_t magnitudeMirror;
  bool toneWins;
};

Verdict runChain(const Block& block) {
  Block work = block;
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, work.data(), 0, 1);
  std::vector<float32_t> magnitudes(kSamples);
  arm_cmplx_mag_f32(work.data(), magnitudes.data(), kSamples);
  float32_t maxValue = 0.0f;
  uint32_t index = 0;
  arm_max_f32(magnitudes.data(), kSamples, &maxValue, &index);
  bool toneWins = true;
  for (std::size_t k = 0; k < kSamples; ++k) {
    if (k < kToneBin && !(magnitudes[kToneBin] > magnitudes[k])) {
      toneWins = false;
    }
    if (k > kToneBin && !(magnitudes[kToneBin] >= magnitudes[k])) {
      toneWins = false;
    }
  }
  return {index, magnitudes[kToneBin], magnitudes[kSamples - kToneBin], toneWins};
}

std::string floatLiteral(float f) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text + "f";
}

bool writeSource(const char* path, const Block& block, uint64_t seed) {
  std::ofstream out(path);
  out << "// Generated by tools/signal/gen_test_signal (cmake --build --preset host --target "
         "gen_test_signal_source),\n"
         "// seed "
      << seed
      << ". Do not edit by hand: the values are chosen so that the self-test's chain, as built,\n"
         "// finds bin 213.\n"
         "#include \"data.h\"\n\n"
         "static_assert(sizeof(float32_t) == 4);\n\n"
         "extern \"C\" {\n\n"
         "// Interleaved (re, im); not const: the self-test transforms the block in place.\n"
         "// clang-format off\n"
         "float32_t testInput_f32_10khz[2048] = {\n";
  for (std::size_t n = 0; n < kSamples; n += 4) {
    out << "   ";
    for (std::size_t j = n; j < n + 4; ++j) {
      out << " " << floatLiteral(block[2 * j]) << ", " << floatLiteral(block[2 * j + 1]) << ",";
    }
    out << "\n";
  }
  out << "};\n"
         "// clang-format on\n\n"
         "static_assert(sizeof testInput_f32_10khz == 8192);\n\n"
         "float32_t* Data_getPtr(void) {\n  return testInput_f32_10khz;\n}\n\n"
         "uint32_t Data_getSize(void) {\n  return 8192u;\n}\n\n"
         "uint32_t Data_getEntries(void) {\n  return 1024u;\n}\n\n"
         "}  // extern \"C\"\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_test_signal <output.cpp>\n";
    return 2;
  }
  // Rejections by reason: construction (pinned values, DC bin), statistics, the chain's verdict.
  int rejectedBuilding = 0;
  int rejectedStatistics = 0;
  int rejectedVerdict = 0;
  for (int attempt = 0; attempt < kMaxCandidates; ++attempt) {
    const uint64_t seed = kFirstSeed + static_cast<uint64_t>(attempt);
    const std::optional<Block> block = makeCandidate(seed);
    if (!block) {
      ++rejectedBuilding;
      continue;
    }
    // The fit at the intended frequency is cheap and rejects most candidates before the full frequency scan.
    const std::vector<double> x = realParts(*block);
    const signal_properties::Summary quick =
        signal_properties::summarize(x, signal_properties::fitToneAt(x, kToneBins));
    if (!statisticsFit(quick)) {
      ++rejectedStatistics;
      continue;
    }
    const signal_properties::Summary s = signal_properties::summarize(x);
    if (!statisticsFit(s)) {
      ++rejectedStatistics;
      continue;
    }
    const Verdict verdict = runChain(*block);
    if (verdict.index != kToneBin || !verdict.toneWins) {
      ++rejectedVerdict;
      continue;
    }
    if (!writeSource(argv[1], *block, seed)) {
      std::cerr << "gen_test_signal: cannot write " << argv[1] << "\n";
      return 1;
    }
    float32_t dcImaginary = 0.0f;
    const float32_t dc = transformDc(*block, &dcImaginary);
    std::cout.precision(9);
    std::cout << "gen_test_signal: wrote " << argv[1] << " from seed " << seed << "\n"
              << "  rejected before it: " << rejectedBuilding << " in construction, " << rejectedStatistics
              << " on statistics, " << rejectedVerdict << " on the verdict\n"
              << "  minimum " << s.minimum << " at " << s.minimumIndex << ", maximum " << s.maximum << " at "
              << s.maximumIndex << "\n"
              << "  sum " << s.sum << ", DC bin " << dc << " + " << dcImaginary << "j, RMS " << s.rms << "\n"
              << "  tone " << s.tone.frequencyBins << " bins, amplitude " << s.tone.amplitude << "\n"
              << "  noise RMS " << s.noiseRms << ", kurtosis " << s.noiseKurtosis << "\n"
              << "  strongest bin " << verdict.index << ": |X[213]| " << verdict.magnitudeTone << ", |X[811]| "
              << verdict.magnitudeMirror << " ("
              << (verdict.magnitudeTone > verdict.magnitudeMirror ? "213 larger" : "equal: the lower bin wins")
              << ")\n";
    return 0;
  }
  std::cerr << "gen_test_signal: no candidate passed in " << kMaxCandidates << " seeds\n";
  return 1;
}
