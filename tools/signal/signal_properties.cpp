#include "signal_properties.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace signal_properties {
namespace {

// Solves the 3x3 normal equations by Cramer's rule; the basis (1, cos, sin) is well conditioned away from
// f = 0 and f = N/2.
std::array<double, 3> solve3(const std::array<std::array<double, 3>, 3>& a, const std::array<double, 3>& b) {
  auto det = [](const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  std::array<double, 3> result{};
  for (std::size_t column = 0; column < 3; ++column) {
    auto m = a;
    for (std::size_t row = 0; row < 3; ++row) {
      m[row][column] = b[row];
    }
    result[column] = det(m) / d;
  }
  return result;
}

struct LeastSquares {
  ToneFit fit;
  double residualEnergy;
};

// One pass over the signal: the basis (1, cos, sin) advances by a complex rotation, re-anchored on exact
// cos/sin every 64 samples so the drift stays near double rounding.
LeastSquares leastSquaresAt(std::span<const double> x, double frequencyBins) {
  const double step = 2.0 * std::numbers::pi * frequencyBins / static_cast<double>(x.size());
  const double stepCos = std::cos(step);
  const double stepSin = std::sin(step);
  // Plain scalars: this loop runs for every frequency of the scan, also in unoptimised builds.
  double sumC = 0.0;
  double sumS = 0.0;
  double sumCC = 0.0;
  double sumSS = 0.0;
  double sumCS = 0.0;
  double sumX = 0.0;
  double sumXC = 0.0;
  double sumXS = 0.0;
  double energy = 0.0;
  double c = 1.0;
  double s = 0.0;
  const double* samples = x.data();
  const std::size_t count = x.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 64 == 0) {
      c = std::cos(step * static_cast<double>(i));
      s = std::sin(step * static_cast<double>(i));
    }
    const double v = samples[i];
    sumC += c;
    sumS += s;
    sumCC += c * c;
    sumSS += s * s;
    sumCS += c * s;
    sumX += v;
    sumXC += v * c;
    sumXS += v * s;
    energy += v * v;
    const double nextC = c * stepCos - s * stepSin;
    s = s * stepCos + c * stepSin;
    c = nextC;
  }
  const std::array<std::array<double, 3>, 3> normal{
      {{static_cast<double>(count), sumC, sumS}, {sumC, sumCC, sumCS}, {sumS, sumCS, sumSS}}};
  const std::array<double, 3> rhs{sumX, sumXC, sumXS};
  const auto [offset, cosine, sine] = solve3(normal, rhs);
  // The residual of a least-squares solution is |x|^2 - beta . (A^T x).
  const double residual = energy - (offset * rhs[0] + cosine * rhs[1] + sine * rhs[2]);
  // a cos + b sin = A cos(angle + phase) with A cos(phase) = a, -A sin(phase) = b.
  return {{frequencyBins, std::hypot(cosine, sine), std::atan2(-sine, cosine), offset}, residual};
}

double residualAt(std::span<const double> x, double frequencyBins) {
  return leastSquaresAt(x, frequencyBins).residualEnergy;
}

}  // namespace

ToneFit fitToneAt(std::span<const double> x, double frequencyBins) {
  return leastSquaresAt(x, frequencyBins).fit;
}

ToneFit fitTone(std::span<const double> x) {
  const double half = static_cast<double>(x.size()) / 2.0;
  constexpr double kGrid = 0.25;
  double best = kGrid;
  double bestResidual = residualAt(x, best);
  for (double f = 2 * kGrid; f < half; f += kGrid) {
    const double residual = residualAt(x, f);
    if (residual < bestResidual) {
      bestResidual = residual;
      best = f;
    }
  }
  return fitToneWithin(x, best - kGrid, best + kGrid);
}

ToneFit fitToneWithin(std::span<const double> x, double lowBins, double highBins) {
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double lo = lowBins;
  double hi = highBins;
  while (hi - lo > 1e-9) {
    const double a = hi - ratio * (hi - lo);
    const double b = lo + ratio * (hi - lo);
    if (residualAt(x, a) < residualAt(x, b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return fitToneAt(x, (lo + hi) / 2.0);
}

Summary summarize(std::span<const double> x) {
  return summarize(x, fitTone(x));
}

Summary summarize(std::span<const double> x, const ToneFit& tone) {
  Summary s{};
  s.minimum = x[0];
  s.maximum = x[0];
  double squares = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < s.minimum) {
      s.minimum = x[i];
      s.minimumIndex = i;
    }
    if (x[i] > s.maximum) {
      s.maximum = x[i];
      s.maximumIndex = i;
    }
    s.sum += x[i];
    squares += x[i] * x[i];
  }
  const double n = static_cast<double>(x.size());
  s.rms = std::sqrt(squares / n);
  s.tone = tone;
  double second = 0.0;
  double fourth = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double model =
        s.tone.offset +
        s.tone.amplitude * std::cos(2.0 * std::numbers::pi * s.tone.frequencyBins * i / n + s.tone.phase);
    const double r = x[i] - model;
    second += r * r;
    fourth += r * r * r * r;
  }
  second /= n;
  fourth /= n;
  s.noiseRms = std::sqrt(second);
  s.noiseKurtosis = fourth / (second * second);
  return s;
}

}  // namespace signal_properties
