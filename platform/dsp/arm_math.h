#pragma once
// Our DSP kit: the single-precision transform, magnitude and maximum search the self-test runs.
// Portable C++20, built for the Cortex-M7 and for the host with -ffp-contract=off and without fast-math,
// so both produce bit-identical results: the self-test verdict rests on the last bit of two magnitudes.

#include <cstdint>

typedef float float32_t;
static_assert(sizeof(float32_t) == 4, "float32_t must be IEEE single precision");

extern "C" {

typedef enum : int8_t {
  ARM_MATH_SUCCESS = 0,
  ARM_MATH_ARGUMENT_ERROR = -1,
  ARM_MATH_LENGTH_ERROR = -2,
  ARM_MATH_SIZE_MISMATCH = -3,
  ARM_MATH_NANINF = -4,
  ARM_MATH_SINGULAR = -5,
  ARM_MATH_TEST_FAILURE = -6,
} arm_status;
static_assert(sizeof(arm_status) == 1, "arm_status is a signed 8-bit status");

// A complex transform of one power-of-two length N, 16 <= N <= 4096. The kit predefines the 1024-point
// instance (arm_const_structs.h); tools/tables builds the tables of the other lengths.
//  - pTwiddle: the twiddles of the passes before the last radix-2 pass, in the order they run. Those passes
//    take log2(N) - 1 bits: radix-8 passes (three bits each), then none, one or two radix-4 passes (two bits
//    each), as few radix-4 passes as the bit count allows.
//    For a pass on blocks of L samples (span S = L/R for radix R), offsets k = 1..S-1 in turn, each with the
//    R - 1 values (cos, sin) of the angles q * 2pi k / L, q = 1..R-1 (offset 0 needs none).
//  - pBitRevTable: bitRevLength uint16_t entries, read as bitRevLength/2 pairs (16 L, 16 R) of byte offsets
//    with L <= R = bitreverse(L) over log2(N) - 2 bits, for every L < N/4 once: the block groups of the last
//    pass when it puts the bins into natural order. Read two entries at a time: 4-byte aligned.
typedef struct {
  uint16_t fftLen;
  const float32_t* pTwiddle;
  const uint16_t* pBitRevTable;
  uint16_t bitRevLength;
} arm_cfft_instance_f32;

// In-place complex FFT of S->fftLen interleaved samples (re, im) at p1.
//  - ifftFlag == 1: inverse, x[n] = (1/N) sum X[k] e^(+j2pi kn/N), computed as conjugate in, forward
//    transform, conjugate out, times 1/N. Any other value: forward X[k] = sum x[n] e^(-j2pi kn/N), unscaled.
//  - bitReverseFlag != 0: bin k at complex position k. 0: bins left in the transform's internal order,
//    position p holds bin bitreverse(p) (log2(N) bits), as in a radix-2 decimation-in-frequency transform.
// Deterministic: the same input gives the same bits on the target and on the host.
// A length the kit does not support (see arm_cfft_instance_f32) leaves the block as it is.
void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag);

// pDst[k] = sqrt(re*re + im*im) of complex element k of pSrc, for k < numSamples. Each product and the sum
// are rounded to single precision on their own (never fused); the square root is correctly rounded.
// A negative sum gives 0; a NaN sum gives NaN (so (inf, NaN) gives NaN, unlike hypot). -0.0 parts give +0.0.
void arm_cmplx_mag_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples);

// Largest of pSrc[0..blockSize) into *pResult and its position into *pIndex.
// The search starts at the first element that is not NaN and runs upwards, replacing the current maximum
// only by a strictly greater value: of equal values the lowest position wins, and a NaN never replaces.
// A leading NaN therefore does not hide the block's maximum; only an all-NaN block gives NaN at position 0.
// blockSize 0 has no maximum and leaves *pResult and *pIndex untouched.
void arm_max_f32(const float32_t* pSrc, uint32_t blockSize, float32_t* pResult, uint32_t* pIndex);

}  // extern "C"
