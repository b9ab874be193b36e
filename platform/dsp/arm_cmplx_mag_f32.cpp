#include "arm_math.h"
#include "fp_guard.h"

// __builtin_sqrtf with -fno-math-errno is the bare instruction (VSQRT.F32 on the Cortex-M7, sqrtss on the
// host), correctly rounded on both; with errno handling the compiler would add a library call for negative
// and NaN arguments. The products and the sum are separate statements and the kit is built with
// -ffp-contract=off, so no fused multiply-add changes the last bit.
extern "C" void arm_cmplx_mag_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples) {
  for (uint32_t k = 0; k < numSamples; ++k) {
    const float32_t re = pSrc[2 * k];
    const float32_t im = pSrc[2 * k + 1];
    const float32_t reSquared = re * re;
    const float32_t imSquared = im * im;
    const float32_t sum = reSquared + imSquared;
    // A NaN sum fails this test and reaches the square root, which returns NaN.
    if (sum < 0.0f) {
      pDst[k] = 0.0f;
      continue;
    }
    pDst[k] = __builtin_sqrtf(sum);
  }
}
