/*
 * Gives typed access to the power controller, whose voltage-scale and over-drive bits are set in
 * CR1 and confirmed by polling the matching CSR1 flag.
 */
#pragma once
// Power controller (RM0385, section 4.4).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct PWR_TypeDef {
  volatile uint32_t CR1;   // 0x00
  volatile uint32_t CSR1;  // 0x04
  volatile uint32_t CR2;   // 0x08
  volatile uint32_t CSR2;  // 0x0C
};

static_assert(offsetof(PWR_TypeDef, CR1) == 0x00);
static_assert(offsetof(PWR_TypeDef, CSR1) == 0x04);
static_assert(offsetof(PWR_TypeDef, CR2) == 0x08);
static_assert(offsetof(PWR_TypeDef, CSR2) == 0x0C);
static_assert(sizeof(PWR_TypeDef) == 0x10);

inline PWR_TypeDef* const PWR = reinterpret_cast<PWR_TypeDef*>(PWR_BASE);

// CR1
inline constexpr uint32_t PWR_CR1_DBP = 1u << 8;  // write access to the backup domain (RCC BDCR, RTC, BKPSRAM)
// Clear this mask before OR-ing in a scale: 3 | 2 is still 3, so scale 2 would never take effect.
inline constexpr uint32_t PWR_CR1_VOS = 3u << 14;
inline constexpr uint32_t PWR_CR1_VOS_SCALE1 = 3u << 14;
inline constexpr uint32_t PWR_CR1_VOS_SCALE2 = 2u << 14;
inline constexpr uint32_t PWR_CR1_VOS_SCALE3 = 1u << 14;
inline constexpr uint32_t PWR_CR1_ODEN = 1u << 16;
// Set only after ODRDY reads 1, then wait for ODSWRDY before raising the clock.
inline constexpr uint32_t PWR_CR1_ODSWEN = 1u << 17;

// CSR1
inline constexpr uint32_t PWR_CSR1_VOSRDY = 1u << 14;
inline constexpr uint32_t PWR_CSR1_ODRDY = 1u << 16;
inline constexpr uint32_t PWR_CSR1_ODSWRDY = 1u << 17;
