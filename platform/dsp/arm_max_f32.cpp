#include <cmath>
#include <limits>

#include "arm_math.h"
#include "fp_guard.h"
#include "vfp_transfer.h"

// Two passes: the largest value first, with fmax (VMAXNM.F32 on the Cortex-M7: no compare, no branch), whose
// order does not matter, so four running maxima share the work; then the first position holding a value
// equal to it. That is the position the one-pass rule names (start at the first number, replace only by a
// strictly greater value): the first of the values equal to the largest. fmax skips NaN, and NaN equals
// nothing. fmax may pick either zero of +0 and -0, which compare equal, and the value reported is the
// element itself, so the result does not depend on that choice.
extern "C" void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  if (blockSize == 0) {
    return;
  }
  constexpr float32_t kLowest = -std::numeric_limits<float32_t>::infinity();
  float32_t m0 = kLowest, m1 = kLowest, m2 = kLowest, m3 = kLowest;
  const float32_t* p = pSrc;
  for (uint32_t rounds = blockSize / 8; rounds != 0; --rounds) {
    float32_t a, b, c, d, e, f, g, h;
    DSP_LOAD4_ADVANCE(p, a, b, c, d, "s0", "s1", "s2", "s3");
    DSP_LOAD4_ADVANCE(p, e, f, g, h, "s4", "s5", "s6", "s7");
    m0 = std::fmax(std::fmax(m0, a), e);
    m1 = std::fmax(std::fmax(m1, b), f);
    m2 = std::fmax(std::fmax(m2, c), g);
    m3 = std::fmax(std::fmax(m3, d), h);
  }
  for (uint32_t i = blockSize & ~7u; i < blockSize; ++i) {
    m0 = std::fmax(m0, pSrc[i]);
  }
  const float32_t largest = std::fmax(std::fmax(m0, m1), std::fmax(m2, m3));

  // An all-NaN block has no number: position 0 and its NaN.
  uint32_t index = 0;
  for (uint32_t i = 0; i < blockSize; ++i) {
    if (pSrc[i] == largest) {
      index = i;
      break;
    }
  }
  *pIndex = index;
  *pResult = pSrc[index];
}
