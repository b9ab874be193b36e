#pragma once
// Flexible memory controller, SDRAM side (RM0385, section 13.7): the control and timing registers of the two
// SDRAM banks, the command mode register, the refresh timer and the status register. The block starts at
// offset 0x140 of the FMC register space; the NOR/SRAM and NAND registers below it are not used here.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

inline constexpr uint32_t FMC_R_BASE = 0xA0000000u;
inline constexpr uint32_t FMC_Bank5_6_R_BASE = FMC_R_BASE + 0x0140u;
// SDRAM bank 1 (FMC bank 5) in the address space.
inline constexpr uint32_t SDRAM_BANK1_BASE = 0xC0000000u;

struct FMC_Bank5_6_TypeDef {
  volatile uint32_t SDCR[2];  // 0x00, 0x04: SDCR1 holds SDCLK, RBURST and RPIPE for both banks
  volatile uint32_t SDTR[2];  // 0x08, 0x0C: SDTR1 holds TRC and TRP for both banks
  volatile uint32_t SDCMR;    // 0x10: command mode register; a write issues the command
  volatile uint32_t SDRTR;    // 0x14: refresh timer
  volatile uint32_t SDSR;     // 0x18: read-only status
};

static_assert(offsetof(FMC_Bank5_6_TypeDef, SDCR) == 0x00);
static_assert(offsetof(FMC_Bank5_6_TypeDef, SDTR) == 0x08);
static_assert(offsetof(FMC_Bank5_6_TypeDef, SDCMR) == 0x10);
static_assert(offsetof(FMC_Bank5_6_TypeDef, SDRTR) == 0x14);
static_assert(offsetof(FMC_Bank5_6_TypeDef, SDSR) == 0x18);
static_assert(sizeof(FMC_Bank5_6_TypeDef) == 0x1C);

inline FMC_Bank5_6_TypeDef* const FMC_Bank5_6 = reinterpret_cast<FMC_Bank5_6_TypeDef*>(FMC_Bank5_6_R_BASE);

// SDCR: NC, NR, MWID, NB, CAS, WP, SDCLK, RBURST, RPIPE; together the 15 low bits.
inline constexpr uint32_t FMC_SDCR_NC = 3u << 0;
inline constexpr uint32_t FMC_SDCR_NR = 3u << 2;
inline constexpr uint32_t FMC_SDCR_MWID = 3u << 4;
inline constexpr uint32_t FMC_SDCR_NB = 1u << 6;
inline constexpr uint32_t FMC_SDCR_CAS = 3u << 7;
inline constexpr uint32_t FMC_SDCR_WP = 1u << 9;
inline constexpr uint32_t FMC_SDCR_SDCLK = 3u << 10;
inline constexpr uint32_t FMC_SDCR_RBURST = 1u << 12;
inline constexpr uint32_t FMC_SDCR_RPIPE = 3u << 13;
inline constexpr uint32_t FMC_SDCR_ALL = 0x7FFFu;

// SDTR: seven 4-bit fields, each holding a delay in SDRAM clock cycles minus one.
inline constexpr uint32_t FMC_SDTR_TMRD_Pos = 0;
inline constexpr uint32_t FMC_SDTR_TXSR_Pos = 4;
inline constexpr uint32_t FMC_SDTR_TRAS_Pos = 8;
inline constexpr uint32_t FMC_SDTR_TRC_Pos = 12;
inline constexpr uint32_t FMC_SDTR_TWR_Pos = 16;
inline constexpr uint32_t FMC_SDTR_TRP_Pos = 20;
inline constexpr uint32_t FMC_SDTR_TRCD_Pos = 24;
inline constexpr uint32_t FMC_SDTR_FIELD = 0xFu;
inline constexpr uint32_t FMC_SDTR_ALL = 0x0FFFFFFFu;

// SDSR
inline constexpr uint32_t FMC_SDSR_BUSY = 1u << 5;
