/*
 * Runs a 1024-point complex FFT over the Data samples and checks that the strongest bin is the
 * expected one; Fft_init must run first, as Fft_process writes the magnitudes into its buffer.
 */
#include "fft.h"

#include <cstdlib>
#include <cstring>

#include "arm_const_structs.h"
#include "arm_math.h"
#include "data.h"

extern "C" {
uint32_t ifftFlag = 0;
uint32_t doBitReverse = 1;
uint32_t refIndex = 213;
uint32_t testIndex = 0;
}

// One magnitude per complex sample; allocated once and never freed.
static float32_t* Fft_output_array = nullptr;

void Fft_init(void) {
  const uint32_t size = Data_getSize() >> 1;
  Fft_output_array = static_cast<float32_t*>(malloc(size));
  if (Fft_output_array == nullptr) {
    for (;;) {
    }
  }
  memset(Fft_output_array, 0, size);
}

int Fft_process(void) {
  arm_status status = ARM_MATH_SUCCESS;
  float32_t maxValue;

  // Works in place: the spectrum overwrites the samples, and the magnitude step reads it from
  // there.
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, Data_getPtr(), static_cast<uint8_t>(ifftFlag),
               static_cast<uint8_t>(doBitReverse));
  arm_cmplx_mag_f32(Data_getPtr(), Fft_output_array, Data_getEntries());
  arm_max_f32(Fft_output_array, Data_getEntries(), &maxValue, &testIndex);

  if (testIndex != refIndex) {
    status = ARM_MATH_TEST_FAILURE;
  }
  // A peak in any bin but refIndex, initially 213, spins here forever, so a return always means
  // success.
  if (status != ARM_MATH_SUCCESS) {
    for (;;) {
    }
  }
  return status;
}
