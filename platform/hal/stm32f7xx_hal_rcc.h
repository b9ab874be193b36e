#pragma once
// Clock controller: oscillators and the main PLL, the system clock and bus dividers, and the frequency queries.

#include <cstdint>

#include "stm32f7xx_hal_def.h"

extern "C" {

// RCC_OscInitTypeDef.OscillatorType: which oscillators a call configures; the others are left as they are.
inline constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x2u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x4u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x8u;

// HSEState and LSEState: the values of the enable and bypass bits (RCC CR, BDCR).
inline constexpr uint32_t RCC_HSE_OFF = 0x0u;
inline constexpr uint32_t RCC_HSE_ON = 0x10000u;
inline constexpr uint32_t RCC_HSE_BYPASS = 0x50000u;
inline constexpr uint32_t RCC_LSE_OFF = 0x0u;
inline constexpr uint32_t RCC_LSE_ON = 0x1u;
inline constexpr uint32_t RCC_LSE_BYPASS = 0x5u;
inline constexpr uint32_t RCC_HSI_OFF = 0x0u;
inline constexpr uint32_t RCC_HSI_ON = 0x1u;
inline constexpr uint32_t RCC_LSI_OFF = 0x0u;
inline constexpr uint32_t RCC_LSI_ON = 0x1u;

// PLLState: NONE leaves the PLL alone, ON stops, (re)configures and restarts it, OFF stops it.
inline constexpr uint32_t RCC_PLL_NONE = 0x0u;
inline constexpr uint32_t RCC_PLL_OFF = 0x1u;
inline constexpr uint32_t RCC_PLL_ON = 0x2u;
inline constexpr uint32_t RCC_PLLSOURCE_HSI = 0x0u;
inline constexpr uint32_t RCC_PLLSOURCE_HSE = 0x400000u;

// RCC_ClkInitTypeDef.ClockType
inline constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
inline constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;

// SYSCLKSource: the RCC CFGR SW values.
inline constexpr uint32_t RCC_SYSCLKSOURCE_HSI = 0x0u;
inline constexpr uint32_t RCC_SYSCLKSOURCE_HSE = 0x1u;
inline constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = 0x2u;

// AHBCLKDivider: RCC CFGR HPRE values.
inline constexpr uint32_t RCC_SYSCLK_DIV1 = 0x00u;
inline constexpr uint32_t RCC_SYSCLK_DIV2 = 0x80u;
inline constexpr uint32_t RCC_SYSCLK_DIV4 = 0x90u;
inline constexpr uint32_t RCC_SYSCLK_DIV8 = 0xA0u;
inline constexpr uint32_t RCC_SYSCLK_DIV16 = 0xB0u;
inline constexpr uint32_t RCC_SYSCLK_DIV64 = 0xC0u;
inline constexpr uint32_t RCC_SYSCLK_DIV128 = 0xD0u;
inline constexpr uint32_t RCC_SYSCLK_DIV256 = 0xE0u;
inline constexpr uint32_t RCC_SYSCLK_DIV512 = 0xF0u;

// APB1CLKDivider and APB2CLKDivider: RCC CFGR PPRE1 values; for APB2 the HAL shifts them into PPRE2.
inline constexpr uint32_t RCC_HCLK_DIV1 = 0x0000u;
inline constexpr uint32_t RCC_HCLK_DIV2 = 0x1000u;
inline constexpr uint32_t RCC_HCLK_DIV4 = 0x1400u;
inline constexpr uint32_t RCC_HCLK_DIV8 = 0x1800u;
inline constexpr uint32_t RCC_HCLK_DIV16 = 0x1C00u;

// FLatency: flash wait states (FLASH ACR LATENCY).
inline constexpr uint32_t FLASH_LATENCY_0 = 0u;
inline constexpr uint32_t FLASH_LATENCY_1 = 1u;
inline constexpr uint32_t FLASH_LATENCY_2 = 2u;
inline constexpr uint32_t FLASH_LATENCY_3 = 3u;
inline constexpr uint32_t FLASH_LATENCY_4 = 4u;
inline constexpr uint32_t FLASH_LATENCY_5 = 5u;
inline constexpr uint32_t FLASH_LATENCY_6 = 6u;
inline constexpr uint32_t FLASH_LATENCY_7 = 7u;

// The main PLL: source, input divider M (2 to 63), VCO multiplier N (50 to 432), system-clock divider P (the
// divider itself: 2, 4, 6 or 8) and Q divider (2 to 15).
struct RCC_PLLInitTypeDef {
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLM;
  uint32_t PLLN;
  uint32_t PLLP;
  uint32_t PLLQ;
};

// Read according to OscillatorType: the fields of an oscillator that is not selected are never read, nor is
// anything of PLL beyond PLLState when that is RCC_PLL_NONE.
struct RCC_OscInitTypeDef {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;  // HSITRIM, 0 to 31
  uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
};

// Read according to ClockType.
struct RCC_ClkInitTypeDef {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
};

// Configures the selected oscillators and the main PLL and waits for each to be ready (or stopped).
// HAL_ERROR when asked to stop or reprogram what the system clock runs on (HSE feeding it directly or through
// the PLL, HSI likewise, or the main PLL itself); HAL_TIMEOUT when a ready flag does not come in time.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);

// Moves the system clock and the bus dividers to RCC_ClkInitStruct. The flash latency is raised before the
// clock rises and lowered only after it has fallen; SystemCoreClock is updated and, as the last act, the time
// base is restarted for the new clocks through HAL_InitTick(TICK_INT_PRIORITY). HAL_ERROR when the flash does
// not take the latency or the new system-clock source is not ready; HAL_TIMEOUT when the switch does not
// complete.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);

// The system clock as the registers configure it, with HSE counted at HSE_VALUE.
uint32_t HAL_RCC_GetSysClockFreq(void);
// SystemCoreClock: HCLK as the last clock configuration left it.
uint32_t HAL_RCC_GetHCLKFreq(void);
// HCLK divided by the APB1 / APB2 divider (RCC CFGR PPRE1 / PPRE2).
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);

}  // extern "C"
