#include "arm_math.h"
#include "fp_guard.h"
#include "vfp_transfer.h"

namespace {

// __builtin_sqrtf with -fno-math-errno is the bare instruction (VSQRT.F32 on the Cortex-M7, sqrtss on the
// host), correctly rounded on both; with errno handling the compiler would add a library call for negative
// and NaN arguments. The products and the sum are separate operations and the kit is built with
// -ffp-contract=off, so no fused multiply-add changes the last bit. A square is never negative, so neither
// is the sum: the "negative sum gives 0" rule needs no test; a NaN sum gives NaN.
inline float32_t magnitude(float32_t re, float32_t im) {
  const float32_t reSquared = re * re;
  const float32_t imSquared = im * im;
  return __builtin_sqrtf(reSquared + imSquared);
}

}  // namespace

extern "C" void arm_cmplx_mag_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples) {
  // Four samples per round: two loads of two samples each and one store of four magnitudes.
  for (uint32_t rounds = numSamples / 4; rounds != 0; --rounds) {
    float32_t r0, i0, r1, i1, r2, i2, r3, i3;
    DSP_LOAD4_ADVANCE(pSrc, r0, i0, r1, i1, "s0", "s1", "s2", "s3");
    DSP_LOAD4_ADVANCE(pSrc, r2, i2, r3, i3, "s4", "s5", "s6", "s7");
    DSP_STORE4_ADVANCE(pDst, magnitude(r0, i0), magnitude(r1, i1), magnitude(r2, i2), magnitude(r3, i3), "s8", "s9",
                       "s10", "s11");
  }
  for (uint32_t k = 0; k < numSamples % 4; ++k) {
    pDst[k] = magnitude(pSrc[2 * k], pSrc[2 * k + 1]);
  }
}
