/*
 * Overlays the Quad-SPI controller's registers with a struct and names the control,
 * device-configuration and status bits. Code sets the clock divider and flash size while the
 * controller is idle, enables it, then issues commands through the communication registers and
 * follows them in SR. Finished or failed transfers leave flags that are cleared through FCR.
 */
#pragma once
// Quad-SPI interface (RM0385, section 14.5).

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

inline constexpr uint32_t QSPI_R_BASE = 0xA0001000u;

struct QUADSPI_TypeDef {
  volatile uint32_t CR;     // 0x00
  volatile uint32_t DCR;    // 0x04
  volatile uint32_t SR;     // 0x08: read-only
  volatile uint32_t FCR;    // 0x0C: write-1-to-clear flags of SR
  // Holds the byte count minus one, so 255 requests 256 bytes.
  volatile uint32_t DLR;    // 0x10
  volatile uint32_t CCR;    // 0x14
  volatile uint32_t AR;     // 0x18
  volatile uint32_t ABR;    // 0x1C
  // FIFO port where the access width sets how many bytes move: a plain access through this member
  // moves four, so single bytes need a byte-wide pointer.
  volatile uint32_t DR;     // 0x20
  volatile uint32_t PSMKR;  // 0x24
  volatile uint32_t PSMAR;  // 0x28
  volatile uint32_t PIR;    // 0x2C
  volatile uint32_t LPTR;   // 0x30
};

static_assert(offsetof(QUADSPI_TypeDef, CR) == 0x00);
static_assert(offsetof(QUADSPI_TypeDef, DCR) == 0x04);
static_assert(offsetof(QUADSPI_TypeDef, SR) == 0x08);
static_assert(offsetof(QUADSPI_TypeDef, FCR) == 0x0C);
static_assert(offsetof(QUADSPI_TypeDef, DLR) == 0x10);
static_assert(offsetof(QUADSPI_TypeDef, CCR) == 0x14);
static_assert(offsetof(QUADSPI_TypeDef, AR) == 0x18);
static_assert(offsetof(QUADSPI_TypeDef, ABR) == 0x1C);
static_assert(offsetof(QUADSPI_TypeDef, DR) == 0x20);
static_assert(offsetof(QUADSPI_TypeDef, PSMKR) == 0x24);
static_assert(offsetof(QUADSPI_TypeDef, PSMAR) == 0x28);
static_assert(offsetof(QUADSPI_TypeDef, PIR) == 0x2C);
static_assert(offsetof(QUADSPI_TypeDef, LPTR) == 0x30);
static_assert(sizeof(QUADSPI_TypeDef) == 0x34);

inline QUADSPI_TypeDef* const QUADSPI = reinterpret_cast<QUADSPI_TypeDef*>(QSPI_R_BASE);

// CR
inline constexpr uint32_t QUADSPI_CR_EN = 1u << 0;
inline constexpr uint32_t QUADSPI_CR_ABORT = 1u << 1;
inline constexpr uint32_t QUADSPI_CR_SSHIFT = 1u << 4;
inline constexpr uint32_t QUADSPI_CR_DFM = 1u << 6;
inline constexpr uint32_t QUADSPI_CR_FSEL = 1u << 7;
inline constexpr uint32_t QUADSPI_CR_FTHRES_Pos = 8;
// Stores the threshold minus one: 3 raises FTF at four bytes.
inline constexpr uint32_t QUADSPI_CR_FTHRES = 0x1Fu << QUADSPI_CR_FTHRES_Pos;
inline constexpr uint32_t QUADSPI_CR_PRESCALER_Pos = 24;
// Divides the AHB clock by the field plus one, so 1 halves it. Change it only while BUSY is 0.
inline constexpr uint32_t QUADSPI_CR_PRESCALER = 0xFFu << QUADSPI_CR_PRESCALER_Pos;

// DCR
inline constexpr uint32_t QUADSPI_DCR_CKMODE = 1u << 0;
inline constexpr uint32_t QUADSPI_DCR_CSHT = 7u << 8;
inline constexpr uint32_t QUADSPI_DCR_FSIZE_Pos = 16;
// Flash size is 2^(field + 1) bytes: 23 means 16 MiB.
inline constexpr uint32_t QUADSPI_DCR_FSIZE = 0x1Fu << QUADSPI_DCR_FSIZE_Pos;

// SR
inline constexpr uint32_t QUADSPI_SR_TEF = 1u << 0;
inline constexpr uint32_t QUADSPI_SR_TCF = 1u << 1;
// Follows the FIFO level, so it drops by itself; FCR has no bit for it.
inline constexpr uint32_t QUADSPI_SR_FTF = 1u << 2;
inline constexpr uint32_t QUADSPI_SR_SMF = 1u << 3;
inline constexpr uint32_t QUADSPI_SR_TOF = 1u << 4;
inline constexpr uint32_t QUADSPI_SR_BUSY = 1u << 5;
inline constexpr uint32_t QUADSPI_SR_FLEVEL = 0x3Fu << 8;
