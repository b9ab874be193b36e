#pragma once
// External interrupt/event controller (RM0385, section 11.9). Lines 0-15 take their source from a GPIO pin of
// the same number (selected in SYSCFG EXTICRx); lines 16-23 are internal sources.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct EXTI_TypeDef {
  volatile uint32_t IMR;    // 0x00: interrupt request not masked
  volatile uint32_t EMR;    // 0x04: event request not masked
  volatile uint32_t RTSR;   // 0x08: rising-edge trigger enabled
  volatile uint32_t FTSR;   // 0x0C: falling-edge trigger enabled
  volatile uint32_t SWIER;  // 0x10: software interrupt event
  volatile uint32_t PR;     // 0x14: pending; write 1 to clear, so never read-modify-write it
};

static_assert(offsetof(EXTI_TypeDef, IMR) == 0x00);
static_assert(offsetof(EXTI_TypeDef, EMR) == 0x04);
static_assert(offsetof(EXTI_TypeDef, RTSR) == 0x08);
static_assert(offsetof(EXTI_TypeDef, FTSR) == 0x0C);
static_assert(offsetof(EXTI_TypeDef, SWIER) == 0x10);
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);
static_assert(sizeof(EXTI_TypeDef) == 0x18);

inline constexpr uint32_t EXTI_BASE = APB2PERIPH_BASE + 0x3C00u;
inline EXTI_TypeDef* const EXTI = reinterpret_cast<EXTI_TypeDef*>(EXTI_BASE);

// Lines 0-23 are implemented; the bits above read zero.
inline constexpr uint32_t EXTI_LINE_MASK = 0x00FFFFFFu;
