#pragma once
// The board's figures and the HAL's time limits. The time limits count ticks of the HAL time base, nominally
// milliseconds; they are the ones the chip's own driver uses, so a failing oscillator takes as long to report
// here as it would there.

#include <cstdint>

// Oscillator frequencies in Hz. HSE is the board's 25 MHz crystal; the others are the chip's nominal values.
inline constexpr uint32_t HSE_VALUE = 25000000u;
inline constexpr uint32_t HSI_VALUE = 16000000u;
inline constexpr uint32_t LSE_VALUE = 32768u;
inline constexpr uint32_t LSI_VALUE = 32000u;

// Preemption priority of the time base interrupt.
inline constexpr uint32_t TICK_INT_PRIORITY = 0u;

// Time limits, in ticks.
inline constexpr uint32_t HSE_STARTUP_TIMEOUT = 100u;
inline constexpr uint32_t LSE_STARTUP_TIMEOUT = 5000u;
inline constexpr uint32_t HSI_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t LSI_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t PLL_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t PLLI2S_TIMEOUT_VALUE = 100u;
inline constexpr uint32_t PLLSAI_TIMEOUT_VALUE = 100u;
inline constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000u;
inline constexpr uint32_t RCC_DBP_TIMEOUT_VALUE = 100u;
inline constexpr uint32_t PWR_OVERDRIVE_TIMEOUT_VALUE = 1000u;
