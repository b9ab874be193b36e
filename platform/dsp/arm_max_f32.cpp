#include "arm_math.h"
#include "fp_guard.h"

namespace {

// Every comparison with NaN is false: a NaN start would never be replaced, so the search starts at the first
// value that is a number.
uint32_t firstNumberIndex(const float32_t* pSrc, uint32_t blockSize) {
  for (uint32_t i = 0; i < blockSize; ++i) {
    if (pSrc[i] == pSrc[i]) {
      return i;
    }
  }
  return 0;
}

}  // namespace

extern "C" void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex) {
  if (blockSize == 0) {
    return;
  }
  uint32_t maxIndex = firstNumberIndex(pSrc, blockSize);
  float32_t maxValue = pSrc[maxIndex];
  for (uint32_t i = maxIndex + 1; i < blockSize; ++i) {
    if (pSrc[i] > maxValue) {
      maxValue = pSrc[i];
      maxIndex = i;
    }
  }
  *pResult = maxValue;
  *pIndex = maxIndex;
}
