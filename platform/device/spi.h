/*
 * Gives the six SPI blocks one shared register struct and a typed pointer each, with masks for
 * fields of CR1, CR2 and I2SCFGR. Frame format and clock are to be set while SPE is 0, with SPE
 * set last.
 */
#pragma once
// Serial peripheral interfaces SPI1 to SPI6 (RM0385, "Serial peripheral interface / inter-IC sound").

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct SPI_TypeDef {
  volatile uint32_t CR1;      // 0x00
  volatile uint32_t CR2;      // 0x04
  volatile uint32_t SR;       // 0x08
  volatile uint32_t DR;       // 0x0C
  volatile uint32_t CRCPR;    // 0x10
  volatile uint32_t RXCRCR;   // 0x14
  volatile uint32_t TXCRCR;   // 0x18
  volatile uint32_t I2SCFGR;  // 0x1C
  volatile uint32_t I2SPR;    // 0x20
};

static_assert(offsetof(SPI_TypeDef, CR1) == 0x00);
static_assert(offsetof(SPI_TypeDef, CR2) == 0x04);
static_assert(offsetof(SPI_TypeDef, SR) == 0x08);
static_assert(offsetof(SPI_TypeDef, DR) == 0x0C);
static_assert(offsetof(SPI_TypeDef, CRCPR) == 0x10);
static_assert(offsetof(SPI_TypeDef, RXCRCR) == 0x14);
static_assert(offsetof(SPI_TypeDef, TXCRCR) == 0x18);
static_assert(offsetof(SPI_TypeDef, I2SCFGR) == 0x1C);
static_assert(offsetof(SPI_TypeDef, I2SPR) == 0x20);
static_assert(sizeof(SPI_TypeDef) == 0x24);

// A reinterpret_cast is not allowed in a constant expression, so these pointers are inline const
// rather than constexpr.
inline SPI_TypeDef* const SPI1 = reinterpret_cast<SPI_TypeDef*>(SPI1_BASE);
inline SPI_TypeDef* const SPI2 = reinterpret_cast<SPI_TypeDef*>(SPI2_BASE);
inline SPI_TypeDef* const SPI3 = reinterpret_cast<SPI_TypeDef*>(SPI3_BASE);
inline SPI_TypeDef* const SPI4 = reinterpret_cast<SPI_TypeDef*>(SPI4_BASE);
inline SPI_TypeDef* const SPI5 = reinterpret_cast<SPI_TypeDef*>(SPI5_BASE);
inline SPI_TypeDef* const SPI6 = reinterpret_cast<SPI_TypeDef*>(SPI6_BASE);

// CR1
inline constexpr uint32_t SPI_CR1_CPHA = 1u << 0;
inline constexpr uint32_t SPI_CR1_CPOL = 1u << 1;
inline constexpr uint32_t SPI_CR1_MSTR = 1u << 2;
// The divider is 2 to the power BR + 1: a field value of 2, 2u << 3 = 0x10, gives PCLK / 8.
inline constexpr uint32_t SPI_CR1_BR = 7u << 3;
inline constexpr uint32_t SPI_CR1_SPE = 1u << 6;
inline constexpr uint32_t SPI_CR1_LSBFIRST = 1u << 7;
inline constexpr uint32_t SPI_CR1_SSI = 1u << 8;
// With SSM set, SSI stands in for the NSS pin. A master then needs SSI at 1, as a low level raises
// a mode fault and clears MSTR.
inline constexpr uint32_t SPI_CR1_SSM = 1u << 9;
inline constexpr uint32_t SPI_CR1_RXONLY = 1u << 10;
inline constexpr uint32_t SPI_CR1_CRCL = 1u << 11;
inline constexpr uint32_t SPI_CR1_CRCEN = 1u << 13;
inline constexpr uint32_t SPI_CR1_BIDIOE = 1u << 14;
inline constexpr uint32_t SPI_CR1_BIDIMODE = 1u << 15;

// CR2
inline constexpr uint32_t SPI_CR2_SSOE = 1u << 2;
inline constexpr uint32_t SPI_CR2_NSSP = 1u << 3;
inline constexpr uint32_t SPI_CR2_FRF = 1u << 4;
// Holds the frame length minus one: 8 bits is 7u << 8 = 0x700, 16 bits is 0xFu << 8 = 0xF00.
inline constexpr uint32_t SPI_CR2_DS = 0xFu << 8;
// At 1, RXNE rises once 8 bits are received; at 0 it waits for 16, so a lone 8-bit frame would go
// unnoticed.
inline constexpr uint32_t SPI_CR2_FRXTH = 1u << 12;

// I2SCFGR
inline constexpr uint32_t SPI_I2SCFGR_I2SMOD = 1u << 11;
