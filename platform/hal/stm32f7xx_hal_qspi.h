#pragma once
// Quad-SPI: the controller's initialisation. No command, transfer or memory-mapped mode is driven here.

#include <cstdint>

#include "quadspi.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// The Quad-SPI's alternate functions on its pins (PB6 takes AF10, the others AF9).
inline constexpr uint32_t GPIO_AF9_QUADSPI = 9u;
inline constexpr uint32_t GPIO_AF10_QUADSPI = 10u;

// QSPI_InitTypeDef fields that are bit patterns of CR or DCR.
inline constexpr uint32_t QSPI_SAMPLE_SHIFTING_NONE = 0x00u;
inline constexpr uint32_t QSPI_SAMPLE_SHIFTING_HALFCYCLE = QUADSPI_CR_SSHIFT;
inline constexpr uint32_t QSPI_CS_HIGH_TIME_1_CYCLE = 0x000u;
inline constexpr uint32_t QSPI_CLOCK_MODE_0 = 0x0u;
inline constexpr uint32_t QSPI_CLOCK_MODE_3 = QUADSPI_DCR_CKMODE;
inline constexpr uint32_t QSPI_FLASH_ID_1 = 0x00u;
inline constexpr uint32_t QSPI_FLASH_ID_2 = QUADSPI_CR_FSEL;
inline constexpr uint32_t QSPI_DUALFLASH_DISABLE = 0x00u;
inline constexpr uint32_t QSPI_DUALFLASH_ENABLE = QUADSPI_CR_DFM;

// The handle's time-out for its waits, in ticks; HAL_QSPI_Init sets it on the first initialisation.
inline constexpr uint32_t HAL_QSPI_TIMEOUT_DEFAULT_VALUE = 5000u;

// ErrorCode bits.
inline constexpr uint32_t HAL_QSPI_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_QSPI_ERROR_TIMEOUT = 0x01u;

struct QSPI_InitTypeDef {
  uint32_t ClockPrescaler;      // flash clock = HCLK / (ClockPrescaler + 1); 0 to 255
  uint32_t FifoThreshold;       // 1 to 32 bytes
  uint32_t SampleShifting;      // QSPI_SAMPLE_SHIFTING_*
  uint32_t FlashSize;           // the flash holds 2^(FlashSize + 1) bytes; 0 to 31
  uint32_t ChipSelectHighTime;  // QSPI_CS_HIGH_TIME_*: DCR CSHT bit pattern
  uint32_t ClockMode;           // QSPI_CLOCK_MODE_*
  uint32_t FlashID;             // QSPI_FLASH_ID_*
  uint32_t DualFlash;           // QSPI_DUALFLASH_*
};

enum HAL_QSPI_StateTypeDef : uint8_t {
  HAL_QSPI_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_QSPI_STATE_READY = 0x01,
  HAL_QSPI_STATE_BUSY = 0x02,
  HAL_QSPI_STATE_ERROR = 0x04,
  HAL_QSPI_STATE_ABORT = 0x08,
};

struct DMA_HandleTypeDef;

struct QSPI_HandleTypeDef {
  QUADSPI_TypeDef* Instance;
  QSPI_InitTypeDef Init;
  uint8_t* pTxBuffPtr;
  volatile uint32_t TxXferSize;
  volatile uint32_t TxXferCount;
  uint8_t* pRxBuffPtr;
  volatile uint32_t RxXferSize;
  volatile uint32_t RxXferCount;
  DMA_HandleTypeDef* hdma;
  volatile HAL_LockTypeDef Lock;
  volatile HAL_QSPI_StateTypeDef State;
  volatile uint32_t ErrorCode;
  uint32_t Timeout;  // ticks
};

// In the reset state: unlocks the handle, calls HAL_QSPI_MspInit and sets Timeout to
// HAL_QSPI_TIMEOUT_DEFAULT_VALUE. Then writes the FIFO threshold into CR, waits up to Timeout ticks for SR BUSY
// to clear, writes prescaler, sample shift, flash select and dual-flash mode into CR and flash size, chip-select
// high time and clock mode into DCR, enables the controller, clears ErrorCode and marks the handle ready.
// If BUSY does not clear in time: State HAL_QSPI_STATE_ERROR, HAL_QSPI_ERROR_TIMEOUT added to ErrorCode,
// HAL_ERROR, with CR and DCR past the threshold left as they were. HAL_ERROR for a null handle; HAL_BUSY if the
// handle is locked.
HAL_StatusTypeDef HAL_QSPI_Init(QSPI_HandleTypeDef* hqspi);

// The HAL's default does nothing.
void HAL_QSPI_MspInit(QSPI_HandleTypeDef* hqspi);

}  // extern "C"
