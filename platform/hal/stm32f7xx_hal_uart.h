#pragma once
// UART: asynchronous initialisation of a USART (frame format, baud rate from its kernel clock, flow control,
// sampling, the advanced features), ending with the wait for the transmitter's and receiver's enable
// acknowledges. No transfers.

#include <cstdint>

#include "stm32f7xx_hal_def.h"
#include "usart.h"

extern "C" {

struct DMA_HandleTypeDef;

// UART_InitTypeDef.WordLength: CR1 M1 and M0.
inline constexpr uint32_t UART_WORDLENGTH_7B = USART_CR1_M1;
inline constexpr uint32_t UART_WORDLENGTH_8B = 0x0u;
inline constexpr uint32_t UART_WORDLENGTH_9B = USART_CR1_M0;
// StopBits: CR2 STOP.
inline constexpr uint32_t UART_STOPBITS_0_5 = 0x1000u;
inline constexpr uint32_t UART_STOPBITS_1 = 0x0u;
inline constexpr uint32_t UART_STOPBITS_1_5 = 0x3000u;
inline constexpr uint32_t UART_STOPBITS_2 = 0x2000u;
// Parity: CR1 PCE and PS.
inline constexpr uint32_t UART_PARITY_NONE = 0x0u;
inline constexpr uint32_t UART_PARITY_EVEN = USART_CR1_PCE;
inline constexpr uint32_t UART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;
// Mode: CR1 RE and TE.
inline constexpr uint32_t UART_MODE_RX = USART_CR1_RE;
inline constexpr uint32_t UART_MODE_TX = USART_CR1_TE;
inline constexpr uint32_t UART_MODE_TX_RX = USART_CR1_TE | USART_CR1_RE;
// HwFlowCtl: CR3 RTSE and CTSE.
inline constexpr uint32_t UART_HWCONTROL_NONE = 0x0u;
inline constexpr uint32_t UART_HWCONTROL_RTS = USART_CR3_RTSE;
inline constexpr uint32_t UART_HWCONTROL_CTS = USART_CR3_CTSE;
inline constexpr uint32_t UART_HWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;
// OverSampling: CR1 OVER8.
inline constexpr uint32_t UART_OVERSAMPLING_16 = 0x0u;
inline constexpr uint32_t UART_OVERSAMPLING_8 = USART_CR1_OVER8;
// OneBitSampling: CR3 ONEBIT.
inline constexpr uint32_t UART_ONE_BIT_SAMPLE_DISABLE = 0x0u;
inline constexpr uint32_t UART_ONE_BIT_SAMPLE_ENABLE = USART_CR3_ONEBIT;

// UART_AdvFeatureInitTypeDef.AdvFeatureInit: which of the advanced fields below are applied.
inline constexpr uint32_t UART_ADVFEATURE_NO_INIT = 0x00u;
inline constexpr uint32_t UART_ADVFEATURE_TXINVERT_INIT = 0x01u;
inline constexpr uint32_t UART_ADVFEATURE_RXINVERT_INIT = 0x02u;
inline constexpr uint32_t UART_ADVFEATURE_DATAINVERT_INIT = 0x04u;
inline constexpr uint32_t UART_ADVFEATURE_SWAP_INIT = 0x08u;
inline constexpr uint32_t UART_ADVFEATURE_RXOVERRUNDISABLE_INIT = 0x10u;
inline constexpr uint32_t UART_ADVFEATURE_DMADISABLEONERROR_INIT = 0x20u;
inline constexpr uint32_t UART_ADVFEATURE_AUTOBAUDRATE_INIT = 0x40u;
inline constexpr uint32_t UART_ADVFEATURE_MSBFIRST_INIT = 0x80u;

struct UART_InitTypeDef {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
  uint32_t OneBitSampling;
};

// Each field is the register bits it sets (CR2 TXINV, RXINV, DATAINV, SWAP, ABREN, ABRMODE, MSBFIRST; CR3
// OVRDIS, DDRE), applied only when its flag is in AdvFeatureInit.
struct UART_AdvFeatureInitTypeDef {
  uint32_t AdvFeatureInit;
  uint32_t TxPinLevelInvert;
  uint32_t RxPinLevelInvert;
  uint32_t DataInvert;
  uint32_t Swap;
  uint32_t OverrunDisable;
  uint32_t DMADisableonRxError;
  uint32_t AutoBaudRateEnable;
  uint32_t AutoBaudRateMode;
  uint32_t MSBFirst;
};

enum HAL_UART_StateTypeDef : uint8_t {
  HAL_UART_STATE_RESET = 0x00,
  HAL_UART_STATE_READY = 0x20,
  HAL_UART_STATE_BUSY = 0x24,
  HAL_UART_STATE_BUSY_TX = 0x21,
  HAL_UART_STATE_BUSY_RX = 0x22,
  HAL_UART_STATE_BUSY_TX_RX = 0x23,
  HAL_UART_STATE_TIMEOUT = 0xA0,
  HAL_UART_STATE_ERROR = 0xE0,
};

inline constexpr uint32_t HAL_UART_ERROR_NONE = 0x0u;

// How long HAL_UART_Init waits for each enable acknowledge, in ticks. The USART acknowledges within a few bit
// times, well under a millisecond at any usable rate; the chip's own driver waits 0x1FFFFFF ticks (over nine
// hours) before it reports a USART that never acknowledges, which is no report at all. One second still
// covers a rate of a few baud.
inline constexpr uint32_t HAL_UART_TIMEOUT_VALUE = 1000u;

struct UART_HandleTypeDef {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  UART_AdvFeatureInitTypeDef AdvancedInit;
  uint8_t* pTxBuffPtr;
  uint16_t TxXferSize;
  volatile uint16_t TxXferCount;
  uint8_t* pRxBuffPtr;
  uint16_t RxXferSize;
  volatile uint16_t RxXferCount;
  uint16_t Mask;
  DMA_HandleTypeDef* hdmatx;
  DMA_HandleTypeDef* hdmarx;
  HAL_LockTypeDef Lock;
  volatile HAL_UART_StateTypeDef gState;
  volatile HAL_UART_StateTypeDef RxState;
  volatile uint32_t ErrorCode;
};

// Calls HAL_UART_MspInit while gState is the reset state; with the USART disabled programs the frame format,
// mode, oversampling, stop bits, flow control and sampling, BRR for BaudRate from the instance's kernel clock
// (RCC DCKCFGR2: its APB clock, SYSCLK, HSI or LSE), the advanced features, and plain asynchronous mode
// (no LIN, clock output, smartcard, half-duplex or IrDA); then enables the USART and waits, each on the
// millisecond tick for at most HAL_UART_TIMEOUT_VALUE, for TEACK if the transmitter is enabled; the receiver's
// REACK is not waited for. HAL_ERROR for a null handle or a baud rate the divider cannot reach (BRR below 16 or
// above 0xFFFF); HAL_TIMEOUT when the transmitter's acknowledge does not come.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);

// Supplied by the system; the HAL's default does nothing.
void HAL_UART_MspInit(UART_HandleTypeDef* huart);

}  // extern "C"
