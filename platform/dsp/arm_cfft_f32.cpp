// In-place decimation-in-frequency FFT: radix-8 passes, then radix-4 passes where the length needs them, then
// a last radix-2 pass that also puts the bins into natural order.
//
// Every butterfly stores its outputs in bit-reversed slot order (output q of a radix-2^r butterfly goes to
// slot bitreverse_r(q)), so the passes together leave bin k at position bitreverse(k), exactly as ten
// radix-2 passes would. The last pass works on the pairs of positions 2c, 2c + 1; its outputs for the block
// pairs {L, L + N/4} land in the block pairs {R, R + N/4} with R = bitreverse(L) over log2(N) - 2 bits, and
// the other way round, so taking the four blocks of L and R together reorders without a separate pass.
//
// Twiddles are read in the order the passes use them (see arm_math.h), so each butterfly fetches its seven
// with four multi-register loads. Products and sums are separate operations unless written as std::fma,
// which is exactly rounded on the target (VFMA) and on the host alike.
#include <cmath>
#include <cstring>

#include "arm_math.h"
#include "fp_guard.h"
#include "vfp_transfer.h"

namespace {

// The butterflies must be expanded into their pass loops, where their values stay in registers.
#define DSP_ALWAYS_INLINE inline __attribute__((always_inline))

// 1/sqrt(2) rounded to single precision.
constexpr float32_t kHalfSqrt2 = 0.70710678118654752440f;

// y = y * conj(w) with w = (c, s) = (cos, sin) of the twiddle angle: y * e^(-j angle).
DSP_ALWAYS_INLINE void rotate(float32_t& yr, float32_t& yi, float32_t c, float32_t s) {
  const float32_t t = yi * s;
  const float32_t u = yr * s;
  yr = std::fma(yr, c, t);
  yi = std::fma(yi, c, -u);
}

// The 8-point DFT y_q = sum_m x_m e^(-j2pi mq/8) of eight complex values, in place (index q).
// Split into even and odd outputs: a = x_m + x_m+4 feeds the even ones through a 4-point DFT, b = x_m - x_m+4
// the odd ones, where the factors e^(-j pi/4) and e^(-j3pi/4) come to one multiplication by 1/sqrt(2) each.
DSP_ALWAYS_INLINE void dft8(float32_t (&r)[8], float32_t (&i)[8]) {
  const float32_t a0r = r[0] + r[4], a0i = i[0] + i[4], b0r = r[0] - r[4], b0i = i[0] - i[4];
  const float32_t a1r = r[1] + r[5], a1i = i[1] + i[5], b1r = r[1] - r[5], b1i = i[1] - i[5];
  const float32_t a2r = r[2] + r[6], a2i = i[2] + i[6], b2r = r[2] - r[6], b2i = i[2] - i[6];
  const float32_t a3r = r[3] + r[7], a3i = i[3] + i[7], b3r = r[3] - r[7], b3i = i[3] - i[7];

  const float32_t c0r = a0r + a2r, c0i = a0i + a2i, c2r = a0r - a2r, c2i = a0i - a2i;
  const float32_t c1r = a1r + a3r, c1i = a1i + a3i;
  // -j (a1 - a3)
  const float32_t c3r = a1i - a3i, c3i = a3r - a1r;
  r[0] = c0r + c1r;
  i[0] = c0i + c1i;
  r[4] = c0r - c1r;
  i[4] = c0i - c1i;
  r[2] = c2r + c3r;
  i[2] = c2i + c3i;
  r[6] = c2r - c3r;
  i[6] = c2i - c3i;

  // d0 = b0 - j b2, d2 = b0 + j b2, f = b1 - j b3, g = b1 + j b3
  const float32_t d0r = b0r + b2i, d0i = b0i - b2r, d2r = b0r - b2i, d2i = b0i + b2r;
  const float32_t fr = b1r + b3i, fi = b1i - b3r, gr = b1r - b3i, gi = b1i + b3r;
  // e1 = e^(-j pi/4) f = (s1, s2) / sqrt(2), e3 = e^(-j3pi/4) g = (s3, -s4) / sqrt(2); each scaling is fused
  // into the sum or difference it feeds.
  const float32_t s1 = fr + fi, s2 = fi - fr, s3 = gi - gr, s4 = gr + gi;
  r[1] = std::fma(s1, kHalfSqrt2, d0r);
  i[1] = std::fma(s2, kHalfSqrt2, d0i);
  r[5] = std::fma(-s1, kHalfSqrt2, d0r);
  i[5] = std::fma(-s2, kHalfSqrt2, d0i);
  r[3] = std::fma(s3, kHalfSqrt2, d2r);
  i[3] = std::fma(-s4, kHalfSqrt2, d2i);
  r[7] = std::fma(-s3, kHalfSqrt2, d2r);
  i[7] = std::fma(s4, kHalfSqrt2, d2i);
}

// The 4-point DFT, in place (index q).
DSP_ALWAYS_INLINE void dft4(float32_t (&r)[4], float32_t (&i)[4]) {
  const float32_t a0r = r[0] + r[2], a0i = i[0] + i[2], b0r = r[0] - r[2], b0i = i[0] - i[2];
  const float32_t a1r = r[1] + r[3], a1i = i[1] + i[3], b1r = r[1] - r[3], b1i = i[1] - i[3];
  r[0] = a0r + a1r;
  i[0] = a0i + a1i;
  r[2] = a0r - a1r;
  i[2] = a0i - a1i;
  // b0 - j b1 and b0 + j b1
  r[1] = b0r + b1i;
  i[1] = b0i - b1r;
  r[3] = b0r - b1i;
  i[3] = b0i + b1r;
}

// One radix-8 butterfly on the legs p0..p7 (span apart); each pointer moves on by one complex sample.
// With tw null the twiddles are 1 (offset 0 of a block); otherwise tw holds (cos, sin) of the seven angles
// q * 2pi k / L, q = 1..7, and moves on past them.
template <bool kTwiddled>
DSP_ALWAYS_INLINE void butterfly8(float32_t*& p0, float32_t*& p1, float32_t*& p2, float32_t*& p3, float32_t*& p4,
                                  float32_t*& p5, float32_t*& p6, float32_t*& p7, const float32_t*& tw) {
  float32_t r[8];
  float32_t i[8];
  DSP_LOAD2(p0, r[0], i[0], "s0", "s1");
  DSP_LOAD2(p1, r[1], i[1], "s2", "s3");
  DSP_LOAD2(p2, r[2], i[2], "s4", "s5");
  DSP_LOAD2(p3, r[3], i[3], "s6", "s7");
  DSP_LOAD2(p4, r[4], i[4], "s8", "s9");
  DSP_LOAD2(p5, r[5], i[5], "s10", "s11");
  DSP_LOAD2(p6, r[6], i[6], "s12", "s13");
  DSP_LOAD2(p7, r[7], i[7], "s14", "s15");
  dft8(r, i);
  if constexpr (kTwiddled) {
    float32_t w[14];
    DSP_LOAD4_ADVANCE(tw, w[0], w[1], w[2], w[3], "s16", "s17", "s18", "s19");
    DSP_LOAD4_ADVANCE(tw, w[4], w[5], w[6], w[7], "s20", "s21", "s22", "s23");
    DSP_LOAD4_ADVANCE(tw, w[8], w[9], w[10], w[11], "s24", "s25", "s26", "s27");
    DSP_LOAD2_ADVANCE(tw, w[12], w[13], "s28", "s29");
    rotate(r[1], i[1], w[0], w[1]);
    rotate(r[2], i[2], w[2], w[3]);
    rotate(r[3], i[3], w[4], w[5]);
    rotate(r[4], i[4], w[6], w[7]);
    rotate(r[5], i[5], w[8], w[9]);
    rotate(r[6], i[6], w[10], w[11]);
    rotate(r[7], i[7], w[12], w[13]);
  }
  DSP_STORE2_ADVANCE(p0, r[0], i[0], "s0", "s1");
  DSP_STORE2_ADVANCE(p1, r[4], i[4], "s2", "s3");
  DSP_STORE2_ADVANCE(p2, r[2], i[2], "s4", "s5");
  DSP_STORE2_ADVANCE(p3, r[6], i[6], "s6", "s7");
  DSP_STORE2_ADVANCE(p4, r[1], i[1], "s8", "s9");
  DSP_STORE2_ADVANCE(p5, r[5], i[5], "s10", "s11");
  DSP_STORE2_ADVANCE(p6, r[3], i[3], "s12", "s13");
  DSP_STORE2_ADVANCE(p7, r[7], i[7], "s14", "s15");
}

template <bool kTwiddled>
DSP_ALWAYS_INLINE void butterfly4(float32_t*& p0, float32_t*& p1, float32_t*& p2, float32_t*& p3,
                                  const float32_t*& tw) {
  float32_t r[4];
  float32_t i[4];
  DSP_LOAD2(p0, r[0], i[0], "s0", "s1");
  DSP_LOAD2(p1, r[1], i[1], "s2", "s3");
  DSP_LOAD2(p2, r[2], i[2], "s4", "s5");
  DSP_LOAD2(p3, r[3], i[3], "s6", "s7");
  dft4(r, i);
  if constexpr (kTwiddled) {
    float32_t w[6];
    DSP_LOAD4_ADVANCE(tw, w[0], w[1], w[2], w[3], "s16", "s17", "s18", "s19");
    DSP_LOAD2_ADVANCE(tw, w[4], w[5], "s20", "s21");
    rotate(r[1], i[1], w[0], w[1]);
    rotate(r[2], i[2], w[2], w[3]);
    rotate(r[3], i[3], w[4], w[5]);
  }
  DSP_STORE2_ADVANCE(p0, r[0], i[0], "s0", "s1");
  DSP_STORE2_ADVANCE(p1, r[2], i[2], "s2", "s3");
  DSP_STORE2_ADVANCE(p2, r[1], i[1], "s4", "s5");
  DSP_STORE2_ADVANCE(p3, r[3], i[3], "s6", "s7");
}

// One radix-8 pass over blocks of 8 * span samples; returns the twiddles of the next pass.
const float32_t* radix8Pass(float32_t* x, uint32_t n, uint32_t span, const float32_t* tw) {
  const uint32_t leg = 2 * span;
  float32_t* const end = x + 2 * n;
  const float32_t* blockTwiddles = tw;
  for (float32_t* block = x; block != end; block += 8 * leg) {
    float32_t* p0 = block;
    float32_t* p1 = p0 + leg;
    float32_t* p2 = p1 + leg;
    float32_t* p3 = p2 + leg;
    float32_t* p4 = p3 + leg;
    float32_t* p5 = p4 + leg;
    float32_t* p6 = p5 + leg;
    float32_t* p7 = p6 + leg;
    butterfly8<false>(p0, p1, p2, p3, p4, p5, p6, p7, tw);
    tw = blockTwiddles;
    while (p0 != block + leg) {
      butterfly8<true>(p0, p1, p2, p3, p4, p5, p6, p7, tw);
    }
  }
  return blockTwiddles + 14 * (span - 1);
}

const float32_t* radix4Pass(float32_t* x, uint32_t n, uint32_t span, const float32_t* tw) {
  const uint32_t leg = 2 * span;
  float32_t* const end = x + 2 * n;
  const float32_t* blockTwiddles = tw;
  for (float32_t* block = x; block != end; block += 4 * leg) {
    float32_t* p0 = block;
    float32_t* p1 = p0 + leg;
    float32_t* p2 = p1 + leg;
    float32_t* p3 = p2 + leg;
    butterfly4<false>(p0, p1, p2, p3, tw);
    tw = blockTwiddles;
    while (p0 != block + leg) {
      butterfly4<true>(p0, p1, p2, p3, tw);
    }
  }
  return blockTwiddles + 6 * (span - 1);
}

// The last radix-2 pass on the pairs (2c, 2c + 1), leaving the bins in the internal order.
void radix2PassInPlace(float32_t* x, uint32_t n) {
  float32_t* const end = x + 2 * n;
  for (float32_t* p = x; p != end;) {
    float32_t ar, ai, br, bi;
    DSP_LOAD4(p, ar, ai, br, bi, "s0", "s1", "s2", "s3");
    DSP_STORE4_ADVANCE(p, ar + br, ai + bi, ar - br, ai - bi, "s4", "s5", "s6", "s7");
  }
}

// The last radix-2 pass with the reordering: each table entry names the byte offsets of the blocks 2L and 2R
// (L <= R); the blocks a quarter of the length further on belong to the same group.
void radix2PassReordering(float32_t* x, uint32_t n, const uint16_t* table, uint32_t entries) {
  char* const base = reinterpret_cast<char*>(x);
  const uint32_t far = 4 * n;  // bytes from position 2c to position 2c + N/2
  const uint16_t* const end = table + (entries & ~1u);
  for (; table != end; table += 2) {
    uint32_t offsets;
    std::memcpy(&offsets, table, sizeof offsets);
    float32_t* const a = reinterpret_cast<float32_t*>(base + (offsets & 0xffffu));
    float32_t* const b = reinterpret_cast<float32_t*>(base + (offsets >> 16));
    float32_t* const aFar = reinterpret_cast<float32_t*>(reinterpret_cast<char*>(a) + far);
    float32_t* const bFar = reinterpret_cast<float32_t*>(reinterpret_cast<char*>(b) + far);
    float32_t a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
    float32_t b0r, b0i, b1r, b1i, b2r, b2i, b3r, b3i;
    DSP_LOAD4(a, a0r, a0i, a1r, a1i, "s0", "s1", "s2", "s3");
    DSP_LOAD4(aFar, a2r, a2i, a3r, a3i, "s4", "s5", "s6", "s7");
    DSP_LOAD4(b, b0r, b0i, b1r, b1i, "s8", "s9", "s10", "s11");
    DSP_LOAD4(bFar, b2r, b2i, b3r, b3i, "s12", "s13", "s14", "s15");
    DSP_STORE4(b, a0r + a1r, a0i + a1i, a2r + a3r, a2i + a3i, "s16", "s17", "s18", "s19");
    DSP_STORE4(bFar, a0r - a1r, a0i - a1i, a2r - a3r, a2i - a3i, "s20", "s21", "s22", "s23");
    DSP_STORE4(a, b0r + b1r, b0i + b1i, b2r + b3r, b2i + b3i, "s24", "s25", "s26", "s27");
    DSP_STORE4(aFar, b0r - b1r, b0i - b1i, b2r - b3r, b2i - b3i, "s28", "s29", "s30", "s31");
  }
}

// The passes before the last radix-2 one: log2(N) - 1 bits as radix-8 passes of three bits, with one or two
// radix-4 passes of two bits for the rest.
struct Plan {
  bool supported;
  uint32_t radix8Passes;
  uint32_t radix4Passes;
};

constexpr Plan plan(uint32_t n) {
  if (n < 16 || n > 4096 || (n & (n - 1)) != 0) {
    return {false, 0, 0};
  }
  uint32_t bits = 0;
  while ((1u << (bits + 1)) < n) {
    ++bits;
  }
  const uint32_t radix4 = (bits % 3 == 0) ? 0 : (bits % 3 == 1 ? 2 : 1);
  return {true, (bits - 2 * radix4) / 3, radix4};
}
static_assert(plan(1024).radix8Passes == 3 && plan(1024).radix4Passes == 0);
static_assert(plan(32).radix8Passes == 0 && plan(32).radix4Passes == 2);
static_assert(plan(2048).radix8Passes == 2 && plan(2048).radix4Passes == 2);
static_assert(!plan(8).supported && !plan(8192).supported && !plan(1000).supported);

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
  const uint32_t n = S->fftLen;
  const Plan passes = plan(n);
  if (!passes.supported) {
    return;
  }
  const bool inverse = ifftFlag == 1;
  if (inverse) {
    conjugate(p1, n);
  }
  const float32_t* tw = S->pTwiddle;
  uint32_t span = n;
  for (uint32_t pass = 0; pass < passes.radix8Passes; ++pass) {
    span /= 8;
    tw = radix8Pass(p1, n, span, tw);
  }
  for (uint32_t pass = 0; pass < passes.radix4Passes; ++pass) {
    span /= 4;
    tw = radix4Pass(p1, n, span, tw);
  }
  if (bitReverseFlag != 0) {
    radix2PassReordering(p1, n, S->pBitRevTable, S->bitRevLength);
  } else {
    radix2PassInPlace(p1, n);
  }
  if (inverse) {
    conjugateAndScale(p1, n);
  }
}
