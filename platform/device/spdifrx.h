/*
 * Maps the SPDIF receiver's registers onto a struct at a fixed address, so code reaches the
 * hardware through SPDIFRX and builds CR values from the masks. The asserts stop the build if an
 * edit moves a register off its offset.
 */
#pragma once
// SPDIF receiver (RM0385, section 33.5).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SPDIFRX_TypeDef {
  volatile uint32_t CR;    // 0x00
  volatile uint32_t IMR;   // 0x04
  volatile uint32_t SR;    // 0x08: read-only
  // Assign the flags to clear with a plain write; a read-modify-write would start from a read that
  // this register does not support.
  volatile uint32_t IFCR;  // 0x0C: write-only, 1 clears the flag
  volatile uint32_t DR;    // 0x10: read-only
  volatile uint32_t CSR;   // 0x14: read-only channel status and user bits
  volatile uint32_t DIR;   // 0x18: read-only
};

static_assert(offsetof(SPDIFRX_TypeDef, CR) == 0x00);
static_assert(offsetof(SPDIFRX_TypeDef, IMR) == 0x04);
static_assert(offsetof(SPDIFRX_TypeDef, SR) == 0x08);
static_assert(offsetof(SPDIFRX_TypeDef, IFCR) == 0x0C);
static_assert(offsetof(SPDIFRX_TypeDef, DR) == 0x10);
static_assert(offsetof(SPDIFRX_TypeDef, CSR) == 0x14);
static_assert(offsetof(SPDIFRX_TypeDef, DIR) == 0x18);
static_assert(sizeof(SPDIFRX_TypeDef) == 0x1C);

inline constexpr uint32_t SPDIFRX_BASE = APB1PERIPH_BASE + 0x4000u;
inline SPDIFRX_TypeDef* const SPDIFRX = reinterpret_cast<SPDIFRX_TypeDef*>(SPDIFRX_BASE);

// CR
inline constexpr uint32_t SPDIFRX_CR_SPDIFEN = 3u << 0;  // 0 idle, 1 synchronise, 3 receive
inline constexpr uint32_t SPDIFRX_CR_RXDMAEN = 1u << 2;
inline constexpr uint32_t SPDIFRX_CR_RXSTEO = 1u << 3;
inline constexpr uint32_t SPDIFRX_CR_DRFMT = 3u << 4;
// PMSK, VMSK, CUMSK and PTMSK work in reverse: a 1 keeps those status bits out of DR, a 0 lets
// them through.
inline constexpr uint32_t SPDIFRX_CR_PMSK = 1u << 6;
inline constexpr uint32_t SPDIFRX_CR_VMSK = 1u << 7;
inline constexpr uint32_t SPDIFRX_CR_CUMSK = 1u << 8;
inline constexpr uint32_t SPDIFRX_CR_PTMSK = 1u << 9;
inline constexpr uint32_t SPDIFRX_CR_CBDMAEN = 1u << 10;
inline constexpr uint32_t SPDIFRX_CR_CHSEL = 1u << 11;
inline constexpr uint32_t SPDIFRX_CR_NBTR = 3u << 12;
inline constexpr uint32_t SPDIFRX_CR_WFA = 1u << 14;
// The input number goes in bits 18:16, so input 3 is 3u << 16 = 0x30000.
inline constexpr uint32_t SPDIFRX_CR_INSEL = 7u << 16;
