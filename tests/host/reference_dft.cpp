/*
 * Computes a discrete Fourier transform directly from its definition, in double precision, to
 * judge faster single-precision results by. Samples go in as real, imaginary pairs and come out as
 * a complex spectrum, which can be interleaved again or compared with a computed one.
 */
#include "reference_dft.h"

#include <cmath>
#include <numbers>

namespace reference {

Spectrum dft(const std::vector<float32_t>& interleaved, int sign) {
  const std::size_t n = interleaved.size() / 2;
  std::vector<std::complex<double>> roots(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    roots[i] = {std::cos(angle), std::sin(angle)};
  }
  Spectrum out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      // Roots repeat every n steps, so k * t is reduced modulo n and the table of n entries
      // suffices.
      sum += std::complex<double>(interleaved[2 * t], interleaved[2 * t + 1]) * roots[(k * t) % n];
    }
    out[k] = sum;
  }
  return out;
}

std::vector<float32_t> interleave(const Spectrum& x) {
  std::vector<float32_t> out;
  for (const auto& v : x) {
    out.push_back(static_cast<float32_t>(v.real()));
    out.push_back(static_cast<float32_t>(v.imag()));
  }
  return out;
}

double maxErrorRelativeToInput(const std::vector<float32_t>& computed, const Spectrum& expected,
                               const std::vector<float32_t>& input) {
  double norm = 0.0;
  for (const float32_t v : input) {
    norm += static_cast<double>(v) * v;
  }
  norm = std::sqrt(norm);
  double worst = 0.0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const std::complex<double> got(computed[2 * k], computed[2 * k + 1]);
    worst = std::max(worst, std::abs(got - expected[k]));
  }
  // An all-zero input makes norm zero, so the input needs some energy.
  return worst / norm;
}

// Reverses the low bits only: 6 (110) with bits = 3 gives 3 (011).
uint32_t bitReverse(uint32_t value, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    r = (r << 1) | ((value >> b) & 1u);
  }
  return r;
}

}  // namespace reference
