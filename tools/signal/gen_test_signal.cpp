// Writes Src/data.cpp: the self-test's stored block of 1024 complex samples, a noisy tone between bins 213 and
// 214. Usage: gen_test_signal <output.cpp>
//
// Candidates are made from a fixed sequence of seeds, so the output is the same on every run. Each goes
// through three stages:
//  1. construction in the time domain: tone plus broadband noise with the pinned samples (the first eight,
//     the extremes at 755 and 767) at their values;
//  2. shaping in double precision in the frequency domain: the listed bins (213/811, 214/810, 334/690,
//     108/916) are set to the middle of their single-precision figures, the bins around the tone to the
//     tone's own leakage with two gains that hold the fitted frequency and amplitude, every other bin to at
//     most kNoiseCeiling, the noise scaled to the block's RMS; a least-energy correction within the unlisted
//     bins restores the pinned samples;
//  3. a seeded local search in single precision: free samples move by a few units in the last place, a move
//     kept when the chain as built (dsp: forward transform in natural order, magnitudes) comes no farther
//     from the listed figures, until every figure holds bit for bit (the DC bin exactly the float nearest
//     -89.44595 with +0.0 imaginary part among them).
// The result is kept only if its statistics are those the block is described by (RMS, tone fit, noise RMS
// and kurtosis), no other sample reaches either extreme, no unlisted bin reaches the weakest listed one and
// the maximum search finds bin 213 (one unit in the last place above 811).
#include <arm_const_structs.h>
#include <arm_math.h>

#include <array>
#include <bit>
#include <algorithm>
#include <charconv>
#include <complex>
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
// Near the phase the listed X[213] gives the tone: the shaping then hardly moves the tone, and the noise the
// pinned samples leave keeps its kurtosis.
constexpr double kTonePhase = -1.84;
constexpr double kUniformShare = 0.55;
// Sample whose value is tuned last so that the transform's DC bin comes out exactly right.
constexpr std::size_t kBalancingSample = 1023;
// Bins outside the listed ones are held at or below this magnitude (the weakest listed one is near 151).
constexpr double kNoiseCeiling = 140.0;
// The single-precision search: moves of 1 to kMaxStep units in the last place, at most this many chain runs.
constexpr uint64_t kMaxStep = 4;
// The search needs of order a thousand runs from a shaped block; a candidate that needs far more is dropped.
constexpr long kMaxEvaluations = 100000;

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

// ---- Spectrum shaping: the listed bins get their figures, the rest of the spectrum stays below them. ----

using Complex = std::complex<double>;

// e^(-j2pi m/N) for m in [0, N).
const std::vector<Complex>& twiddles() {
  static const std::vector<Complex> table = [] {
    std::vector<Complex> t(kSamples);
    for (std::size_t m = 0; m < kSamples; ++m) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(m) / kSamples;
      t[m] = {std::cos(angle), std::sin(angle)};
    }
    return t;
  }();
  return table;
}

std::vector<Complex> dftOf(const std::vector<double>& x) {
  const auto& w = twiddles();
  std::vector<Complex> spectrum(kSamples);
  for (std::size_t k = 0; k < kSamples; ++k) {
    Complex sum = 0.0;
    for (std::size_t n = 0; n < kSamples; ++n) {
      sum += x[n] * w[(k * n) % kSamples];
    }
    spectrum[k] = sum;
  }
  return spectrum;
}

// The real signal of a conjugate-symmetric spectrum: x[n] = (X[0] + 2 Re sum_{0<k<N/2} X[k] e^(j2pi kn/N)
// + X[N/2] (-1)^n) / N, in plain real arithmetic (this runs for every step of the shaping).
std::vector<double> inverseOf(const std::vector<Complex>& spectrum) {
  std::vector<double> cosine(kSamples);
  std::vector<double> sine(kSamples);
  for (std::size_t m = 0; m < kSamples; ++m) {
    cosine[m] = twiddles()[m].real();
    sine[m] = -twiddles()[m].imag();
  }
  std::vector<double> re(kSamples / 2);
  std::vector<double> im(kSamples / 2);
  for (std::size_t k = 0; k < kSamples / 2; ++k) {
    re[k] = spectrum[k].real();
    im[k] = spectrum[k].imag();
  }
  std::vector<double> x(kSamples);
  for (std::size_t n = 0; n < kSamples; ++n) {
    double sum = 0.0;
    std::size_t m = n;  // k * n mod N for k = 1
    for (std::size_t k = 1; k < kSamples / 2; ++k) {
      sum += re[k] * cosine[m] - im[k] * sine[m];
      m = (m + n) & (kSamples - 1);
    }
    const double nyquist = spectrum[kSamples / 2].real() * (n % 2 == 0 ? 1.0 : -1.0);
    x[n] = (re[0] + 2.0 * sum + nyquist) / kSamples;
  }
  return x;
}

float parse(const char* text) {
  return std::strtof(text, nullptr);
}

const char* figureText(std::size_t bin) {
  for (const SpectrumFigure& f : kSpectrumFigures) {
    if (f.bin == bin) {
      return f.magnitudeText;
    }
  }
  return nullptr;
}

bool isListedBin(std::size_t k) {
  for (const SpectrumFigure& f : kSpectrumFigures) {
    if (f.bin == k) {
      return true;
    }
  }
  return k == 0 || k == kToneBin || k == kSamples - kToneBin;
}

// Middle of two floats as the value the exact transform aims at: rounding either way reaches one of them.
double between(float a, float b) {
  return (static_cast<double>(a) + static_cast<double>(b)) / 2.0;
}

// Bins around the tone whose content is the tone's own leakage: [kToneBin - kWindowBelow, kToneBin + kWindowAbove].
constexpr std::size_t kWindowBelow = 5;
constexpr std::size_t kWindowAbove = 6;

bool inToneWindow(std::size_t k) {
  const std::size_t low = k < kSamples / 2 ? k : kSamples - k;
  return low + kWindowBelow >= kToneBin && low <= kToneBin + kWindowAbove;
}

// The transform of cos(2 pi f n / N) and of sin(2 pi f n / N) at bin k, f = kToneBins.
std::pair<Complex, Complex> toneBasisAt(std::size_t k) {
  Complex c = 0.0;
  Complex s = 0.0;
  const auto& w = twiddles();
  for (std::size_t n = 0; n < kSamples; ++n) {
    const double angle = 2.0 * std::numbers::pi * kToneBins * static_cast<double>(n) / kSamples;
    c += std::cos(angle) * w[(k * n) % kSamples];
    s += std::sin(angle) * w[(k * n) % kSamples];
  }
  return {c, s};
}

// Reshapes the block in double precision. Around the tone the spectrum is a pure tone at kToneBins whose
// bin 213 is the middle of the listed figures of 213 and 811 (bin and mirror share one exact value); bin 214
// keeps the tone's phase at the listed magnitude, and bin 212 carries lowerGain times the tone's leakage, the
// handle that puts the fitted frequency back where it belongs. The other listed bins keep their phases at
// the middle of their figures, every other bin is held at or below kNoiseCeiling, and the noise bins are
// scaled so that the block's energy is the given one. The pinned samples are then restored by the smallest
// change that stays within the unlisted bins.
struct ShapingBase {
  std::vector<double> x0;
  std::vector<Complex> spectrum0;
  std::vector<std::size_t> pinned;
  std::vector<std::vector<double>> impulse;  // g_p(n) for each pinned p
};

ShapingBase shapingBase(const std::vector<double>& x0) {
  ShapingBase base{x0, dftOf(x0), {}, {}};
  std::vector<std::size_t> listed;
  for (std::size_t k = 0; k < kSamples; ++k) {
    if (isListedBin(k)) {
      listed.push_back(k);
    }
  }
  for (std::size_t p = 0; p < kSamples; ++p) {
    if (!isPinned(p)) {
      continue;
    }
    base.pinned.push_back(p);
    std::vector<double> g(kSamples);
    for (std::size_t n = 0; n < kSamples; ++n) {
      double v = n == p ? 1.0 : 0.0;
      for (std::size_t k : listed) {
        v -= twiddles()[(k * ((n + kSamples - p) % kSamples)) % kSamples].real() / kSamples;
      }
      g[n] = v;
    }
    base.impulse.push_back(std::move(g));
  }
  return base;
}

std::vector<double> shapeSpectrum(const ShapingBase& base, double lowerGain, double upperGain, double energy) {
  const std::vector<double>& x0 = base.x0;
  std::vector<Complex> spectrum = base.spectrum0;
  const Complex tone{between(parse(kToneReText), parse(kMirrorReText)),
                     -between(parse(kToneImText), parse(kMirrorImText))};
  // tone = a C + b S with real a, b: two real equations.
  const auto [c213, s213] = toneBasisAt(kToneBin);
  const double det = c213.real() * s213.imag() - s213.real() * c213.imag();
  const double toneCos = (tone.real() * s213.imag() - s213.real() * tone.imag()) / det;
  const double toneSin = (c213.real() * tone.imag() - tone.real() * c213.imag()) / det;
  for (std::size_t k = kToneBin - kWindowBelow; k <= kToneBin + kWindowAbove; ++k) {
    const auto [c, s] = toneBasisAt(k);
    spectrum[k] = toneCos * c + toneSin * s;
  }
  spectrum[kToneBin] = tone;
  spectrum[kToneBin - 1] *= lowerGain;
  for (std::size_t k = kToneBin + 2; k <= kToneBin + kWindowAbove; ++k) {
    spectrum[k] *= upperGain;
  }
  for (const SpectrumFigure& f : kSpectrumFigures) {
    if (f.bin < kSamples / 2) {
      const double magnitude = between(parse(f.magnitudeText), parse(figureText(kSamples - f.bin)));
      spectrum[f.bin] *= magnitude / std::abs(spectrum[f.bin]);
    }
  }
  for (std::size_t k = 1; k < kSamples / 2; ++k) {
    spectrum[kSamples - k] = std::conj(spectrum[k]);
  }
  // The noise bins: capped, then scaled together so that the total energy is the given one.
  double listedEnergy = 0.0;
  double noiseEnergy = 0.0;
  for (std::size_t k = 0; k < kSamples; ++k) {
    if (isListedBin(k) || inToneWindow(k)) {
      listedEnergy += std::norm(spectrum[k]);
      continue;
    }
    const double magnitude = std::abs(spectrum[k]);
    if (magnitude > kNoiseCeiling) {
      spectrum[k] *= kNoiseCeiling / magnitude;
    }
    noiseEnergy += std::norm(spectrum[k]);
  }
  const double scale = std::sqrt((energy - listedEnergy) / noiseEnergy);
  for (std::size_t k = 0; k < kSamples; ++k) {
    if (!isListedBin(k) && !inToneWindow(k)) {
      spectrum[k] *= std::min(scale, kNoiseCeiling / std::abs(spectrum[k]));
    }
  }
  std::vector<double> x = inverseOf(spectrum);
  // Restore the pinned samples: the correction is a combination of g_p(n) = delta(n - p) minus the part of
  // that impulse in the listed bins, the combination of least energy that makes every pinned sample exact.
  const std::vector<std::size_t>& pinned = base.pinned;
  auto g = [&](std::size_t i, std::size_t n) { return base.impulse[i][n]; };
  const std::size_t m = pinned.size();
  std::vector<double> a(m * m);
  std::vector<double> b(m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      a[i * m + j] = g(j, pinned[i]);
    }
    b[i] = x0[pinned[i]] - x[pinned[i]];
  }
  // Gaussian elimination with partial pivoting; the matrix is close to the identity.
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < m; ++r) {
      if (std::fabs(a[r * m + c]) > std::fabs(a[best * m + c])) {
        best = r;
      }
    }
    for (std::size_t j = 0; j < m; ++j) {
      std::swap(a[c * m + j], a[best * m + j]);
    }
    std::swap(b[c], b[best]);
    for (std::size_t r = c + 1; r < m; ++r) {
      const double factor = a[r * m + c] / a[c * m + c];
      for (std::size_t j = c; j < m; ++j) {
        a[r * m + j] -= factor * a[c * m + j];
      }
      b[r] -= factor * b[c];
    }
  }
  std::vector<double> coefficient(m);
  for (std::size_t c = m; c-- > 0;) {
    double v = b[c];
    for (std::size_t j = c + 1; j < m; ++j) {
      v -= a[c * m + j] * coefficient[j];
    }
    coefficient[c] = v / a[c * m + c];
  }
  for (std::size_t n = 0; n < kSamples; ++n) {
    for (std::size_t i = 0; i < m; ++i) {
      x[n] += coefficient[i] * g(i, n);
    }
  }
  for (std::size_t n = 0; n < kSamples; ++n) {
    if (isPinned(n)) {
      x[n] = x0[n];
    }
  }
  return x;
}

// ---- The search in single precision. ----

// Distance of two floats in units in the last place (both finite).
int64_t ulpDistance(float a, float b) {
  auto ordered = [](float f) {
    const int32_t bits = std::bit_cast<int32_t>(f);
    return bits < 0 ? -static_cast<int64_t>(bits & 0x7fffffff) : static_cast<int64_t>(bits);
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

struct ChainResult {
  std::vector<float32_t> spectrum;
  std::vector<float32_t> magnitudes;
};

ChainResult transformAndMagnitudes(const Block& block) {
  ChainResult r{{block.begin(), block.end()}, std::vector<float32_t>(kSamples)};
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, r.spectrum.data(), 0, 1);
  arm_cmplx_mag_f32(r.spectrum.data(), r.magnitudes.data(), kSamples);
  return r;
}

// How far the chain's figures are from the listed ones, in units in the last place; 0 when every figure
// holds bit for bit (the DC bin's imaginary part a positive zero among them).
int64_t figureDistance(const ChainResult& r) {
  const std::size_t mirror = kSamples - kToneBin;
  int64_t d = ulpDistance(r.spectrum[2 * kToneBin], parse(kToneReText)) +
              ulpDistance(r.spectrum[2 * kToneBin + 1], -parse(kToneImText)) +
              ulpDistance(r.spectrum[2 * mirror], parse(kMirrorReText)) +
              ulpDistance(r.spectrum[2 * mirror + 1], parse(kMirrorImText)) +
              ulpDistance(r.magnitudes[kToneBin], parse(kToneMagnitudeText)) +
              ulpDistance(r.magnitudes[mirror], parse(kMirrorMagnitudeText)) +
              ulpDistance(r.spectrum[0], dcTarget()) + (std::bit_cast<uint32_t>(r.spectrum[1]) == 0u ? 0 : 1);
  for (const SpectrumFigure& f : kSpectrumFigures) {
    d += ulpDistance(r.magnitudes[f.bin], parse(f.magnitudeText));
  }
  return d;
}

struct SearchRecord {
  long evaluations = 0;
  long accepted = 0;
  int64_t startDistance = 0;
};

// Seeded local search: a free sample moves by a few units in the last place; the move stays when the
// chain's figures come no farther from the listed ones. The extremes keep their samples.
bool searchFigures(Block& block, Rng& rng, SearchRecord& record) {
  const float32_t minimum = block[2 * kMinimumIndex];
  const float32_t maximum = block[2 * kMaximumIndex];
  int64_t distance = figureDistance(transformAndMagnitudes(block));
  record.startDistance = distance;
  while (distance != 0 && record.evaluations < kMaxEvaluations) {
    const std::size_t n = static_cast<std::size_t>(rng.engine() % kSamples);
    if (isPinned(n)) {
      continue;
    }
    const uint64_t bits = rng.engine();
    const int steps = 1 + static_cast<int>(bits % kMaxStep);
    const float32_t toward = (bits >> 32) & 1u ? maximum : minimum;
    float32_t& sample = block[2 * n];
    const float32_t old = sample;
    float32_t moved = old;
    for (int i = 0; i < steps; ++i) {
      moved = std::nextafter(moved, toward);
    }
    if (!(moved > minimum && moved < maximum)) {
      continue;
    }
    sample = moved;
    ++record.evaluations;
    const int64_t d = figureDistance(transformAndMagnitudes(block));
    if (d <= distance) {
      distance = d;
      ++record.accepted;
    } else {
      sample = old;
    }
  }
  return distance == 0;
}

// Newton steps on the two handles of shapeSpectrum (lower and upper leakage gains) until the tone fitted near
// kToneBins has the described frequency and amplitude; the noise energy is then corrected so that the block's
// RMS is the described one, and the steps repeat with it.
std::optional<std::vector<double>> shapeBlock(const std::vector<double>& x0) {
  const ShapingBase base = shapingBase(x0);
  double energy = 0.0;
  for (double v : x0) {
    energy += v * v;
  }
  energy *= kSamples;  // Parseval: the spectrum's energy is N times the signal's
  double lowerGain = 1.0;
  double upperGain = 1.0;
  std::vector<double> shaped;
  auto fit = [&](double lower, double upper) {
    shaped = shapeSpectrum(base, lower, upper, energy);
    return signal_properties::fitToneWithin(shaped, kToneBins - 0.3, kToneBins + 0.3);
  };
  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < 3; ++step) {
      constexpr double h = 1e-3;
      const signal_properties::ToneFit f0 = fit(lowerGain, upperGain);
      const signal_properties::ToneFit f1 = fit(lowerGain + h, upperGain);
      const signal_properties::ToneFit f2 = fit(lowerGain, upperGain + h);
      const double j11 = (f1.frequencyBins - f0.frequencyBins) / h;
      const double j12 = (f2.frequencyBins - f0.frequencyBins) / h;
      const double j21 = (f1.amplitude - f0.amplitude) / h;
      const double j22 = (f2.amplitude - f0.amplitude) / h;
      const double r1 = kToneBins - f0.frequencyBins;
      const double r2 = kToneAmplitude - f0.amplitude;
      const double det = j11 * j22 - j12 * j21;
      if (!std::isfinite(det) || det == 0.0) {
        return std::nullopt;
      }
      lowerGain += (r1 * j22 - j12 * r2) / det;
      upperGain += (j11 * r2 - j21 * r1) / det;
    }
    fit(lowerGain, upperGain);
    double squares = 0.0;
    for (double v : shaped) {
      squares += v * v;
    }
    energy *= kRms * kRms * kSamples / squares;
  }
  const signal_properties::ToneFit last = fit(lowerGain, upperGain);
  if (std::fabs(last.frequencyBins - kToneBins) > 1e-6 || std::fabs(last.amplitude - kToneAmplitude) > 1e-6 ||
      lowerGain <= 0.0 || upperGain <= 0.0) {
    return std::nullopt;
  }
  return shaped;
}

struct Spectrum {
  float32_t dcImaginary;
  uint32_t index;            // the maximum search's answer
  float32_t maxValue;
  float32_t strongestOther;  // the largest magnitude among the bins not listed
  int identicalMirrors;      // pairs k, N - k (0 < k < N/2) of bit-identical magnitude
};

Spectrum inspect(const Block& block) {
  const ChainResult r = transformAndMagnitudes(block);
  Spectrum s{r.spectrum[1], 0, 0.0f, 0.0f, 0};
  arm_max_f32(r.magnitudes.data(), kSamples, &s.maxValue, &s.index);
  for (std::size_t k = 0; k < kSamples; ++k) {
    if (!isListedBin(k) || k == 0) {
      s.strongestOther = std::max(s.strongestOther, r.magnitudes[k]);
    }
  }
  for (std::size_t k = 1; k < kSamples / 2; ++k) {
    if (std::bit_cast<uint32_t>(r.magnitudes[k]) == std::bit_cast<uint32_t>(r.magnitudes[kSamples - k])) {
      ++s.identicalMirrors;
    }
  }
  return s;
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
         "// gives the block's listed spectrum bit for bit and finds bin 213.\n"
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
  // Rejections by reason: construction (pinned values, DC bin), statistics, spectrum shaping, the search.
  int rejectedBuilding = 0;
  int rejectedStatistics = 0;
  int rejectedShaping = 0;
  int rejectedSearch = 0;
  for (int attempt = 0; attempt < kMaxCandidates; ++attempt) {
    const uint64_t seed = kFirstSeed + static_cast<uint64_t>(attempt);
    const std::optional<Block> candidate = makeCandidate(seed);
    if (!candidate) {
      ++rejectedBuilding;
      continue;
    }
    // The fit at the intended frequency is cheap and rejects most candidates before the expensive steps.
    const std::vector<double> x = realParts(*candidate);
    if (!statisticsFit(signal_properties::summarize(x, signal_properties::fitToneAt(x, kToneBins)))) {
      ++rejectedStatistics;
      continue;
    }
    const std::optional<std::vector<double>> shaped = shapeBlock(x);
    if (!shaped) {
      ++rejectedShaping;
      continue;
    }
    Block block{};
    for (std::size_t n = 0; n < kSamples; ++n) {
      block[2 * n] = static_cast<float32_t>((*shaped)[n]);
    }
    if (!extremesOnlyAtTheirSamples(block) || !statisticsFit(signal_properties::summarize(realParts(block)))) {
      ++rejectedShaping;
      continue;
    }
    Rng rng{std::mt19937_64{seed}};
    SearchRecord record;
    if (!searchFigures(block, rng, record)) {
      ++rejectedSearch;
      continue;
    }
    // The search moves samples by a few units in the last place; the checks are repeated on what it left.
    const signal_properties::Summary s = signal_properties::summarize(realParts(block));
    const Spectrum spectrum = inspect(block);
    if (!extremesOnlyAtTheirSamples(block) || !statisticsFit(s) || spectrum.index != kToneBin ||
        !(spectrum.strongestOther < parse(kWeakestListedText))) {
      ++rejectedSearch;
      continue;
    }
    if (!writeSource(argv[1], block, seed)) {
      std::cerr << "gen_test_signal: cannot write " << argv[1] << "\n";
      return 1;
    }
    std::cout.precision(9);
    std::cout << "gen_test_signal: wrote " << argv[1] << " from seed " << seed << "\n"
              << "  rejected before it: " << rejectedBuilding << " in construction, " << rejectedStatistics
              << " on statistics, " << rejectedShaping << " in shaping, " << rejectedSearch << " in the search\n"
              << "  search: " << record.evaluations << " chain runs, " << record.accepted << " moves kept, from "
              << record.startDistance << " units in the last place off\n"
              << "  minimum " << s.minimum << " at " << s.minimumIndex << ", maximum " << s.maximum << " at "
              << s.maximumIndex << "\n"
              << "  sum " << s.sum << ", DC bin imaginary part " << spectrum.dcImaginary << ", RMS " << s.rms << "\n"
              << "  tone " << s.tone.frequencyBins << " bins, amplitude " << s.tone.amplitude << "\n"
              << "  noise RMS " << s.noiseRms << ", kurtosis " << s.noiseKurtosis << "\n"
              << "  strongest bin " << spectrum.index << " (" << spectrum.maxValue << "), strongest unlisted bin "
              << spectrum.strongestOther << "\n"
              << "  mirror pairs of bit-identical magnitude: " << spectrum.identicalMirrors << " of "
              << kSamples / 2 - 1 << "\n";
    return 0;
  }
  std::cerr << "gen_test_signal: no candidate passed in " << kMaxCandidates << " seeds\n";
  return 1;
}
