/*
 * Overlays a struct on the flash interface registers so that wait states, prefetch and the ART
 * accelerator can be set through FLASH->ACR.
 */
#pragma once
// Embedded flash interface (RM0385, section 3.7).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct FLASH_TypeDef {
  volatile uint32_t ACR;      // 0x00
  volatile uint32_t KEYR;     // 0x04
  volatile uint32_t OPTKEYR;  // 0x08
  volatile uint32_t SR;       // 0x0C
  volatile uint32_t CR;       // 0x10
  volatile uint32_t OPTCR;    // 0x14
  volatile uint32_t OPTCR1;   // 0x18
};

// These checks stop the build if a field is added, removed or reordered, which would silently move
// later accesses to another register.
static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00);
static_assert(offsetof(FLASH_TypeDef, KEYR) == 0x04);
static_assert(offsetof(FLASH_TypeDef, OPTKEYR) == 0x08);
static_assert(offsetof(FLASH_TypeDef, SR) == 0x0C);
static_assert(offsetof(FLASH_TypeDef, CR) == 0x10);
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);
static_assert(offsetof(FLASH_TypeDef, OPTCR1) == 0x18);
static_assert(sizeof(FLASH_TypeDef) == 0x1C);

// Built on FLASH_R_BASE (0x40023C00), not FLASH_BASE, which is where the program memory starts.
inline FLASH_TypeDef* const FLASH = reinterpret_cast<FLASH_TypeDef*>(FLASH_R_BASE);

// ACR
inline constexpr uint32_t FLASH_ACR_LATENCY = 0xFu << 0;  // wait states, 0 to 15
inline constexpr uint32_t FLASH_ACR_PRFTEN = 1u << 8;
inline constexpr uint32_t FLASH_ACR_ARTEN = 1u << 9;
inline constexpr uint32_t FLASH_ACR_ARTRST = 1u << 11;
