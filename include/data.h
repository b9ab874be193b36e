#pragma once
// The self-test's input: 1024 complex samples of a noisy tone, interleaved (re, im), every imaginary part
// +0.0. Writable on purpose: the transform overwrites the block with its spectrum.

#include <cstdint>

#include "arm_math.h"

extern "C" {

extern float32_t testInput_f32_10khz[2048];

// Address of element 0 of testInput_f32_10khz, the same at every call.
float32_t* Data_getPtr(void);
// 8192: bytes of the whole interleaved block.
uint32_t Data_getSize(void);
// 1024: complex samples in the block (not float32_t values).
uint32_t Data_getEntries(void);

}  // extern "C"
