#pragma once
// CRC calculation unit (RM0385, section 14.4).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct CRC_TypeDef {
  volatile uint32_t DR;    // 0x00: a write feeds 8, 16 or 32 bits as wide as the access; a read gives the CRC
  volatile uint32_t IDR;   // 0x04: general-purpose 8-bit scratch register
  volatile uint32_t CR;    // 0x08
  uint32_t reserved0;      // 0x0C
  volatile uint32_t INIT;  // 0x10: loaded into DR by CR RESET
  volatile uint32_t POL;   // 0x14
};

static_assert(offsetof(CRC_TypeDef, DR) == 0x00);
static_assert(offsetof(CRC_TypeDef, IDR) == 0x04);
static_assert(offsetof(CRC_TypeDef, CR) == 0x08);
static_assert(offsetof(CRC_TypeDef, INIT) == 0x10);
static_assert(offsetof(CRC_TypeDef, POL) == 0x14);
static_assert(sizeof(CRC_TypeDef) == 0x18);

inline CRC_TypeDef* const CRC = reinterpret_cast<CRC_TypeDef*>(CRC_BASE);

// CR
inline constexpr uint32_t CRC_CR_RESET = 1u << 0;  // write 1: DR takes INIT; reads 0
inline constexpr uint32_t CRC_CR_POLYSIZE = 3u << 3;
inline constexpr uint32_t CRC_CR_REV_IN = 3u << 5;
inline constexpr uint32_t CRC_CR_REV_OUT = 1u << 7;
