/*
 * Describes the clock and reset controller: a register overlay plus masks and shifts for the
 * oscillators, PLLs, bus prescalers and peripheral clock gates. Start-up code turns a source on in
 * CR, waits for its ready flag, programs a PLL while that PLL is off, and switches the system
 * clock in CFGR, where SWS confirms the change. Peripheral gates and kernel-clock selections come
 * after that. Names ending in _POS are shift counts, and the same names without the suffix are
 * masks already shifted into place.
 */
#pragma once
// Reset and clock control (RM0385, section 5.3).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

// The reset, enable and low-power groups repeat every 0x20 bytes, so AHB1RSTR at 0x10 pairs with
// AHB1ENR at 0x30 and AHB1LPENR at 0x50. The reserved words keep that spacing and must stay.
struct RCC_TypeDef {
  volatile uint32_t CR;          // 0x00
  volatile uint32_t PLLCFGR;     // 0x04
  volatile uint32_t CFGR;        // 0x08
  volatile uint32_t CIR;         // 0x0C
  // A set bit holds the peripheral in reset until software clears it, so a reset pulse takes two
  // writes.
  volatile uint32_t AHB1RSTR;    // 0x10
  volatile uint32_t AHB2RSTR;    // 0x14
  volatile uint32_t AHB3RSTR;    // 0x18
  uint32_t reserved0;            // 0x1C
  volatile uint32_t APB1RSTR;    // 0x20
  volatile uint32_t APB2RSTR;    // 0x24
  uint32_t reserved1[2];         // 0x28
  // A newly enabled clock needs a few cycles to reach the peripheral; reading the enable register
  // back before the first access provides the delay.
  volatile uint32_t AHB1ENR;     // 0x30
  volatile uint32_t AHB2ENR;     // 0x34
  volatile uint32_t AHB3ENR;     // 0x38
  uint32_t reserved2;            // 0x3C
  volatile uint32_t APB1ENR;     // 0x40
  volatile uint32_t APB2ENR;     // 0x44
  uint32_t reserved3[2];         // 0x48
  volatile uint32_t AHB1LPENR;   // 0x50
  volatile uint32_t AHB2LPENR;   // 0x54
  volatile uint32_t AHB3LPENR;   // 0x58
  uint32_t reserved4;            // 0x5C
  volatile uint32_t APB1LPENR;   // 0x60
  volatile uint32_t APB2LPENR;   // 0x64
  uint32_t reserved5[2];         // 0x68
  // Keeps its contents through a system reset, so start-up code may find LSE and the RTC already
  // running.
  volatile uint32_t BDCR;        // 0x70
  volatile uint32_t CSR;         // 0x74
  uint32_t reserved6[2];         // 0x78
  volatile uint32_t SSCGR;       // 0x80
  volatile uint32_t PLLI2SCFGR;  // 0x84
  volatile uint32_t PLLSAICFGR;  // 0x88
  volatile uint32_t DCKCFGR1;    // 0x8C
  volatile uint32_t DCKCFGR2;    // 0x90
};

// These checks stop the build when padding is wrong: with one word fewer in reserved1, AHB1ENR
// would sit at 0x2C and a write to AHB2ENR would land on the real AHB1ENR.
static_assert(offsetof(RCC_TypeDef, CR) == 0x00);
static_assert(offsetof(RCC_TypeDef, PLLCFGR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08);
static_assert(offsetof(RCC_TypeDef, CIR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, AHB1RSTR) == 0x10);
static_assert(offsetof(RCC_TypeDef, AHB2RSTR) == 0x14);
static_assert(offsetof(RCC_TypeDef, AHB3RSTR) == 0x18);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x20);
static_assert(offsetof(RCC_TypeDef, APB2RSTR) == 0x24);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, AHB2ENR) == 0x34);
static_assert(offsetof(RCC_TypeDef, AHB3ENR) == 0x38);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44);
static_assert(offsetof(RCC_TypeDef, AHB1LPENR) == 0x50);
static_assert(offsetof(RCC_TypeDef, AHB2LPENR) == 0x54);
static_assert(offsetof(RCC_TypeDef, AHB3LPENR) == 0x58);
static_assert(offsetof(RCC_TypeDef, APB1LPENR) == 0x60);
static_assert(offsetof(RCC_TypeDef, APB2LPENR) == 0x64);
static_assert(offsetof(RCC_TypeDef, BDCR) == 0x70);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x74);
static_assert(offsetof(RCC_TypeDef, SSCGR) == 0x80);
static_assert(offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);
static_assert(offsetof(RCC_TypeDef, PLLSAICFGR) == 0x88);
static_assert(offsetof(RCC_TypeDef, DCKCFGR1) == 0x8C);
static_assert(offsetof(RCC_TypeDef, DCKCFGR2) == 0x90);
static_assert(sizeof(RCC_TypeDef) == 0x94);

inline RCC_TypeDef* const RCC = reinterpret_cast<RCC_TypeDef*>(RCC_BASE);

// CR
inline constexpr uint32_t RCC_CR_HSION = 1u << 0;
inline constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
inline constexpr uint32_t RCC_CR_HSITRIM_POS = 3;
inline constexpr uint32_t RCC_CR_HSITRIM = 0x1Fu << RCC_CR_HSITRIM_POS;
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
// Takes effect only if written while HSE is off, so set it before HSEON.
inline constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
// If HSE fails while this is set, hardware falls back to HSI and raises an NMI, so an NMI handler
// must be ready.
inline constexpr uint32_t RCC_CR_CSSON = 1u << 19;
// Cannot be cleared while the PLL drives the system clock; move SW to another source first, then
// stop the PLL and rewrite PLLCFGR.
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;
inline constexpr uint32_t RCC_CR_PLLI2SON = 1u << 26;
inline constexpr uint32_t RCC_CR_PLLI2SRDY = 1u << 27;
inline constexpr uint32_t RCC_CR_PLLSAION = 1u << 28;
inline constexpr uint32_t RCC_CR_PLLSAIRDY = 1u << 29;

// PLLCFGR at reset: M 16, N 192, P /2, source HSI, Q 4.
inline constexpr uint32_t RCC_PLLCFGR_RESET = 0x24003010u;
// The divider is stored as is and also feeds PLLI2S and PLLSAI. At reset, the 16 MHz HSI / 16 *
// 192 gives a 192 MHz VCO, which P /2 turns into 96 MHz and Q 4 into 48 MHz.
inline constexpr uint32_t RCC_PLLCFGR_PLLM = 0x3Fu << 0;
inline constexpr uint32_t RCC_PLLCFGR_PLLN_POS = 6;
inline constexpr uint32_t RCC_PLLCFGR_PLLN = 0x1FFu << RCC_PLLCFGR_PLLN_POS;
inline constexpr uint32_t RCC_PLLCFGR_PLLP_POS = 16;
// The code is divider / 2 - 1, so /8 is stored as 3.
inline constexpr uint32_t RCC_PLLCFGR_PLLP = 3u << RCC_PLLCFGR_PLLP_POS;  // 0: /2, 1: /4, 2: /6, 3: /8
inline constexpr uint32_t RCC_PLLCFGR_PLLSRC = 1u << 22;                  // 1: HSE, 0: HSI
inline constexpr uint32_t RCC_PLLCFGR_PLLQ_POS = 24;
inline constexpr uint32_t RCC_PLLCFGR_PLLQ = 0xFu << RCC_PLLCFGR_PLLQ_POS;

// CFGR
inline constexpr uint32_t RCC_CFGR_SW = 3u << 0;  // 0: HSI, 1: HSE, 2: PLL
inline constexpr uint32_t RCC_CFGR_SWS_POS = 2;
// Read-only and uses the same codes as SW. After selecting the PLL, wait until the masked value is
// 2 << 2 = 8 before relying on the new clock.
inline constexpr uint32_t RCC_CFGR_SWS = 3u << RCC_CFGR_SWS_POS;
inline constexpr uint32_t RCC_CFGR_HPRE_POS = 4;
// Codes below 8 leave the clock undivided; 8 to 15 give /2, /4, /8, /16, /64, /128, /256 and /512,
// with no /32.
inline constexpr uint32_t RCC_CFGR_HPRE = 0xFu << RCC_CFGR_HPRE_POS;
inline constexpr uint32_t RCC_CFGR_PPRE1_POS = 10;
// Codes below 4 do not divide; 4 to 7 give /2, /4, /8 and /16. From a 216 MHz HCLK, code 5 yields
// 54 MHz. PPRE2 uses the same coding.
inline constexpr uint32_t RCC_CFGR_PPRE1 = 7u << RCC_CFGR_PPRE1_POS;
inline constexpr uint32_t RCC_CFGR_PPRE2_POS = 13;
inline constexpr uint32_t RCC_CFGR_PPRE2 = 7u << RCC_CFGR_PPRE2_POS;
inline constexpr uint32_t RCC_CFGR_RTCPRE_POS = 16;
// Divides HSE for the RTC, which needs 1 MHz: a 25 MHz crystal takes 25. Codes 0 and 1 give no
// clock.
inline constexpr uint32_t RCC_CFGR_RTCPRE = 0x1Fu << RCC_CFGR_RTCPRE_POS;
inline constexpr uint32_t RCC_CFGR_I2SSRC = 1u << 23;

// AHB1ENR: GPIO port clocks, port n (A = 0 ... K = 10) at bit n, then the other AHB1 peripherals.
inline constexpr uint32_t RCC_AHB1ENR_GPIOAEN = 1u << 0;
inline constexpr uint32_t RCC_AHB1ENR_GPIOBEN = 1u << 1;
inline constexpr uint32_t RCC_AHB1ENR_GPIOCEN = 1u << 2;
inline constexpr uint32_t RCC_AHB1ENR_GPIODEN = 1u << 3;
inline constexpr uint32_t RCC_AHB1ENR_GPIOEEN = 1u << 4;
inline constexpr uint32_t RCC_AHB1ENR_GPIOFEN = 1u << 5;
inline constexpr uint32_t RCC_AHB1ENR_GPIOGEN = 1u << 6;
inline constexpr uint32_t RCC_AHB1ENR_GPIOHEN = 1u << 7;
inline constexpr uint32_t RCC_AHB1ENR_GPIOIEN = 1u << 8;
inline constexpr uint32_t RCC_AHB1ENR_GPIOJEN = 1u << 9;
inline constexpr uint32_t RCC_AHB1ENR_GPIOKEN = 1u << 10;
inline constexpr uint32_t RCC_AHB1ENR_CRCEN = 1u << 12;
inline constexpr uint32_t RCC_AHB1ENR_BKPSRAMEN = 1u << 18;
// Already set at reset, so change AHB1ENR by OR-ing bits in; a plain assignment would switch this
// clock off.
inline constexpr uint32_t RCC_AHB1ENR_DTCMRAMEN = 1u << 20;
inline constexpr uint32_t RCC_AHB1ENR_DMA1EN = 1u << 21;
inline constexpr uint32_t RCC_AHB1ENR_DMA2EN = 1u << 22;
inline constexpr uint32_t RCC_AHB1ENR_DMA2DEN = 1u << 23;
inline constexpr uint32_t RCC_AHB1ENR_OTGHSEN = 1u << 29;
inline constexpr uint32_t RCC_AHB1ENR_OTGHSULPIEN = 1u << 30;

// AHB2ENR
inline constexpr uint32_t RCC_AHB2ENR_DCMIEN = 1u << 0;
// The generator also needs a running 48 MHz clock, chosen by CK48MSEL.
inline constexpr uint32_t RCC_AHB2ENR_RNGEN = 1u << 6;
inline constexpr uint32_t RCC_AHB2ENR_OTGFSEN = 1u << 7;

// AHB3ENR
inline constexpr uint32_t RCC_AHB3ENR_FMCEN = 1u << 0;
inline constexpr uint32_t RCC_AHB3ENR_QSPIEN = 1u << 1;

// APB1ENR
inline constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0;
inline constexpr uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
inline constexpr uint32_t RCC_APB1ENR_TIM4EN = 1u << 2;
inline constexpr uint32_t RCC_APB1ENR_TIM5EN = 1u << 3;
inline constexpr uint32_t RCC_APB1ENR_TIM6EN = 1u << 4;
inline constexpr uint32_t RCC_APB1ENR_TIM7EN = 1u << 5;
inline constexpr uint32_t RCC_APB1ENR_TIM12EN = 1u << 6;
inline constexpr uint32_t RCC_APB1ENR_TIM13EN = 1u << 7;
inline constexpr uint32_t RCC_APB1ENR_TIM14EN = 1u << 8;
inline constexpr uint32_t RCC_APB1ENR_LPTIM1EN = 1u << 9;
inline constexpr uint32_t RCC_APB1ENR_WWDGEN = 1u << 11;
inline constexpr uint32_t RCC_APB1ENR_SPI2EN = 1u << 14;
inline constexpr uint32_t RCC_APB1ENR_SPI3EN = 1u << 15;
inline constexpr uint32_t RCC_APB1ENR_SPDIFRXEN = 1u << 16;
inline constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
inline constexpr uint32_t RCC_APB1ENR_USART3EN = 1u << 18;
inline constexpr uint32_t RCC_APB1ENR_UART4EN = 1u << 19;
inline constexpr uint32_t RCC_APB1ENR_UART5EN = 1u << 20;
inline constexpr uint32_t RCC_APB1ENR_I2C1EN = 1u << 21;
inline constexpr uint32_t RCC_APB1ENR_I2C2EN = 1u << 22;
inline constexpr uint32_t RCC_APB1ENR_I2C3EN = 1u << 23;
inline constexpr uint32_t RCC_APB1ENR_I2C4EN = 1u << 24;
inline constexpr uint32_t RCC_APB1ENR_CAN1EN = 1u << 25;
// CAN2 reaches its acceptance filters through CAN1, so CAN1EN must be set as well.
inline constexpr uint32_t RCC_APB1ENR_CAN2EN = 1u << 26;
inline constexpr uint32_t RCC_APB1ENR_CECEN = 1u << 27;
// Comes first in the backup-domain sequence: without it PWR CR1 cannot be written, DBP stays 0 and
// writes to BDCR are ignored.
inline constexpr uint32_t RCC_APB1ENR_PWREN = 1u << 28;
inline constexpr uint32_t RCC_APB1ENR_DACEN = 1u << 29;
inline constexpr uint32_t RCC_APB1ENR_UART7EN = 1u << 30;
// The unsigned literal matters here, since bit 31 is the sign bit of an int.
inline constexpr uint32_t RCC_APB1ENR_UART8EN = 1u << 31;

// APB2ENR
inline constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 0;
inline constexpr uint32_t RCC_APB2ENR_TIM8EN = 1u << 1;
inline constexpr uint32_t RCC_APB2ENR_USART1EN = 1u << 4;
inline constexpr uint32_t RCC_APB2ENR_USART6EN = 1u << 5;
inline constexpr uint32_t RCC_APB2ENR_ADC1EN = 1u << 8;
inline constexpr uint32_t RCC_APB2ENR_ADC2EN = 1u << 9;
inline constexpr uint32_t RCC_APB2ENR_ADC3EN = 1u << 10;
inline constexpr uint32_t RCC_APB2ENR_SDMMC1EN = 1u << 11;
inline constexpr uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;
inline constexpr uint32_t RCC_APB2ENR_SPI4EN = 1u << 13;
// Needed before routing a GPIO port to an EXTI line, because that selection lives in SYSCFG.
inline constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 14;
inline constexpr uint32_t RCC_APB2ENR_TIM9EN = 1u << 16;
inline constexpr uint32_t RCC_APB2ENR_TIM10EN = 1u << 17;
inline constexpr uint32_t RCC_APB2ENR_TIM11EN = 1u << 18;
inline constexpr uint32_t RCC_APB2ENR_SPI5EN = 1u << 20;
inline constexpr uint32_t RCC_APB2ENR_SPI6EN = 1u << 21;
inline constexpr uint32_t RCC_APB2ENR_SAI1EN = 1u << 22;
inline constexpr uint32_t RCC_APB2ENR_SAI2EN = 1u << 23;
inline constexpr uint32_t RCC_APB2ENR_LTDCEN = 1u << 26;

// BDCR (backup domain: writable only while PWR CR1 DBP is set)
inline constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;
// A crystal can take a large part of a second or longer to start, so a wait on this flag needs a
// generous timeout.
inline constexpr uint32_t RCC_BDCR_LSERDY = 1u << 1;
inline constexpr uint32_t RCC_BDCR_LSEBYP = 1u << 2;
inline constexpr uint32_t RCC_BDCR_LSEDRV = 3u << 3;
// Once a source is chosen it stays fixed until the backup domain is reset through BDRST.
inline constexpr uint32_t RCC_BDCR_RTCSEL = 3u << 8;  // 0: none, 1: LSE, 2: LSI, 3: HSE / RTCPRE
inline constexpr uint32_t RCC_BDCR_RTCEN = 1u << 15;
// Stays asserted until cleared by software, and wipes the RTC registers and this register's own
// settings, so LSE must be started again.
inline constexpr uint32_t RCC_BDCR_BDRST = 1u << 16;

// CSR
inline constexpr uint32_t RCC_CSR_LSION = 1u << 0;
inline constexpr uint32_t RCC_CSR_LSIRDY = 1u << 1;

// PLLI2SCFGR and PLLSAICFGR share one layout: N, P code (0: /2 ... 3: /8), Q, R.
inline constexpr uint32_t RCC_PLLxCFGR_N_POS = 6;
// There is no M field here because the divider in PLLCFGR serves these PLLs too.
inline constexpr uint32_t RCC_PLLxCFGR_N = 0x1FFu << RCC_PLLxCFGR_N_POS;
inline constexpr uint32_t RCC_PLLxCFGR_P_POS = 16;
inline constexpr uint32_t RCC_PLLxCFGR_P = 3u << RCC_PLLxCFGR_P_POS;
inline constexpr uint32_t RCC_PLLxCFGR_Q_POS = 24;
inline constexpr uint32_t RCC_PLLxCFGR_Q = 0xFu << RCC_PLLxCFGR_Q_POS;
inline constexpr uint32_t RCC_PLLxCFGR_R_POS = 28;
inline constexpr uint32_t RCC_PLLxCFGR_R = 7u << RCC_PLLxCFGR_R_POS;

// DCKCFGR1
inline constexpr uint32_t RCC_DCKCFGR1_PLLI2SDIVQ_POS = 0;
// Stores the divider minus one: 0 is /1 and 31 is /32. PLLSAIDIVQ works the same way.
inline constexpr uint32_t RCC_DCKCFGR1_PLLI2SDIVQ = 0x1Fu << RCC_DCKCFGR1_PLLI2SDIVQ_POS;
inline constexpr uint32_t RCC_DCKCFGR1_PLLSAIDIVQ_POS = 8;
inline constexpr uint32_t RCC_DCKCFGR1_PLLSAIDIVQ = 0x1Fu << RCC_DCKCFGR1_PLLSAIDIVQ_POS;
// Divides by 2 << code, so 0 to 3 give /2, /4, /8 and /16 for the LCD pixel clock.
inline constexpr uint32_t RCC_DCKCFGR1_PLLSAIDIVR = 3u << 16;
inline constexpr uint32_t RCC_DCKCFGR1_SAI1SEL = 3u << 20;
inline constexpr uint32_t RCC_DCKCFGR1_SAI2SEL = 3u << 22;
// Changes the timer clock when the APB bus is divided: with HCLK at 216 MHz and APB1 at /4, its
// timers run at 108 MHz with 0 and 216 MHz with 1.
inline constexpr uint32_t RCC_DCKCFGR1_TIMPRE = 1u << 24;

// DCKCFGR2: two-bit kernel-clock selections, then CEC, the 48 MHz domain and SDMMC1.
inline constexpr uint32_t RCC_DCKCFGR2_USART1SEL = 3u << 0;
// For the serial ports, 0 is the APB clock, 1 SYSCLK, 2 HSI and 3 LSE. Choosing HSI keeps the baud
// rate steady when the bus clocks change.
inline constexpr uint32_t RCC_DCKCFGR2_USART2SEL = 3u << 2;
inline constexpr uint32_t RCC_DCKCFGR2_USART3SEL = 3u << 4;
inline constexpr uint32_t RCC_DCKCFGR2_UART4SEL = 3u << 6;
inline constexpr uint32_t RCC_DCKCFGR2_UART5SEL = 3u << 8;
inline constexpr uint32_t RCC_DCKCFGR2_USART6SEL = 3u << 10;
inline constexpr uint32_t RCC_DCKCFGR2_UART7SEL = 3u << 12;
inline constexpr uint32_t RCC_DCKCFGR2_UART8SEL = 3u << 14;
inline constexpr uint32_t RCC_DCKCFGR2_I2C1SEL = 3u << 16;
inline constexpr uint32_t RCC_DCKCFGR2_I2C2SEL = 3u << 18;
inline constexpr uint32_t RCC_DCKCFGR2_I2C3SEL = 3u << 20;
inline constexpr uint32_t RCC_DCKCFGR2_I2C4SEL = 3u << 22;
inline constexpr uint32_t RCC_DCKCFGR2_LPTIM1SEL = 3u << 24;
inline constexpr uint32_t RCC_DCKCFGR2_CECSEL = 1u << 26;
// 0 takes the main PLL's Q output, 1 the PLLSAI P output, which frees the main PLL from having to
// produce 48 MHz.
inline constexpr uint32_t RCC_DCKCFGR2_CK48MSEL = 1u << 27;
inline constexpr uint32_t RCC_DCKCFGR2_SDMMC1SEL = 1u << 28;
