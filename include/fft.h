#pragma once
// The spectral self-test: FFT of the stored test signal, magnitudes, strongest bin, compared with refIndex.
// The outcome shows only in where the processor spins and in testIndex / refIndex, which a debugger reads.

#include <cstdint>

extern "C" {

// Parameters and result of the self-test: ordinary RAM variables, so a debugger may change them before it runs.
extern uint32_t ifftFlag;      // transform direction; its low byte is passed on (1 = inverse)
extern uint32_t doBitReverse;  // output ordering; its low byte is passed on (non-zero = natural bin order)
extern uint32_t refIndex;      // the bin expected to be strongest
extern uint32_t testIndex;     // the strongest bin found

// Allocates and clears the 4096-byte magnitude buffer. Spins for ever if the allocation fails.
void Fft_init(void);

// Runs the transform, the magnitudes and the search, then compares testIndex with refIndex. Returns 0 on a
// pass; spins for ever in a loop of its own on a failure. Must follow Fft_init; meaningful once per reset,
// since the transform overwrites the test signal with its spectrum.
int Fft_process(void);
}
