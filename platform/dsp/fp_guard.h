#pragma once
// Fast-math would reassociate sums and drop NaN handling: the results would no longer be the same bits on the
// target and on the host, and the self-test verdict rests on the last bit.
#if defined(__FAST_MATH__) || defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "the DSP kit must be built without fast-math"
#endif
