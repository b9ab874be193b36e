#pragma once
// System configuration controller (RM0385, section 7.2): memory remap, Ethernet PHY interface, the EXTI line
// sources and the I/O compensation cell.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SYSCFG_TypeDef {
  volatile uint32_t MEMRMP;   // 0x00
  volatile uint32_t PMC;      // 0x04
  volatile uint32_t EXTICR1;  // 0x08: sources of EXTI lines 0-3
  volatile uint32_t EXTICR2;  // 0x0C: lines 4-7
  volatile uint32_t EXTICR3;  // 0x10: lines 8-11
  volatile uint32_t EXTICR4;  // 0x14: lines 12-15
  uint32_t reserved0[2];      // 0x18
  volatile uint32_t CMPCR;    // 0x20
};

static_assert(offsetof(SYSCFG_TypeDef, MEMRMP) == 0x00);
static_assert(offsetof(SYSCFG_TypeDef, PMC) == 0x04);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR1) == 0x08);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR2) == 0x0C);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR3) == 0x10);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR4) == 0x14);
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);
static_assert(sizeof(SYSCFG_TypeDef) == 0x24);

inline constexpr uint32_t SYSCFG_BASE = APB2PERIPH_BASE + 0x3800u;
inline SYSCFG_TypeDef* const SYSCFG = reinterpret_cast<SYSCFG_TypeDef*>(SYSCFG_BASE);

// EXTICRx: four lines per register, a 4-bit port index per line (0 = port A ... 10 = port K).
inline constexpr uint32_t SYSCFG_EXTICR_LINES_PER_REGISTER = 4;
inline constexpr uint32_t SYSCFG_EXTICR_FIELD_BITS = 4;
inline constexpr uint32_t SYSCFG_EXTICR_FIELD_MASK = 0xFu;

// The EXTICR register that holds the source of `line` (0-15).
inline volatile uint32_t& syscfg_exticr(uint32_t line) {
  switch (line / SYSCFG_EXTICR_LINES_PER_REGISTER) {
    case 0:
      return SYSCFG->EXTICR1;
    case 1:
      return SYSCFG->EXTICR2;
    case 2:
      return SYSCFG->EXTICR3;
    default:
      return SYSCFG->EXTICR4;
  }
}
