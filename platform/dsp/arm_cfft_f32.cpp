// Iterative radix-2 decimation-in-frequency FFT, in place. Natural-order input gives bit-reversed output;
// the reordering table then swaps it into natural order when the caller asks for it.
// The block is addressed as floats (re at 2i, im at 2i + 1) rather than through a struct view of the array,
// which the language does not allow.
#include "arm_math.h"
#include "fp_guard.h"

namespace {

// Every stage halves the butterfly span; the twiddle for offset k within a span uses table index
// k * (N / (2 * span)), i.e. W = cos(2*pi*i/N) - j sin(2*pi*i/N) = e^(-j2pi i/N).
void transformDecimationInFrequency(const arm_cfft_instance_f32& S, float32_t* x) {
  const uint32_t n = S.fftLen;
  for (uint32_t span = n / 2, stride = 1; span >= 1; span /= 2, stride *= 2) {
    for (uint32_t start = 0; start < n; start += 2 * span) {
      for (uint32_t k = 0; k < span; ++k) {
        const float32_t wr = S.pTwiddle[2 * k * stride];
        const float32_t ws = S.pTwiddle[2 * k * stride + 1];
        float32_t* upper = &x[2 * (start + k)];
        float32_t* lower = &x[2 * (start + k + span)];
        const float32_t dr = upper[0] - lower[0];
        const float32_t di = upper[1] - lower[1];
        upper[0] = upper[0] + lower[0];
        upper[1] = upper[1] + lower[1];
        lower[0] = dr * wr + di * ws;
        lower[1] = di * wr - dr * ws;
      }
    }
  }
}

void reorderToNaturalOrder(const arm_cfft_instance_f32& S, float32_t* x) {
  for (uint32_t i = 0; i + 1 < S.bitRevLength; i += 2) {
    float32_t* a = &x[2 * S.pBitRevTable[i]];
    float32_t* b = &x[2 * S.pBitRevTable[i + 1]];
    const float32_t re = a[0];
    const float32_t im = a[1];
    a[0] = b[0];
    a[1] = b[1];
    b[0] = re;
    b[1] = im;
  }
}

void conjugate(float32_t* x, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    x[2 * i + 1] = -x[2 * i + 1];
  }
}

// 1/N is a power of two, so the product is exact (barring subnormal results) and equals a division by N.
void conjugateAndScale(float32_t* x, uint32_t n) {
  const float32_t scale = 1.0f / static_cast<float32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    x[2 * i] = x[2 * i] * scale;
    x[2 * i + 1] = -x[2 * i + 1] * scale;
  }
}

}  // namespace

extern "C" void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  const bool inverse = ifftFlag == 1;
  if (inverse) {
    conjugate(p1, S->fftLen);
  }
  transformDecimationInFrequency(*S, p1);
  if (bitReverseFlag != 0) {
    reorderToNaturalOrder(*S, p1);
  }
  if (inverse) {
    conjugateAndScale(p1, S->fftLen);
  }
}
