#pragma once
// Chrom-ART accelerator DMA2D (RM0385, section 9.5).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

inline constexpr uint32_t DMA2D_BASE = AHB1PERIPH_BASE + 0xB000u;

struct DMA2D_TypeDef {
  volatile uint32_t CR;           // 0x00
  volatile uint32_t ISR;          // 0x04: read-only
  volatile uint32_t IFCR;         // 0x08: 1 clears the ISR flag
  volatile uint32_t FGMAR;        // 0x0C: foreground memory address
  volatile uint32_t FGOR;         // 0x10: foreground line offset
  volatile uint32_t BGMAR;        // 0x14
  volatile uint32_t BGOR;         // 0x18
  volatile uint32_t FGPFCCR;      // 0x1C: foreground pixel format and alpha
  volatile uint32_t FGCOLR;       // 0x20
  volatile uint32_t BGPFCCR;      // 0x24
  volatile uint32_t BGCOLR;       // 0x28
  volatile uint32_t FGCMAR;       // 0x2C
  volatile uint32_t BGCMAR;       // 0x30
  volatile uint32_t OPFCCR;       // 0x34: output pixel format
  volatile uint32_t OCOLR;        // 0x38: output colour (register-to-memory)
  volatile uint32_t OMAR;         // 0x3C: output memory address
  volatile uint32_t OOR;          // 0x40: output line offset
  volatile uint32_t NLR;          // 0x44: pixels per line and number of lines
  volatile uint32_t LWR;          // 0x48: line watermark
  volatile uint32_t AMTCR;        // 0x4C: AHB master timer
  uint32_t RESERVED[236];         // 0x50
  volatile uint32_t FGCLUT[256];  // 0x400
  volatile uint32_t BGCLUT[256];  // 0x800
};

static_assert(offsetof(DMA2D_TypeDef, CR) == 0x00);
static_assert(offsetof(DMA2D_TypeDef, ISR) == 0x04);
static_assert(offsetof(DMA2D_TypeDef, IFCR) == 0x08);
static_assert(offsetof(DMA2D_TypeDef, FGMAR) == 0x0C);
static_assert(offsetof(DMA2D_TypeDef, FGOR) == 0x10);
static_assert(offsetof(DMA2D_TypeDef, BGMAR) == 0x14);
static_assert(offsetof(DMA2D_TypeDef, BGOR) == 0x18);
static_assert(offsetof(DMA2D_TypeDef, FGPFCCR) == 0x1C);
static_assert(offsetof(DMA2D_TypeDef, FGCOLR) == 0x20);
static_assert(offsetof(DMA2D_TypeDef, BGPFCCR) == 0x24);
static_assert(offsetof(DMA2D_TypeDef, BGCOLR) == 0x28);
static_assert(offsetof(DMA2D_TypeDef, FGCMAR) == 0x2C);
static_assert(offsetof(DMA2D_TypeDef, BGCMAR) == 0x30);
static_assert(offsetof(DMA2D_TypeDef, OPFCCR) == 0x34);
static_assert(offsetof(DMA2D_TypeDef, OCOLR) == 0x38);
static_assert(offsetof(DMA2D_TypeDef, OMAR) == 0x3C);
static_assert(offsetof(DMA2D_TypeDef, OOR) == 0x40);
static_assert(offsetof(DMA2D_TypeDef, NLR) == 0x44);
static_assert(offsetof(DMA2D_TypeDef, LWR) == 0x48);
static_assert(offsetof(DMA2D_TypeDef, AMTCR) == 0x4C);
static_assert(offsetof(DMA2D_TypeDef, FGCLUT) == 0x400);
static_assert(offsetof(DMA2D_TypeDef, BGCLUT) == 0x800);
static_assert(sizeof(DMA2D_TypeDef) == 0xC00);

inline DMA2D_TypeDef* const DMA2D = reinterpret_cast<DMA2D_TypeDef*>(DMA2D_BASE);

// CR
inline constexpr uint32_t DMA2D_CR_START = 1u << 0;
inline constexpr uint32_t DMA2D_CR_TEIE = 1u << 8;
inline constexpr uint32_t DMA2D_CR_TCIE = 1u << 9;
inline constexpr uint32_t DMA2D_CR_TWIE = 1u << 10;
inline constexpr uint32_t DMA2D_CR_CAEIE = 1u << 11;
inline constexpr uint32_t DMA2D_CR_CTCIE = 1u << 12;
inline constexpr uint32_t DMA2D_CR_CEIE = 1u << 13;
inline constexpr uint32_t DMA2D_CR_MODE = 3u << 16;

// ISR and IFCR share bit positions.
inline constexpr uint32_t DMA2D_ISR_TEIF = 1u << 0;
inline constexpr uint32_t DMA2D_ISR_TCIF = 1u << 1;
inline constexpr uint32_t DMA2D_ISR_TWIF = 1u << 2;
inline constexpr uint32_t DMA2D_ISR_CAEIF = 1u << 3;
inline constexpr uint32_t DMA2D_ISR_CTCIF = 1u << 4;
inline constexpr uint32_t DMA2D_ISR_CEIF = 1u << 5;

// FGPFCCR and BGPFCCR
inline constexpr uint32_t DMA2D_xGPFCCR_CM = 0xFu << 0;
inline constexpr uint32_t DMA2D_xGPFCCR_AM_Pos = 16;
inline constexpr uint32_t DMA2D_xGPFCCR_AM = 3u << DMA2D_xGPFCCR_AM_Pos;
inline constexpr uint32_t DMA2D_xGPFCCR_ALPHA_Pos = 24;
inline constexpr uint32_t DMA2D_xGPFCCR_ALPHA = 0xFFu << DMA2D_xGPFCCR_ALPHA_Pos;
// xGCOLR: the colour of an A4 or A8 layer, 24 bits RGB.
inline constexpr uint32_t DMA2D_xGCOLR_RGB = 0x00FFFFFFu;

// OPFCCR
inline constexpr uint32_t DMA2D_OPFCCR_CM = 7u << 0;

// FGOR, BGOR, OOR: the line offset in pixels.
inline constexpr uint32_t DMA2D_OOR_LO = 0x3FFFu;
