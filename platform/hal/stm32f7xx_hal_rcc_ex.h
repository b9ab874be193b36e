#pragma once
// Clock controller, extended: the auxiliary PLLs (PLLI2S, PLLSAI) and the peripherals' kernel-clock selections.

#include <cstdint>

#include "stm32f7xx_hal_def.h"

extern "C" {

// PeriphClockSelection bits: each names a kernel clock that HAL_RCCEx_PeriphCLKConfig sets from the record.
inline constexpr uint32_t RCC_PERIPHCLK_I2S = 0x00000001u;
inline constexpr uint32_t RCC_PERIPHCLK_LTDC = 0x00000008u;
inline constexpr uint32_t RCC_PERIPHCLK_TIM = 0x00000010u;
inline constexpr uint32_t RCC_PERIPHCLK_RTC = 0x00000020u;
inline constexpr uint32_t RCC_PERIPHCLK_USART1 = 0x00000040u;
inline constexpr uint32_t RCC_PERIPHCLK_USART2 = 0x00000080u;
inline constexpr uint32_t RCC_PERIPHCLK_USART3 = 0x00000100u;
inline constexpr uint32_t RCC_PERIPHCLK_UART4 = 0x00000200u;
inline constexpr uint32_t RCC_PERIPHCLK_UART5 = 0x00000400u;
inline constexpr uint32_t RCC_PERIPHCLK_USART6 = 0x00000800u;
inline constexpr uint32_t RCC_PERIPHCLK_UART7 = 0x00001000u;
inline constexpr uint32_t RCC_PERIPHCLK_UART8 = 0x00002000u;
inline constexpr uint32_t RCC_PERIPHCLK_I2C1 = 0x00004000u;
inline constexpr uint32_t RCC_PERIPHCLK_I2C2 = 0x00008000u;
inline constexpr uint32_t RCC_PERIPHCLK_I2C3 = 0x00010000u;
inline constexpr uint32_t RCC_PERIPHCLK_I2C4 = 0x00020000u;
inline constexpr uint32_t RCC_PERIPHCLK_LPTIM1 = 0x00040000u;
inline constexpr uint32_t RCC_PERIPHCLK_SAI1 = 0x00080000u;
inline constexpr uint32_t RCC_PERIPHCLK_SAI2 = 0x00100000u;
inline constexpr uint32_t RCC_PERIPHCLK_CLK48 = 0x00200000u;
inline constexpr uint32_t RCC_PERIPHCLK_CEC = 0x00400000u;
inline constexpr uint32_t RCC_PERIPHCLK_SDMMC1 = 0x00800000u;
inline constexpr uint32_t RCC_PERIPHCLK_SPDIFRX = 0x01000000u;
inline constexpr uint32_t RCC_PERIPHCLK_PLLI2S = 0x02000000u;

// RTCClockSelection: RCC BDCR RTCSEL in bits 9:8; for HSE the RTC prescaler (CFGR RTCPRE) sits in bits 20:16.
inline constexpr uint32_t RCC_RTCCLKSOURCE_NO_CLK = 0x00000000u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_LSE = 0x00000100u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_LSI = 0x00000200u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_HSE_DIVX = 0x00000300u;

// I2sClockSelection: RCC CFGR I2SSRC.
inline constexpr uint32_t RCC_I2SCLKSOURCE_PLLI2S = 0x00000000u;
inline constexpr uint32_t RCC_I2SCLKSOURCE_EXT = 0x00800000u;

// TIMPresSelection: RCC DCKCFGR1 TIMPRE.
inline constexpr uint32_t RCC_TIMPRES_DESACTIVATED = 0x00000000u;
inline constexpr uint32_t RCC_TIMPRES_ACTIVATED = 0x01000000u;

// Sai1ClockSelection / Sai2ClockSelection: RCC DCKCFGR1 SAI1SEL (bits 21:20) / SAI2SEL (bits 23:22).
inline constexpr uint32_t RCC_SAI1CLKSOURCE_PLLSAI = 0x00000000u;
inline constexpr uint32_t RCC_SAI1CLKSOURCE_PLLI2S = 0x00100000u;
inline constexpr uint32_t RCC_SAI1CLKSOURCE_PIN = 0x00200000u;
inline constexpr uint32_t RCC_SAI2CLKSOURCE_PLLSAI = 0x00000000u;
inline constexpr uint32_t RCC_SAI2CLKSOURCE_PLLI2S = 0x00400000u;
inline constexpr uint32_t RCC_SAI2CLKSOURCE_PIN = 0x00800000u;

// U(S)ART, I2C and LPTIM1 kernel clocks: the two-bit codes in their RCC DCKCFGR2 fields, already in place.
inline constexpr uint32_t RCC_USART1CLKSOURCE_PCLK2 = 0x0u;
inline constexpr uint32_t RCC_USART1CLKSOURCE_SYSCLK = 0x1u;
inline constexpr uint32_t RCC_USART1CLKSOURCE_HSI = 0x2u;
inline constexpr uint32_t RCC_USART1CLKSOURCE_LSE = 0x3u;
inline constexpr uint32_t RCC_USART6CLKSOURCE_PCLK2 = 0x000u;
inline constexpr uint32_t RCC_USART6CLKSOURCE_SYSCLK = 0x400u;
inline constexpr uint32_t RCC_USART6CLKSOURCE_HSI = 0x800u;
inline constexpr uint32_t RCC_USART6CLKSOURCE_LSE = 0xC00u;
inline constexpr uint32_t RCC_I2C1CLKSOURCE_PCLK1 = 0x00000u;
inline constexpr uint32_t RCC_I2C1CLKSOURCE_SYSCLK = 0x10000u;
inline constexpr uint32_t RCC_I2C1CLKSOURCE_HSI = 0x20000u;
inline constexpr uint32_t RCC_I2C3CLKSOURCE_PCLK1 = 0x000000u;
inline constexpr uint32_t RCC_I2C3CLKSOURCE_SYSCLK = 0x100000u;
inline constexpr uint32_t RCC_I2C3CLKSOURCE_HSI = 0x200000u;

// Clk48ClockSelection: RCC DCKCFGR2 CK48MSEL. Sdmmc1ClockSelection: SDMMC1SEL.
inline constexpr uint32_t RCC_CLK48SOURCE_PLL = 0x00000000u;
inline constexpr uint32_t RCC_CLK48SOURCE_PLLSAIP = 0x08000000u;
inline constexpr uint32_t RCC_SDMMC1CLKSOURCE_CLK48 = 0x00000000u;
inline constexpr uint32_t RCC_SDMMC1CLKSOURCE_SYSCLK = 0x10000000u;

// PLLSAIDivR: RCC DCKCFGR1 PLLSAIDIVR, written as is.
inline constexpr uint32_t RCC_PLLSAIDIVR_2 = 0x00000000u;
inline constexpr uint32_t RCC_PLLSAIDIVR_4 = 0x00010000u;
inline constexpr uint32_t RCC_PLLSAIDIVR_8 = 0x00020000u;
inline constexpr uint32_t RCC_PLLSAIDIVR_16 = 0x00030000u;

// P output divider codes of PLLI2S and PLLSAI: 0 = /2, 1 = /4, 2 = /6, 3 = /8. Named per PLL because the main
// PLL's PLLP field holds the divider itself (2, 4, 6 or 8): a code there would silently pick another clock.
inline constexpr uint32_t RCC_PLLI2SP_DIV2 = 0u;
inline constexpr uint32_t RCC_PLLI2SP_DIV4 = 1u;
inline constexpr uint32_t RCC_PLLI2SP_DIV6 = 2u;
inline constexpr uint32_t RCC_PLLI2SP_DIV8 = 3u;
inline constexpr uint32_t RCC_PLLSAIP_DIV2 = 0u;
inline constexpr uint32_t RCC_PLLSAIP_DIV4 = 1u;
inline constexpr uint32_t RCC_PLLSAIP_DIV6 = 2u;
inline constexpr uint32_t RCC_PLLSAIP_DIV8 = 3u;

// PLLI2S: VCO multiplier N (50 to 432), R (2 to 7), Q (2 to 15) dividers and P divider code.
struct RCC_PLLI2SInitTypeDef {
  uint32_t PLLI2SN;
  uint32_t PLLI2SR;
  uint32_t PLLI2SQ;
  uint32_t PLLI2SP;
};

// PLLSAI: VCO multiplier N (50 to 432), Q (2 to 15) and R (2 to 7) dividers and P divider code.
struct RCC_PLLSAIInitTypeDef {
  uint32_t PLLSAIN;
  uint32_t PLLSAIQ;
  uint32_t PLLSAIR;
  uint32_t PLLSAIP;
};

// Read according to PeriphClockSelection: only the fields a selected kernel clock needs.
struct RCC_PeriphCLKInitTypeDef {
  uint32_t PeriphClockSelection;
  RCC_PLLI2SInitTypeDef PLLI2S;
  RCC_PLLSAIInitTypeDef PLLSAI;
  uint32_t PLLI2SDivQ;  // 1 to 32, after PLLI2S Q for the SAI clock
  uint32_t PLLSAIDivQ;  // 1 to 32, after PLLSAI Q for the SAI clock
  uint32_t PLLSAIDivR;  // after PLLSAI R for the LCD clock, an RCC_PLLSAIDIVR_ value
  uint32_t RTCClockSelection;
  uint32_t I2sClockSelection;
  uint32_t TIMPresSelection;
  uint32_t Sai1ClockSelection;
  uint32_t Sai2ClockSelection;
  uint32_t Usart1ClockSelection;
  uint32_t Usart2ClockSelection;
  uint32_t Usart3ClockSelection;
  uint32_t Uart4ClockSelection;
  uint32_t Uart5ClockSelection;
  uint32_t Usart6ClockSelection;
  uint32_t Uart7ClockSelection;
  uint32_t Uart8ClockSelection;
  uint32_t I2c1ClockSelection;
  uint32_t I2c2ClockSelection;
  uint32_t I2c3ClockSelection;
  uint32_t I2c4ClockSelection;
  uint32_t Lptim1ClockSelection;
  uint32_t CecClockSelection;
  uint32_t Clk48ClockSelection;
  uint32_t Sdmmc1ClockSelection;
};

// Writes the selected kernel clocks, then stops, reprograms and restarts whichever auxiliary PLL a selection
// uses, waiting for each to stop and to lock. Of a PLL only the outputs the selections use are programmed;
// its other dividers keep what the register held. The RTC selection enables backup-domain write access
// (PWR DBP) and leaves it on; it resets the backup domain only when that already holds another RTC source.
// HAL_TIMEOUT when a flag does not come in time.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);

// The kernel clock in Hz that the RCC registers select now for RCC_PERIPHCLK_SAI1 or RCC_PERIPHCLK_SAI2,
// computed from the PLL configuration (whether or not the PLL runs). 0 for the external pin, whose frequency
// the HAL does not know (the board feeds no clock on I2S_CKIN), and for any other peripheral.
uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk);

}  // extern "C"
