#pragma once
// LCD-TFT display controller (RM0385, section 18.7): the global registers, and the two layers, each a block of
// its own 0x80 apart.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

inline constexpr uint32_t LTDC_BASE = APB2PERIPH_BASE + 0x6800u;
inline constexpr uint32_t LTDC_Layer1_BASE = LTDC_BASE + 0x0084u;
inline constexpr uint32_t LTDC_Layer2_BASE = LTDC_BASE + 0x0104u;

struct LTDC_TypeDef {
  uint32_t RESERVED0[2];    // 0x00
  volatile uint32_t SSCR;   // 0x08: synchronization size
  volatile uint32_t BPCR;   // 0x0C: back porch
  volatile uint32_t AWCR;   // 0x10: active width
  volatile uint32_t TWCR;   // 0x14: total width
  volatile uint32_t GCR;    // 0x18: global control
  uint32_t RESERVED1[2];    // 0x1C
  volatile uint32_t SRCR;   // 0x24: shadow reload
  uint32_t RESERVED2[1];    // 0x28
  volatile uint32_t BCCR;   // 0x2C: background colour
  uint32_t RESERVED3[1];    // 0x30
  volatile uint32_t IER;    // 0x34
  volatile uint32_t ISR;    // 0x38: read-only
  volatile uint32_t ICR;    // 0x3C: write-only, 1 clears the ISR flag
  volatile uint32_t LIPCR;  // 0x40: line interrupt position
  volatile uint32_t CPSR;   // 0x44: current position, read-only
  volatile uint32_t CDSR;   // 0x48: current display status, read-only
};

static_assert(offsetof(LTDC_TypeDef, SSCR) == 0x08);
static_assert(offsetof(LTDC_TypeDef, BPCR) == 0x0C);
static_assert(offsetof(LTDC_TypeDef, AWCR) == 0x10);
static_assert(offsetof(LTDC_TypeDef, TWCR) == 0x14);
static_assert(offsetof(LTDC_TypeDef, GCR) == 0x18);
static_assert(offsetof(LTDC_TypeDef, SRCR) == 0x24);
static_assert(offsetof(LTDC_TypeDef, BCCR) == 0x2C);
static_assert(offsetof(LTDC_TypeDef, IER) == 0x34);
static_assert(offsetof(LTDC_TypeDef, ISR) == 0x38);
static_assert(offsetof(LTDC_TypeDef, ICR) == 0x3C);
static_assert(offsetof(LTDC_TypeDef, LIPCR) == 0x40);
static_assert(offsetof(LTDC_TypeDef, CPSR) == 0x44);
static_assert(offsetof(LTDC_TypeDef, CDSR) == 0x48);
static_assert(sizeof(LTDC_TypeDef) == 0x4C);

struct LTDC_Layer_TypeDef {
  volatile uint32_t CR;      // 0x00
  volatile uint32_t WHPCR;   // 0x04: window horizontal start and stop
  volatile uint32_t WVPCR;   // 0x08: window vertical start and stop
  volatile uint32_t CKCR;    // 0x0C: colour keying
  volatile uint32_t PFCR;    // 0x10: pixel format
  volatile uint32_t CACR;    // 0x14: constant alpha
  volatile uint32_t DCCR;    // 0x18: default colour
  volatile uint32_t BFCR;    // 0x1C: blending factors
  uint32_t RESERVED0[2];     // 0x20
  volatile uint32_t CFBAR;   // 0x28: frame buffer address
  volatile uint32_t CFBLR;   // 0x2C: frame buffer pitch and line length
  volatile uint32_t CFBLNR;  // 0x30: frame buffer line count
  uint32_t RESERVED1[3];     // 0x34
  volatile uint32_t CLUTWR;  // 0x40: colour look-up table write, write-only
};

static_assert(offsetof(LTDC_Layer_TypeDef, CR) == 0x00);
static_assert(offsetof(LTDC_Layer_TypeDef, WHPCR) == 0x04);
static_assert(offsetof(LTDC_Layer_TypeDef, WVPCR) == 0x08);
static_assert(offsetof(LTDC_Layer_TypeDef, CKCR) == 0x0C);
static_assert(offsetof(LTDC_Layer_TypeDef, PFCR) == 0x10);
static_assert(offsetof(LTDC_Layer_TypeDef, CACR) == 0x14);
static_assert(offsetof(LTDC_Layer_TypeDef, DCCR) == 0x18);
static_assert(offsetof(LTDC_Layer_TypeDef, BFCR) == 0x1C);
static_assert(offsetof(LTDC_Layer_TypeDef, CFBAR) == 0x28);
static_assert(offsetof(LTDC_Layer_TypeDef, CFBLR) == 0x2C);
static_assert(offsetof(LTDC_Layer_TypeDef, CFBLNR) == 0x30);
static_assert(offsetof(LTDC_Layer_TypeDef, CLUTWR) == 0x40);
static_assert(sizeof(LTDC_Layer_TypeDef) == 0x44);
static_assert(LTDC_Layer2_BASE - LTDC_Layer1_BASE == 0x80);

inline LTDC_TypeDef* const LTDC = reinterpret_cast<LTDC_TypeDef*>(LTDC_BASE);
inline LTDC_Layer_TypeDef* const LTDC_Layer1 = reinterpret_cast<LTDC_Layer_TypeDef*>(LTDC_Layer1_BASE);
inline LTDC_Layer_TypeDef* const LTDC_Layer2 = reinterpret_cast<LTDC_Layer_TypeDef*>(LTDC_Layer2_BASE);

// SSCR, BPCR, AWCR, TWCR: the horizontal count in bits 27:16, the vertical one in bits 10:0.
inline constexpr uint32_t LTDC_H_Pos = 16;
inline constexpr uint32_t LTDC_H_FIELD = 0xFFFu;
inline constexpr uint32_t LTDC_V_FIELD = 0x7FFu;
inline constexpr uint32_t LTDC_BPCR_AHBP = LTDC_H_FIELD << LTDC_H_Pos;
inline constexpr uint32_t LTDC_BPCR_AVBP = LTDC_V_FIELD;

// GCR
inline constexpr uint32_t LTDC_GCR_LTDCEN = 1u << 0;
inline constexpr uint32_t LTDC_GCR_DEN = 1u << 16;
inline constexpr uint32_t LTDC_GCR_PCPOL = 1u << 28;
inline constexpr uint32_t LTDC_GCR_DEPOL = 1u << 29;
inline constexpr uint32_t LTDC_GCR_VSPOL = 1u << 30;
inline constexpr uint32_t LTDC_GCR_HSPOL = 1u << 31;

// SRCR
inline constexpr uint32_t LTDC_SRCR_IMR = 1u << 0;
inline constexpr uint32_t LTDC_SRCR_VBR = 1u << 1;

// IER, ISR and ICR share bit positions for their sources.
inline constexpr uint32_t LTDC_IER_LIE = 1u << 0;
inline constexpr uint32_t LTDC_IER_FUIE = 1u << 1;
inline constexpr uint32_t LTDC_IER_TERRIE = 1u << 2;
inline constexpr uint32_t LTDC_IER_RRIE = 1u << 3;
inline constexpr uint32_t LTDC_ISR_LIF = 1u << 0;
inline constexpr uint32_t LTDC_ISR_FUIF = 1u << 1;
inline constexpr uint32_t LTDC_ISR_TERRIF = 1u << 2;
inline constexpr uint32_t LTDC_ISR_RRIF = 1u << 3;

// Layer CR
inline constexpr uint32_t LTDC_LxCR_LEN = 1u << 0;
inline constexpr uint32_t LTDC_LxCR_COLKEN = 1u << 1;
inline constexpr uint32_t LTDC_LxCR_CLUTEN = 1u << 4;

// Layer CFBLR: pitch in bits 28:16, line length (bytes + 3) in bits 12:0.
inline constexpr uint32_t LTDC_LxCFBLR_CFBP_Pos = 16;
