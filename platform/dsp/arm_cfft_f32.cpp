// Iterative radix-2 decimation-in-frequency FFT, in place. Natural-order input gives bit-reversed output;
// the reordering table then swaps it into natural order when the caller asks for it.
#include "arm_math.h"
#include "fp_guard.h"

namespace {

struct Complex {
  float32_t re;
  float32_t im;
};

// Every stage halves the butterfly span; the twiddle for offset k within a span uses table index
// k * (N / (2 * span)), i.e. W = cos(2*pi*i/N) - j sin(2*pi*i/N) = e^(-j2pi i/N).
void transformDecimationInFrequency(const arm_cfft_instance_f32& S, Complex* x) {
  const uint32_t n = S.fftLen;
  for (uint32_t span = n / 2, stride = 1; span >= 1; span /= 2, stride *= 2) {
    for (uint32_t start = 0; start < n; start += 2 * span) {
      for (uint32_t k = 0; k < span; ++k) {
        const float32_t wr = S.pTwiddle[2 * k * stride];
        const float32_t ws = S.pTwiddle[2 * k * stride + 1];
        Complex& upper = x[start + k];
        Complex& lower = x[start + k + span];
        const float32_t dr = upper.re - lower.re;
        const float32_t di = upper.im - lower.im;
        upper.re = upper.re + lower.re;
        upper.im = upper.im + lower.im;
        lower.re = dr * wr + di * ws;
        lower.im = di * wr - dr * ws;
      }
    }
  }
}

void reorderToNaturalOrder(const arm_cfft_instance_f32& S, Complex* x) {
  for (uint32_t i = 0; i + 1 < S.bitRevLength; i += 2) {
    Complex& a = x[S.pBitRevTable[i]];
    Complex& b = x[S.pBitRevTable[i + 1]];
    const Complex t = a;
    a = b;
    b = t;
  }
}

void conjugate(Complex* x, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    x[i].im = -x[i].im;
  }
}

// 1/N is a power of two, so the product is exact (barring subnormal results) and equals a division by N.
void conjugateAndScale(Complex* x, uint32_t n) {
  const float32_t scale = 1.0f / static_cast<float32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    x[i].re = x[i].re * scale;
    x[i].im = -x[i].im * scale;
  }
}

}  // namespace

extern "C" void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag,
                             uint8_t bitReverseFlag) {
  // The samples are interleaved (re, im) pairs: reading them as a struct of two floats is layout-compatible.
  static_assert(sizeof(Complex) == 2 * sizeof(float32_t));
  Complex* x = reinterpret_cast<Complex*>(p1);
  const bool inverse = ifftFlag == 1;
  if (inverse) {
    conjugate(x, S->fftLen);
  }
  transformDecimationInFrequency(*S, x);
  if (bitReverseFlag != 0) {
    reorderToNaturalOrder(*S, x);
  }
  if (inverse) {
    conjugateAndScale(x, S->fftLen);
  }
}
