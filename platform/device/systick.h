#pragma once
// Cortex-M7 SysTick timer (ARMv7-M architecture reference, B3.3).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SysTick_Type {
  volatile uint32_t CTRL;   // 0x00
  volatile uint32_t LOAD;   // 0x04
  volatile uint32_t VAL;    // 0x08
  volatile uint32_t CALIB;  // 0x0C
};

static_assert(offsetof(SysTick_Type, CTRL) == 0x00);
static_assert(offsetof(SysTick_Type, LOAD) == 0x04);
static_assert(offsetof(SysTick_Type, VAL) == 0x08);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);
static_assert(sizeof(SysTick_Type) == 0x10);

inline SysTick_Type* const SysTick = reinterpret_cast<SysTick_Type*>(SysTick_BASE);

// CTRL
inline constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
inline constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
inline constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1: the processor clock (HCLK), 0: HCLK / 8
inline constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;

// LOAD and VAL are 24 bits wide.
inline constexpr uint32_t SysTick_LOAD_RELOAD_MAX = 0x00FFFFFFu;
