#pragma once
// Digital camera interface (RM0385, section 18.5).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct DCMI_TypeDef {
  volatile uint32_t CR;       // 0x00
  volatile uint32_t SR;       // 0x04: read-only
  volatile uint32_t RIS;      // 0x08: read-only raw interrupt status
  volatile uint32_t IER;      // 0x0C
  volatile uint32_t MIS;      // 0x10: read-only masked interrupt status
  volatile uint32_t ICR;      // 0x14: write-only, 1 clears the flag
  volatile uint32_t ESCR;     // 0x18: embedded synchronisation codes
  volatile uint32_t ESUR;     // 0x1C: their unmask bits
  volatile uint32_t CWSTRTR;  // 0x20: crop window start
  volatile uint32_t CWSIZER;  // 0x24: crop window size
  volatile uint32_t DR;       // 0x28: read-only
};

static_assert(offsetof(DCMI_TypeDef, CR) == 0x00);
static_assert(offsetof(DCMI_TypeDef, SR) == 0x04);
static_assert(offsetof(DCMI_TypeDef, RIS) == 0x08);
static_assert(offsetof(DCMI_TypeDef, IER) == 0x0C);
static_assert(offsetof(DCMI_TypeDef, MIS) == 0x10);
static_assert(offsetof(DCMI_TypeDef, ICR) == 0x14);
static_assert(offsetof(DCMI_TypeDef, ESCR) == 0x18);
static_assert(offsetof(DCMI_TypeDef, ESUR) == 0x1C);
static_assert(offsetof(DCMI_TypeDef, CWSTRTR) == 0x20);
static_assert(offsetof(DCMI_TypeDef, CWSIZER) == 0x24);
static_assert(offsetof(DCMI_TypeDef, DR) == 0x28);
static_assert(sizeof(DCMI_TypeDef) == 0x2C);

inline constexpr uint32_t DCMI_BASE = AHB2PERIPH_BASE + 0x50000u;
inline DCMI_TypeDef* const DCMI = reinterpret_cast<DCMI_TypeDef*>(DCMI_BASE);

// CR
inline constexpr uint32_t DCMI_CR_CAPTURE = 1u << 0;
inline constexpr uint32_t DCMI_CR_CM = 1u << 1;
inline constexpr uint32_t DCMI_CR_CROP = 1u << 2;
inline constexpr uint32_t DCMI_CR_JPEG = 1u << 3;
inline constexpr uint32_t DCMI_CR_ESS = 1u << 4;
inline constexpr uint32_t DCMI_CR_PCKPOL = 1u << 5;
inline constexpr uint32_t DCMI_CR_HSPOL = 1u << 6;
inline constexpr uint32_t DCMI_CR_VSPOL = 1u << 7;
inline constexpr uint32_t DCMI_CR_FCRC = 3u << 8;
inline constexpr uint32_t DCMI_CR_EDM = 3u << 10;
inline constexpr uint32_t DCMI_CR_ENABLE = 1u << 14;
inline constexpr uint32_t DCMI_CR_BSM = 3u << 16;
inline constexpr uint32_t DCMI_CR_OEBS = 1u << 18;
inline constexpr uint32_t DCMI_CR_LSM = 1u << 19;
inline constexpr uint32_t DCMI_CR_OELS = 1u << 20;

// ESCR: frame start, line start, line end and frame end codes, one byte each from bit 0.
inline constexpr uint32_t DCMI_ESCR_FSC_POS = 0;
inline constexpr uint32_t DCMI_ESCR_LSC_POS = 8;
inline constexpr uint32_t DCMI_ESCR_LEC_POS = 16;
inline constexpr uint32_t DCMI_ESCR_FEC_POS = 24;
