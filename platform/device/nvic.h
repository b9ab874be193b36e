#pragma once
// Cortex-M7 nested vectored interrupt controller (ARMv7-M architecture reference, B3.4).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct NVIC_Type {
  volatile uint32_t ISER[8];  // 0x000: set-enable, one bit per interrupt
  uint32_t reserved0[24];
  volatile uint32_t ICER[8];  // 0x080: clear-enable
  uint32_t reserved1[24];
  volatile uint32_t ISPR[8];  // 0x100: set-pending
  uint32_t reserved2[24];
  volatile uint32_t ICPR[8];  // 0x180: clear-pending
  uint32_t reserved3[24];
  volatile uint32_t IABR[8];  // 0x200: active (read-only)
  uint32_t reserved4[56];
  // 0x300: one priority byte per interrupt. Byte-wide on purpose: the architecture allows byte access here, and
  // a byte store changes one line's priority without a read-modify-write of its three neighbours.
  volatile uint8_t IP[240];
  uint32_t reserved5[644];
  volatile uint32_t STIR;  // 0xE00: software trigger (write-only)
};

static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);
static_assert(sizeof(NVIC_Type) == 0xE04);

inline NVIC_Type* const NVIC = reinterpret_cast<NVIC_Type*>(NVIC_BASE);

// The STM32F7 implements the top 4 bits of each 8-bit priority field; the low nibble reads zero.
inline constexpr uint32_t NVIC_PRIO_BITS = 4;
