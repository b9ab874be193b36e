#pragma once
// SDRAM controller of the FMC: the initialisation that writes a bank's control and timing registers. It sends
// no command to the device: clock enable, precharge, auto-refresh and mode register load are left to the caller.

#include <cstdint>

#include "fmc.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// The FMC's alternate function on its pins.
inline constexpr uint32_t GPIO_AF12_FMC = 12u;

// FMC_SDRAM_InitTypeDef fields: each value is the ready bit pattern of its SDCR field.
inline constexpr uint32_t FMC_SDRAM_BANK1 = 0u;
inline constexpr uint32_t FMC_SDRAM_BANK2 = 1u;
inline constexpr uint32_t FMC_SDRAM_COLUMN_BITS_NUM_8 = 0x0u;
inline constexpr uint32_t FMC_SDRAM_COLUMN_BITS_NUM_9 = 0x1u;
inline constexpr uint32_t FMC_SDRAM_COLUMN_BITS_NUM_10 = 0x2u;
inline constexpr uint32_t FMC_SDRAM_COLUMN_BITS_NUM_11 = 0x3u;
inline constexpr uint32_t FMC_SDRAM_ROW_BITS_NUM_11 = 0x0u;
inline constexpr uint32_t FMC_SDRAM_ROW_BITS_NUM_12 = 0x4u;
inline constexpr uint32_t FMC_SDRAM_ROW_BITS_NUM_13 = 0x8u;
inline constexpr uint32_t FMC_SDRAM_MEM_BUS_WIDTH_8 = 0x00u;
inline constexpr uint32_t FMC_SDRAM_MEM_BUS_WIDTH_16 = 0x10u;
inline constexpr uint32_t FMC_SDRAM_MEM_BUS_WIDTH_32 = 0x20u;
inline constexpr uint32_t FMC_SDRAM_INTERN_BANKS_NUM_2 = 0x00u;
inline constexpr uint32_t FMC_SDRAM_INTERN_BANKS_NUM_4 = 0x40u;
inline constexpr uint32_t FMC_SDRAM_CAS_LATENCY_1 = 0x080u;
inline constexpr uint32_t FMC_SDRAM_CAS_LATENCY_2 = 0x100u;
inline constexpr uint32_t FMC_SDRAM_CAS_LATENCY_3 = 0x180u;
inline constexpr uint32_t FMC_SDRAM_WRITE_PROTECTION_DISABLE = 0x000u;
inline constexpr uint32_t FMC_SDRAM_WRITE_PROTECTION_ENABLE = 0x200u;
inline constexpr uint32_t FMC_SDRAM_CLOCK_DISABLE = 0x000u;
inline constexpr uint32_t FMC_SDRAM_CLOCK_PERIOD_2 = 0x800u;
inline constexpr uint32_t FMC_SDRAM_CLOCK_PERIOD_3 = 0xC00u;
inline constexpr uint32_t FMC_SDRAM_RBURST_DISABLE = 0x0000u;
inline constexpr uint32_t FMC_SDRAM_RBURST_ENABLE = 0x1000u;
inline constexpr uint32_t FMC_SDRAM_RPIPE_DELAY_0 = 0x0000u;
inline constexpr uint32_t FMC_SDRAM_RPIPE_DELAY_1 = 0x2000u;
inline constexpr uint32_t FMC_SDRAM_RPIPE_DELAY_2 = 0x4000u;

struct FMC_SDRAM_InitTypeDef {
  uint32_t SDBank;  // FMC_SDRAM_BANK1 or FMC_SDRAM_BANK2: which SDCR/SDTR pair
  uint32_t ColumnBitsNumber;
  uint32_t RowBitsNumber;
  uint32_t MemoryDataWidth;
  uint32_t InternalBankNumber;
  uint32_t CASLatency;
  uint32_t WriteProtection;
  uint32_t SDClockPeriod;  // shared by both banks: SDCR1 holds it
  uint32_t ReadBurst;      // shared: SDCR1
  uint32_t ReadPipeDelay;  // shared: SDCR1
};

// Delays in SDRAM clock cycles, 1 to 16 each; SDTR holds each minus one.
struct FMC_SDRAM_TimingTypeDef {
  uint32_t LoadToActiveDelay;     // TMRD
  uint32_t ExitSelfRefreshDelay;  // TXSR
  uint32_t SelfRefreshTime;       // TRAS
  uint32_t RowCycleDelay;         // TRC, shared by both banks: SDTR1 holds it
  uint32_t WriteRecoveryTime;     // TWR
  uint32_t RPDelay;               // TRP, shared: SDTR1
  uint32_t RCDDelay;              // TRCD
};

enum HAL_SDRAM_StateTypeDef : uint8_t {
  HAL_SDRAM_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_SDRAM_STATE_READY = 0x01,
  HAL_SDRAM_STATE_BUSY = 0x02,
  HAL_SDRAM_STATE_ERROR = 0x03,
  HAL_SDRAM_STATE_WRITE_PROTECTED = 0x04,
  HAL_SDRAM_STATE_PRECHARGED = 0x05,
};

struct DMA_HandleTypeDef;

struct SDRAM_HandleTypeDef {
  FMC_Bank5_6_TypeDef* Instance;
  FMC_SDRAM_InitTypeDef Init;
  volatile HAL_SDRAM_StateTypeDef State;
  HAL_LockTypeDef Lock;
  DMA_HandleTypeDef* hdma;
};

// Calls HAL_SDRAM_MspInit (after unlocking the handle) while the handle is in its reset state, then writes Init
// into the bank's SDCR and Timing into its SDTR and marks the handle ready. For bank 2 the fields that only
// SDCR1/SDTR1 hold go to bank 1's registers, as the controller reads them there. HAL_ERROR for a null handle
// or timing record, with nothing written.
HAL_StatusTypeDef HAL_SDRAM_Init(SDRAM_HandleTypeDef* hsdram, FMC_SDRAM_TimingTypeDef* Timing);

// The HAL's default does nothing.
void HAL_SDRAM_MspInit(SDRAM_HandleTypeDef* hsdram);

}  // extern "C"
