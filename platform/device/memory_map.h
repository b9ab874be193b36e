/*
 * Gives the register headers one place to take addresses from: memories and bus regions come
 * first, then the peripheral blocks as offsets from their bus base, then the core's own blocks.
 * Everything is a compile-time integer, so nothing here touches hardware; a header such as flash.h
 * casts a base to a pointer to its register struct. A wrong value still compiles, because the
 * layout checks in those headers cover offsets inside a block and not the base.
 */
#pragma once
// Base addresses of the STM32F746's memories and register blocks (RM0385, memory map) and of the Cortex-M7
// system control space.

#include <cstdint>

inline constexpr uint32_t FLASH_BASE = 0x08000000u;
// DTCM starts 0x10000 bytes (64 KB) lower and ends where SRAM1 begins, so the two form one
// continuous address range.
inline constexpr uint32_t SRAM1_BASE = 0x20010000u;
inline constexpr uint32_t DTCM_BASE = 0x20000000u;

inline constexpr uint32_t PERIPH_BASE = 0x40000000u;
inline constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
inline constexpr uint32_t AHB1PERIPH_BASE = PERIPH_BASE + 0x00020000u;
// Written out in full because AHB2 lies in a separate region, 0x10000000 above PERIPH_BASE, not a
// small step from it like the other buses.
inline constexpr uint32_t AHB2PERIPH_BASE = 0x50000000u;

// Blocks on this bus sit on 0x400 (1 KB) boundaries, but the numbering has gaps: TIM14 is at
// 0x2000 and RTC at 0x2800. Look an address up by name instead of stepping from a neighbour.
inline constexpr uint32_t TIM2_BASE = APB1PERIPH_BASE + 0x0000u;
inline constexpr uint32_t TIM3_BASE = APB1PERIPH_BASE + 0x0400u;
inline constexpr uint32_t TIM4_BASE = APB1PERIPH_BASE + 0x0800u;
inline constexpr uint32_t TIM5_BASE = APB1PERIPH_BASE + 0x0C00u;
inline constexpr uint32_t TIM6_BASE = APB1PERIPH_BASE + 0x1000u;
inline constexpr uint32_t TIM7_BASE = APB1PERIPH_BASE + 0x1400u;
inline constexpr uint32_t TIM12_BASE = APB1PERIPH_BASE + 0x1800u;
inline constexpr uint32_t TIM13_BASE = APB1PERIPH_BASE + 0x1C00u;
inline constexpr uint32_t TIM14_BASE = APB1PERIPH_BASE + 0x2000u;
inline constexpr uint32_t RTC_BASE = APB1PERIPH_BASE + 0x2800u;
inline constexpr uint32_t SPI2_BASE = APB1PERIPH_BASE + 0x3800u;
inline constexpr uint32_t SPI3_BASE = APB1PERIPH_BASE + 0x3C00u;
inline constexpr uint32_t USART2_BASE = APB1PERIPH_BASE + 0x4400u;
inline constexpr uint32_t USART3_BASE = APB1PERIPH_BASE + 0x4800u;
inline constexpr uint32_t UART4_BASE = APB1PERIPH_BASE + 0x4C00u;
inline constexpr uint32_t UART5_BASE = APB1PERIPH_BASE + 0x5000u;
inline constexpr uint32_t I2C1_BASE = APB1PERIPH_BASE + 0x5400u;
inline constexpr uint32_t I2C2_BASE = APB1PERIPH_BASE + 0x5800u;
inline constexpr uint32_t I2C3_BASE = APB1PERIPH_BASE + 0x5C00u;
inline constexpr uint32_t I2C4_BASE = APB1PERIPH_BASE + 0x6000u;
inline constexpr uint32_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
inline constexpr uint32_t UART7_BASE = APB1PERIPH_BASE + 0x7800u;
inline constexpr uint32_t UART8_BASE = APB1PERIPH_BASE + 0x7C00u;

// Instance numbers do not tell the bus: USART1 and USART6 are here, USART2 and USART3 on APB1.
inline constexpr uint32_t TIM1_BASE = APB2PERIPH_BASE + 0x0000u;
inline constexpr uint32_t TIM8_BASE = APB2PERIPH_BASE + 0x0400u;
inline constexpr uint32_t USART1_BASE = APB2PERIPH_BASE + 0x1000u;
inline constexpr uint32_t USART6_BASE = APB2PERIPH_BASE + 0x1400u;
inline constexpr uint32_t SPI1_BASE = APB2PERIPH_BASE + 0x3000u;
inline constexpr uint32_t SPI4_BASE = APB2PERIPH_BASE + 0x3400u;
inline constexpr uint32_t TIM9_BASE = APB2PERIPH_BASE + 0x4000u;
inline constexpr uint32_t TIM10_BASE = APB2PERIPH_BASE + 0x4400u;
inline constexpr uint32_t TIM11_BASE = APB2PERIPH_BASE + 0x4800u;
inline constexpr uint32_t SPI5_BASE = APB2PERIPH_BASE + 0x5000u;
inline constexpr uint32_t SPI6_BASE = APB2PERIPH_BASE + 0x5400u;

inline constexpr uint32_t CRC_BASE = AHB1PERIPH_BASE + 0x3000u;
inline constexpr uint32_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;
// The flash interface registers; FLASH_BASE above is the flash memory itself.
inline constexpr uint32_t FLASH_R_BASE = AHB1PERIPH_BASE + 0x3C00u;

// Belongs to the Cortex-M core, so it does not derive from PERIPH_BASE; SCB, for example, resolves
// to 0xE000ED00.
inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
inline constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00u;
