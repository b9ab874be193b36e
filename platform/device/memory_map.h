#pragma once
// Base addresses of the STM32F746's memories and register blocks (RM0385, memory map) and of the Cortex-M7
// system control space.

#include <cstdint>

inline constexpr uint32_t FLASH_BASE = 0x08000000u;
inline constexpr uint32_t SRAM1_BASE = 0x20010000u;
inline constexpr uint32_t DTCM_BASE = 0x20000000u;

inline constexpr uint32_t PERIPH_BASE = 0x40000000u;
inline constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
inline constexpr uint32_t AHB1PERIPH_BASE = PERIPH_BASE + 0x00020000u;
inline constexpr uint32_t AHB2PERIPH_BASE = 0x50000000u;

inline constexpr uint32_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;

inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
inline constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00u;
