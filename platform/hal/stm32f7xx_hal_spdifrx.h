#pragma once
// SPDIF receiver: initialisation only. Nothing here starts the synchronisation or a reception.

#include <cstdint>

#include "spdifrx.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// The Init fields hold their SPDIFRX CR bits in place.
inline constexpr uint32_t SPDIFRX_INPUT_IN0 = 0x00000u;
inline constexpr uint32_t SPDIFRX_INPUT_IN1 = 0x10000u;
inline constexpr uint32_t SPDIFRX_INPUT_IN2 = 0x20000u;
inline constexpr uint32_t SPDIFRX_INPUT_IN3 = 0x30000u;
inline constexpr uint32_t SPDIFRX_MAXRETRIES_NONE = 0x0000u;
inline constexpr uint32_t SPDIFRX_MAXRETRIES_3 = 0x1000u;
inline constexpr uint32_t SPDIFRX_MAXRETRIES_15 = 0x2000u;
inline constexpr uint32_t SPDIFRX_MAXRETRIES_63 = 0x3000u;
inline constexpr uint32_t SPDIFRX_WAITFORACTIVITY_OFF = 0x0000u;
inline constexpr uint32_t SPDIFRX_WAITFORACTIVITY_ON = 0x4000u;
inline constexpr uint32_t SPDIFRX_CHANNEL_A = 0x000u;
inline constexpr uint32_t SPDIFRX_CHANNEL_B = 0x800u;
inline constexpr uint32_t SPDIFRX_DATAFORMAT_LSB = 0x00u;
inline constexpr uint32_t SPDIFRX_DATAFORMAT_MSB = 0x10u;
inline constexpr uint32_t SPDIFRX_DATAFORMAT_32BITS = 0x20u;
inline constexpr uint32_t SPDIFRX_STEREOMODE_DISABLE = 0x0u;
inline constexpr uint32_t SPDIFRX_STEREOMODE_ENABLE = 0x8u;
inline constexpr uint32_t SPDIFRX_PREAMBLETYPEMASK_OFF = 0x000u;
inline constexpr uint32_t SPDIFRX_PREAMBLETYPEMASK_ON = 0x200u;
inline constexpr uint32_t SPDIFRX_CHANNELSTATUS_OFF = 0x000u;
inline constexpr uint32_t SPDIFRX_CHANNELSTATUS_ON = 0x100u;
inline constexpr uint32_t SPDIFRX_VALIDITYMASK_OFF = 0x00u;
inline constexpr uint32_t SPDIFRX_VALIDITYMASK_ON = 0x80u;
inline constexpr uint32_t SPDIFRX_PARITYERRORMASK_OFF = 0x00u;
inline constexpr uint32_t SPDIFRX_PARITYERRORMASK_ON = 0x40u;

// Alternate function of the receiver's input pins.
inline constexpr uint32_t GPIO_AF8_SPDIFRX = 8u;

enum HAL_SPDIFRX_StateTypeDef : uint8_t {
  HAL_SPDIFRX_STATE_RESET = 0x00,
  HAL_SPDIFRX_STATE_READY = 0x01,
  HAL_SPDIFRX_STATE_BUSY = 0x02,
  HAL_SPDIFRX_STATE_BUSY_RX = 0x03,
  HAL_SPDIFRX_STATE_BUSY_CX = 0x04,
  HAL_SPDIFRX_STATE_ERROR = 0x07,
};

inline constexpr uint32_t HAL_SPDIFRX_ERROR_NONE = 0u;

struct SPDIFRX_InitTypeDef {
  uint32_t InputSelection;
  uint32_t Retries;
  uint32_t WaitForActivity;
  uint32_t ChannelSelection;
  uint32_t DataFormat;
  uint32_t StereoMode;
  uint32_t PreambleTypeMask;
  uint32_t ChannelStatusMask;
  uint32_t ValidityBitMask;
  uint32_t ParityErrorMask;
};

struct SPDIFRX_HandleTypeDef {
  SPDIFRX_TypeDef* Instance;
  SPDIFRX_InitTypeDef Init;
  uint32_t* pRxBuffPtr;
  uint32_t* pCsBuffPtr;
  volatile uint16_t RxXferSize;
  volatile uint16_t RxXferCount;
  volatile uint16_t CsXferSize;
  volatile uint16_t CsXferCount;
  DMA_HandleTypeDef* hdmaCsRx;
  DMA_HandleTypeDef* hdmaDrRx;
  HAL_LockTypeDef Lock;
  volatile HAL_SPDIFRX_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

// Puts the receiver in its idle state and programs SPDIFRX CR from hspdif->Init. Calls HAL_SPDIFRX_MspInit
// while the handle is in its reset state. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_SPDIFRX_Init(SPDIFRX_HandleTypeDef* hspdif);

// Supplied by the system; the HAL's default does nothing.
void HAL_SPDIFRX_MspInit(SPDIFRX_HandleTypeDef* hspdif);

}  // extern "C"
