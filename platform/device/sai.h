#pragma once
// Serial audio interfaces SAI1 and SAI2 (RM0385, section 32.5): one global configuration register, then two
// identical audio sub-blocks A and B.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SAI_TypeDef {
  volatile uint32_t GCR;  // 0x00: synchronisation with the other SAI
};

static_assert(offsetof(SAI_TypeDef, GCR) == 0x00);
static_assert(sizeof(SAI_TypeDef) == 0x04);

struct SAI_Block_TypeDef {
  volatile uint32_t CR1;    // 0x00
  volatile uint32_t CR2;    // 0x04: FFLUSH is write-only
  volatile uint32_t FRCR;   // 0x08
  volatile uint32_t SLOTR;  // 0x0C
  volatile uint32_t IMR;    // 0x10
  volatile uint32_t SR;     // 0x14: read-only
  volatile uint32_t CLRFR;  // 0x18: write-only, 1 clears the flag
  volatile uint32_t DR;     // 0x1C
};

static_assert(offsetof(SAI_Block_TypeDef, CR1) == 0x00);
static_assert(offsetof(SAI_Block_TypeDef, CR2) == 0x04);
static_assert(offsetof(SAI_Block_TypeDef, FRCR) == 0x08);
static_assert(offsetof(SAI_Block_TypeDef, SLOTR) == 0x0C);
static_assert(offsetof(SAI_Block_TypeDef, IMR) == 0x10);
static_assert(offsetof(SAI_Block_TypeDef, SR) == 0x14);
static_assert(offsetof(SAI_Block_TypeDef, CLRFR) == 0x18);
static_assert(offsetof(SAI_Block_TypeDef, DR) == 0x1C);
static_assert(sizeof(SAI_Block_TypeDef) == 0x20);

inline constexpr uint32_t SAI1_BASE = APB2PERIPH_BASE + 0x5800u;
inline constexpr uint32_t SAI2_BASE = APB2PERIPH_BASE + 0x5C00u;
// Block A follows GCR; block B follows block A.
inline constexpr uint32_t SAI_BLOCK_A_OFFSET = 0x04u;
inline constexpr uint32_t SAI_BLOCK_B_OFFSET = 0x24u;

inline SAI_TypeDef* const SAI1 = reinterpret_cast<SAI_TypeDef*>(SAI1_BASE);
inline SAI_TypeDef* const SAI2 = reinterpret_cast<SAI_TypeDef*>(SAI2_BASE);
inline SAI_Block_TypeDef* const SAI1_Block_A = reinterpret_cast<SAI_Block_TypeDef*>(SAI1_BASE + SAI_BLOCK_A_OFFSET);
inline SAI_Block_TypeDef* const SAI1_Block_B = reinterpret_cast<SAI_Block_TypeDef*>(SAI1_BASE + SAI_BLOCK_B_OFFSET);
inline SAI_Block_TypeDef* const SAI2_Block_A = reinterpret_cast<SAI_Block_TypeDef*>(SAI2_BASE + SAI_BLOCK_A_OFFSET);
inline SAI_Block_TypeDef* const SAI2_Block_B = reinterpret_cast<SAI_Block_TypeDef*>(SAI2_BASE + SAI_BLOCK_B_OFFSET);

// GCR
inline constexpr uint32_t SAI_GCR_SYNCIN_POS = 0;
inline constexpr uint32_t SAI_GCR_SYNCIN = 3u << SAI_GCR_SYNCIN_POS;  // 0: from SAI1, 1: from SAI2
inline constexpr uint32_t SAI_GCR_SYNCOUT_POS = 4;
inline constexpr uint32_t SAI_GCR_SYNCOUT = 3u << SAI_GCR_SYNCOUT_POS;  // 0: none, 1: block A, 2: block B

// CR1
inline constexpr uint32_t SAI_xCR1_MODE = 3u << 0;  // 0 master TX, 1 master RX, 2 slave TX, 3 slave RX
inline constexpr uint32_t SAI_xCR1_PRTCFG = 3u << 2;
inline constexpr uint32_t SAI_xCR1_DS = 7u << 5;
inline constexpr uint32_t SAI_xCR1_LSBFIRST = 1u << 8;
inline constexpr uint32_t SAI_xCR1_CKSTR = 1u << 9;
inline constexpr uint32_t SAI_xCR1_SYNCEN_POS = 10;
inline constexpr uint32_t SAI_xCR1_SYNCEN = 3u << SAI_xCR1_SYNCEN_POS;  // 0 async, 1 other block, 2 other SAI
inline constexpr uint32_t SAI_xCR1_MONO = 1u << 12;
inline constexpr uint32_t SAI_xCR1_OUTDRIV = 1u << 13;
inline constexpr uint32_t SAI_xCR1_SAIEN = 1u << 16;
inline constexpr uint32_t SAI_xCR1_DMAEN = 1u << 17;
inline constexpr uint32_t SAI_xCR1_NODIV = 1u << 19;
inline constexpr uint32_t SAI_xCR1_MCKDIV_POS = 20;
inline constexpr uint32_t SAI_xCR1_MCKDIV = 0xFu << SAI_xCR1_MCKDIV_POS;

// CR2
inline constexpr uint32_t SAI_xCR2_FTH = 7u << 0;
inline constexpr uint32_t SAI_xCR2_FFLUSH = 1u << 3;
inline constexpr uint32_t SAI_xCR2_TRIS = 1u << 4;
inline constexpr uint32_t SAI_xCR2_MUTE = 1u << 5;
inline constexpr uint32_t SAI_xCR2_CPL = 1u << 13;
inline constexpr uint32_t SAI_xCR2_COMP = 3u << 14;

// FRCR
inline constexpr uint32_t SAI_xFRCR_FRL = 0xFFu << 0;  // frame length - 1
inline constexpr uint32_t SAI_xFRCR_FSALL_POS = 8;
inline constexpr uint32_t SAI_xFRCR_FSALL = 0x7Fu << SAI_xFRCR_FSALL_POS;  // active frame length - 1
inline constexpr uint32_t SAI_xFRCR_FSDEF = 1u << 16;
inline constexpr uint32_t SAI_xFRCR_FSPOL = 1u << 17;
inline constexpr uint32_t SAI_xFRCR_FSOFF = 1u << 18;

// SLOTR
inline constexpr uint32_t SAI_xSLOTR_FBOFF = 0x1Fu << 0;
inline constexpr uint32_t SAI_xSLOTR_SLOTSZ = 3u << 6;
inline constexpr uint32_t SAI_xSLOTR_NBSLOT_POS = 8;
inline constexpr uint32_t SAI_xSLOTR_NBSLOT = 0xFu << SAI_xSLOTR_NBSLOT_POS;  // number of slots - 1
inline constexpr uint32_t SAI_xSLOTR_SLOTEN_POS = 16;
inline constexpr uint32_t SAI_xSLOTR_SLOTEN = 0xFFFFu << SAI_xSLOTR_SLOTEN_POS;
