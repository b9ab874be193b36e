#pragma once
// Moves of two or four consecutive floats between memory and fixed single-precision registers.
//
// On the Cortex-M7 one VLDM/VSTM moves a whole complex sample (or two) in one instruction, where the
// compiler emits one VLDR/VSTR per float; it never combines them itself. The register list of VLDM/VSTM must
// be consecutive, so each transfer names its registers and binds the values to them through local register
// variables, which is exactly what GCC supports them for (asm operands). Elsewhere, and on the host, these
// are plain loads and stores. They only move bits, so the results of the kit stay the same on both sides.
//
// The "m" operands tell the compiler which floats a transfer reads or writes, so it keeps plain loads and
// stores of the same memory in order around it.

#include "arm_math.h"

namespace dsp_transfer {

struct Pair {
  float32_t v[2];
};
struct Quad {
  float32_t v[4];
};

}  // namespace dsp_transfer

#if defined(__arm__) && defined(__ARM_FP)

// a, b = p[0], p[1]; p unchanged.
#define DSP_LOAD2(p, a, b, RA, RB)                                       \
  do {                                                                   \
    register float32_t ra_ asm(RA);                                      \
    register float32_t rb_ asm(RB);                                      \
    asm("vldmia %2, {" RA ", " RB "}"                                    \
        : "=t"(ra_), "=t"(rb_)                                           \
        : "r"(p), "m"(*reinterpret_cast<const dsp_transfer::Pair*>(p))); \
    (a) = ra_;                                                           \
    (b) = rb_;                                                           \
  } while (0)

// a, b = p[0], p[1]; then p += 2.
#define DSP_LOAD2_ADVANCE(p, a, b, RA, RB)                       \
  do {                                                           \
    register float32_t ra_ asm(RA);                              \
    register float32_t rb_ asm(RB);                              \
    asm("vldmia %2!, {" RA ", " RB "}"                           \
        : "=t"(ra_), "=t"(rb_), "+r"(p)                          \
        : "m"(*reinterpret_cast<const dsp_transfer::Pair*>(p))); \
    (a) = ra_;                                                   \
    (b) = rb_;                                                   \
  } while (0)

// p[0], p[1] = a, b; then p += 2.
#define DSP_STORE2_ADVANCE(p, a, b, RA, RB)                        \
  do {                                                             \
    register float32_t ra_ asm(RA) = (a);                          \
    register float32_t rb_ asm(RB) = (b);                          \
    asm("vstmia %0!, {" RA ", " RB "}"                             \
        : "+r"(p), "=m"(*reinterpret_cast<dsp_transfer::Pair*>(p)) \
        : "t"(ra_), "t"(rb_));                                     \
  } while (0)

// a, b, c, d = p[0..3]; p unchanged.
#define DSP_LOAD4(p, a, b, c, d, RA, RB, RC, RD)                         \
  do {                                                                   \
    register float32_t ra_ asm(RA);                                      \
    register float32_t rb_ asm(RB);                                      \
    register float32_t rc_ asm(RC);                                      \
    register float32_t rd_ asm(RD);                                      \
    asm("vldmia %4, {" RA ", " RB ", " RC ", " RD "}"                    \
        : "=t"(ra_), "=t"(rb_), "=t"(rc_), "=t"(rd_)                     \
        : "r"(p), "m"(*reinterpret_cast<const dsp_transfer::Quad*>(p))); \
    (a) = ra_;                                                           \
    (b) = rb_;                                                           \
    (c) = rc_;                                                           \
    (d) = rd_;                                                           \
  } while (0)

// a, b, c, d = p[0..3]; then p += 4.
#define DSP_LOAD4_ADVANCE(p, a, b, c, d, RA, RB, RC, RD)         \
  do {                                                           \
    register float32_t ra_ asm(RA);                              \
    register float32_t rb_ asm(RB);                              \
    register float32_t rc_ asm(RC);                              \
    register float32_t rd_ asm(RD);                              \
    asm("vldmia %4!, {" RA ", " RB ", " RC ", " RD "}"           \
        : "=t"(ra_), "=t"(rb_), "=t"(rc_), "=t"(rd_), "+r"(p)    \
        : "m"(*reinterpret_cast<const dsp_transfer::Quad*>(p))); \
    (a) = ra_;                                                   \
    (b) = rb_;                                                   \
    (c) = rc_;                                                   \
    (d) = rd_;                                                   \
  } while (0)

// p[0..3] = a, b, c, d; p unchanged.
#define DSP_STORE4(p, a, b, c, d, RA, RB, RC, RD)          \
  do {                                                     \
    register float32_t ra_ asm(RA) = (a);                  \
    register float32_t rb_ asm(RB) = (b);                  \
    register float32_t rc_ asm(RC) = (c);                  \
    register float32_t rd_ asm(RD) = (d);                  \
    asm("vstmia %1, {" RA ", " RB ", " RC ", " RD "}"      \
        : "=m"(*reinterpret_cast<dsp_transfer::Quad*>(p))  \
        : "r"(p), "t"(ra_), "t"(rb_), "t"(rc_), "t"(rd_)); \
  } while (0)

// p[0..3] = a, b, c, d; then p += 4.
#define DSP_STORE4_ADVANCE(p, a, b, c, d, RA, RB, RC, RD)          \
  do {                                                             \
    register float32_t ra_ asm(RA) = (a);                          \
    register float32_t rb_ asm(RB) = (b);                          \
    register float32_t rc_ asm(RC) = (c);                          \
    register float32_t rd_ asm(RD) = (d);                          \
    asm("vstmia %0!, {" RA ", " RB ", " RC ", " RD "}"             \
        : "+r"(p), "=m"(*reinterpret_cast<dsp_transfer::Quad*>(p)) \
        : "t"(ra_), "t"(rb_), "t"(rc_), "t"(rd_));                 \
  } while (0)

#else

#define DSP_LOAD2(p, a, b, RA, RB) \
  do {                             \
    (a) = (p)[0];                  \
    (b) = (p)[1];                  \
  } while (0)

#define DSP_LOAD2_ADVANCE(p, a, b, RA, RB) \
  do {                                     \
    DSP_LOAD2(p, a, b, RA, RB);            \
    (p) += 2;                              \
  } while (0)

#define DSP_STORE2_ADVANCE(p, a, b, RA, RB) \
  do {                                      \
    (p)[0] = (a);                           \
    (p)[1] = (b);                           \
    (p) += 2;                               \
  } while (0)

#define DSP_LOAD4(p, a, b, c, d, RA, RB, RC, RD) \
  do {                                           \
    (a) = (p)[0];                                \
    (b) = (p)[1];                                \
    (c) = (p)[2];                                \
    (d) = (p)[3];                                \
  } while (0)

#define DSP_LOAD4_ADVANCE(p, a, b, c, d, RA, RB, RC, RD) \
  do {                                                   \
    DSP_LOAD4(p, a, b, c, d, RA, RB, RC, RD);            \
    (p) += 4;                                            \
  } while (0)

#define DSP_STORE4(p, a, b, c, d, RA, RB, RC, RD) \
  do {                                            \
    (p)[0] = (a);                                 \
    (p)[1] = (b);                                 \
    (p)[2] = (c);                                 \
    (p)[3] = (d);                                 \
  } while (0)

#define DSP_STORE4_ADVANCE(p, a, b, c, d, RA, RB, RC, RD) \
  do {                                                    \
    DSP_STORE4(p, a, b, c, d, RA, RB, RC, RD);            \
    (p) += 4;                                             \
  } while (0)

#endif
