#pragma once
// Inter-integrated circuit interfaces I2C1 to I2C4 (RM0385, "Inter-integrated circuit (I2C) interface").

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct I2C_TypeDef {
  volatile uint32_t CR1;       // 0x00
  volatile uint32_t CR2;       // 0x04
  volatile uint32_t OAR1;      // 0x08
  volatile uint32_t OAR2;      // 0x0C
  volatile uint32_t TIMINGR;   // 0x10: written only while PE is 0
  volatile uint32_t TIMEOUTR;  // 0x14
  volatile uint32_t ISR;       // 0x18
  volatile uint32_t ICR;       // 0x1C: write-only, a written 1 clears the ISR flag
  volatile uint32_t PECR;      // 0x20
  volatile uint32_t RXDR;      // 0x24
  volatile uint32_t TXDR;      // 0x28
};

static_assert(offsetof(I2C_TypeDef, CR1) == 0x00);
static_assert(offsetof(I2C_TypeDef, CR2) == 0x04);
static_assert(offsetof(I2C_TypeDef, OAR1) == 0x08);
static_assert(offsetof(I2C_TypeDef, OAR2) == 0x0C);
static_assert(offsetof(I2C_TypeDef, TIMINGR) == 0x10);
static_assert(offsetof(I2C_TypeDef, TIMEOUTR) == 0x14);
static_assert(offsetof(I2C_TypeDef, ISR) == 0x18);
static_assert(offsetof(I2C_TypeDef, ICR) == 0x1C);
static_assert(offsetof(I2C_TypeDef, PECR) == 0x20);
static_assert(offsetof(I2C_TypeDef, RXDR) == 0x24);
static_assert(offsetof(I2C_TypeDef, TXDR) == 0x28);
static_assert(sizeof(I2C_TypeDef) == 0x2C);

inline I2C_TypeDef* const I2C1 = reinterpret_cast<I2C_TypeDef*>(I2C1_BASE);
inline I2C_TypeDef* const I2C2 = reinterpret_cast<I2C_TypeDef*>(I2C2_BASE);
inline I2C_TypeDef* const I2C3 = reinterpret_cast<I2C_TypeDef*>(I2C3_BASE);
inline I2C_TypeDef* const I2C4 = reinterpret_cast<I2C_TypeDef*>(I2C4_BASE);

// CR1
inline constexpr uint32_t I2C_CR1_PE = 1u << 0;
inline constexpr uint32_t I2C_CR1_DNF_POS = 8u;
inline constexpr uint32_t I2C_CR1_DNF = 0xFu << I2C_CR1_DNF_POS;
inline constexpr uint32_t I2C_CR1_ANFOFF = 1u << 12;
inline constexpr uint32_t I2C_CR1_NOSTRETCH = 1u << 17;
inline constexpr uint32_t I2C_CR1_GCEN = 1u << 19;

// CR2
inline constexpr uint32_t I2C_CR2_ADD10 = 1u << 11;
inline constexpr uint32_t I2C_CR2_NACK = 1u << 15;
inline constexpr uint32_t I2C_CR2_AUTOEND = 1u << 25;

// OAR1: own address 1 (OA1), its 10-bit mode and its enable.
inline constexpr uint32_t I2C_OAR1_OA1 = 0x3FFu;
inline constexpr uint32_t I2C_OAR1_OA1MODE = 1u << 10;
inline constexpr uint32_t I2C_OAR1_OA1EN = 1u << 15;

// OAR2: own address 2 (bits 7:1), how many of its low bits are masked (OA2MSK) and its enable.
inline constexpr uint32_t I2C_OAR2_OA2 = 0x7Fu << 1;
inline constexpr uint32_t I2C_OAR2_OA2MSK_POS = 8u;
inline constexpr uint32_t I2C_OAR2_OA2MSK = 7u << I2C_OAR2_OA2MSK_POS;
inline constexpr uint32_t I2C_OAR2_OA2EN = 1u << 15;

// TIMINGR: bits 27:24 are reserved.
inline constexpr uint32_t I2C_TIMINGR_MASK = 0xF0FFFFFFu;

// ISR
inline constexpr uint32_t I2C_ISR_TXE = 1u << 0;
inline constexpr uint32_t I2C_ISR_BUSY = 1u << 15;
