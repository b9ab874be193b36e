#pragma once
// Reset and clock control (RM0385, section 5.3).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct RCC_TypeDef {
  volatile uint32_t CR;          // 0x00
  volatile uint32_t PLLCFGR;     // 0x04
  volatile uint32_t CFGR;        // 0x08
  volatile uint32_t CIR;         // 0x0C
  volatile uint32_t AHB1RSTR;    // 0x10
  volatile uint32_t AHB2RSTR;    // 0x14
  volatile uint32_t AHB3RSTR;    // 0x18
  uint32_t reserved0;            // 0x1C
  volatile uint32_t APB1RSTR;    // 0x20
  volatile uint32_t APB2RSTR;    // 0x24
  uint32_t reserved1[2];         // 0x28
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
  volatile uint32_t BDCR;        // 0x70
  volatile uint32_t CSR;         // 0x74
  uint32_t reserved6[2];         // 0x78
  volatile uint32_t SSCGR;       // 0x80
  volatile uint32_t PLLI2SCFGR;  // 0x84
  volatile uint32_t PLLSAICFGR;  // 0x88
  volatile uint32_t DCKCFGR1;    // 0x8C
  volatile uint32_t DCKCFGR2;    // 0x90
};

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
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
inline constexpr uint32_t RCC_CR_CSSON = 1u << 19;
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

// PLLCFGR at reset: M 16, N 192, P /2, source HSI, Q 4.
inline constexpr uint32_t RCC_PLLCFGR_RESET = 0x24003010u;

// AHB1ENR: GPIO port clocks, port n (A = 0 ... K = 10) at bit n.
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

// APB2ENR
inline constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 14;
