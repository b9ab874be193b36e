#pragma once
// Double-precision reference transform and helpers shared by the FFT tests.

#include <arm_math.h>

#include <complex>
#include <cstdint>
#include <vector>

namespace reference {

using Spectrum = std::vector<std::complex<double>>;

// X[k] = sum x[n] e^(sign * j2pi kn/N), unscaled, from interleaved single-precision samples.
Spectrum dft(const std::vector<float32_t>& interleaved, int sign);

std::vector<float32_t> interleave(const Spectrum& x);

// Largest |a[k] - b[k]| over all k, relative to the Euclidean norm of the input of the transform.
double maxErrorRelativeToInput(const std::vector<float32_t>& computed, const Spectrum& expected,
                               const std::vector<float32_t>& input);

uint32_t bitReverse(uint32_t value, uint32_t bits);

}  // namespace reference
