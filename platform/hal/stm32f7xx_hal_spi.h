#pragma once
// SPI: controller initialisation (mode, lines, frame size and format, clock, chip-select handling, CRC). No
// transfers.

#include <cstdint>

#include "spi.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// SPI_InitTypeDef.Mode: CR1 MSTR with SSI (the internal slave select held high, so a master with software
// chip select does not fault itself).
inline constexpr uint32_t SPI_MODE_SLAVE = 0x0u;
inline constexpr uint32_t SPI_MODE_MASTER = SPI_CR1_MSTR | SPI_CR1_SSI;
// Direction: CR1 RXONLY and BIDIMODE.
inline constexpr uint32_t SPI_DIRECTION_2LINES = 0x0u;
inline constexpr uint32_t SPI_DIRECTION_2LINES_RXONLY = SPI_CR1_RXONLY;
inline constexpr uint32_t SPI_DIRECTION_1LINE = SPI_CR1_BIDIMODE;
// DataSize: CR2 DS, frame length - 1, from 4 to 16 bits.
inline constexpr uint32_t SPI_DATASIZE_4BIT = 0x300u;
inline constexpr uint32_t SPI_DATASIZE_8BIT = 0x700u;
inline constexpr uint32_t SPI_DATASIZE_16BIT = 0xF00u;
inline constexpr uint32_t SPI_POLARITY_LOW = 0x0u;
inline constexpr uint32_t SPI_POLARITY_HIGH = SPI_CR1_CPOL;
inline constexpr uint32_t SPI_PHASE_1EDGE = 0x0u;
inline constexpr uint32_t SPI_PHASE_2EDGE = SPI_CR1_CPHA;
// NSS: software (CR1 SSM), hardware input, or hardware output (CR2 SSOE, carried 16 bits up).
inline constexpr uint32_t SPI_NSS_SOFT = SPI_CR1_SSM;
inline constexpr uint32_t SPI_NSS_HARD_INPUT = 0x0u;
inline constexpr uint32_t SPI_NSS_HARD_OUTPUT = SPI_CR2_SSOE << 16;
// BaudRatePrescaler: CR1 BR; the SPI clock is the bus clock / 2^(BR + 1).
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_2 = 0x00u;
inline constexpr uint32_t SPI_BAUDRATEPRESCALER_256 = 0x38u;
inline constexpr uint32_t SPI_FIRSTBIT_MSB = 0x0u;
inline constexpr uint32_t SPI_FIRSTBIT_LSB = SPI_CR1_LSBFIRST;
inline constexpr uint32_t SPI_TIMODE_DISABLE = 0x0u;
inline constexpr uint32_t SPI_TIMODE_ENABLE = SPI_CR2_FRF;
inline constexpr uint32_t SPI_CRCCALCULATION_DISABLE = 0x0u;
inline constexpr uint32_t SPI_CRCCALCULATION_ENABLE = SPI_CR1_CRCEN;
// CRCLength: follow the data size, or 8 / 16 bits (CR1 CRCL).
inline constexpr uint32_t SPI_CRC_LENGTH_DATASIZE = 0x0u;
inline constexpr uint32_t SPI_CRC_LENGTH_8BIT = 0x1u;
inline constexpr uint32_t SPI_CRC_LENGTH_16BIT = 0x2u;
// NSSPMode: CR2 NSSP, a pulse on NSS between frames.
inline constexpr uint32_t SPI_NSS_PULSE_DISABLE = 0x0u;
inline constexpr uint32_t SPI_NSS_PULSE_ENABLE = SPI_CR2_NSSP;

struct SPI_InitTypeDef {
  uint32_t Mode;
  uint32_t Direction;
  uint32_t DataSize;
  uint32_t CLKPolarity;
  uint32_t CLKPhase;
  uint32_t NSS;
  uint32_t BaudRatePrescaler;
  uint32_t FirstBit;
  uint32_t TIMode;
  uint32_t CRCCalculation;
  uint32_t CRCPolynomial;
  uint32_t CRCLength;
  uint32_t NSSPMode;
};

enum HAL_SPI_StateTypeDef : uint8_t {
  HAL_SPI_STATE_RESET = 0x00,
  HAL_SPI_STATE_READY = 0x01,
  HAL_SPI_STATE_BUSY = 0x02,
  HAL_SPI_STATE_BUSY_TX = 0x03,
  HAL_SPI_STATE_BUSY_RX = 0x04,
  HAL_SPI_STATE_BUSY_TX_RX = 0x05,
  HAL_SPI_STATE_ERROR = 0x06,
  HAL_SPI_STATE_ABORT = 0x07,
};

inline constexpr uint32_t HAL_SPI_ERROR_NONE = 0x0u;

struct SPI_HandleTypeDef {
  SPI_TypeDef* Instance;
  SPI_InitTypeDef Init;
  uint8_t* pTxBuffPtr;
  uint16_t TxXferSize;
  volatile uint16_t TxXferCount;
  uint8_t* pRxBuffPtr;
  uint16_t RxXferSize;
  volatile uint16_t RxXferCount;
  uint32_t CRCSize;
  void (*RxISR)(SPI_HandleTypeDef* hspi);
  void (*TxISR)(SPI_HandleTypeDef* hspi);
  DMA_HandleTypeDef* hdmatx;
  DMA_HandleTypeDef* hdmarx;
  HAL_LockTypeDef Lock;
  volatile HAL_SPI_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

// Calls HAL_SPI_MspInit while the handle is in its reset state, then, with the controller disabled, programs
// CR1 and CR2 from Init (the receive FIFO threshold at a quarter for frames of 8 bits or less; CRC only for
// 8- and 16-bit frames; the polynomial only when CRC is on), leaves I2S mode and enables the controller, which
// then idles until a transfer. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi);

// Supplied by the system; the HAL's default does nothing.
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi);

}  // extern "C"
