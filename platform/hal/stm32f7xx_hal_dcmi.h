#pragma once
// Digital camera interface: initialisation only. Nothing here enables the interface or starts a capture.

#include <cstdint>

#include "dcmi.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// The Init fields hold their DCMI CR bits in place.
inline constexpr uint32_t DCMI_SYNCHRO_HARDWARE = 0x00u;
inline constexpr uint32_t DCMI_SYNCHRO_EMBEDDED = 0x10u;
inline constexpr uint32_t DCMI_PCKPOLARITY_FALLING = 0x00u;
inline constexpr uint32_t DCMI_PCKPOLARITY_RISING = 0x20u;
inline constexpr uint32_t DCMI_VSPOLARITY_LOW = 0x00u;
inline constexpr uint32_t DCMI_VSPOLARITY_HIGH = 0x80u;
inline constexpr uint32_t DCMI_HSPOLARITY_LOW = 0x00u;
inline constexpr uint32_t DCMI_HSPOLARITY_HIGH = 0x40u;
inline constexpr uint32_t DCMI_CR_ALL_FRAME = 0x000u;
inline constexpr uint32_t DCMI_CR_ALTERNATE_2_FRAME = 0x100u;
inline constexpr uint32_t DCMI_CR_ALTERNATE_4_FRAME = 0x200u;
inline constexpr uint32_t DCMI_EXTEND_DATA_8B = 0x000u;
inline constexpr uint32_t DCMI_EXTEND_DATA_10B = 0x400u;
inline constexpr uint32_t DCMI_EXTEND_DATA_12B = 0x800u;
inline constexpr uint32_t DCMI_EXTEND_DATA_14B = 0xC00u;
inline constexpr uint32_t DCMI_JPEG_DISABLE = 0x0u;
inline constexpr uint32_t DCMI_JPEG_ENABLE = 0x8u;
inline constexpr uint32_t DCMI_BSM_ALL = 0x00000u;
inline constexpr uint32_t DCMI_OEBS_ODD = 0x00000u;
inline constexpr uint32_t DCMI_LSM_ALL = 0x00000u;
inline constexpr uint32_t DCMI_OELS_ODD = 0x00000u;

// Alternate function of the camera pins.
inline constexpr uint32_t GPIO_AF13_DCMI = 13u;

enum HAL_DCMI_StateTypeDef : uint8_t {
  HAL_DCMI_STATE_RESET = 0x00,
  HAL_DCMI_STATE_READY = 0x01,
  HAL_DCMI_STATE_BUSY = 0x02,
  HAL_DCMI_STATE_TIMEOUT = 0x03,
  HAL_DCMI_STATE_ERROR = 0x04,
  HAL_DCMI_STATE_SUSPENDED = 0x05,
};

inline constexpr uint32_t HAL_DCMI_ERROR_NONE = 0u;

// Embedded synchronisation codes, used only with DCMI_SYNCHRO_EMBEDDED.
struct DCMI_CodesInitTypeDef {
  uint8_t FrameStartCode;
  uint8_t LineStartCode;
  uint8_t LineEndCode;
  uint8_t FrameEndCode;
};

struct DCMI_InitTypeDef {
  uint32_t SynchroMode;
  uint32_t PCKPolarity;
  uint32_t VSPolarity;
  uint32_t HSPolarity;
  uint32_t CaptureRate;
  uint32_t ExtendedDataMode;
  DCMI_CodesInitTypeDef SyncroCode;
  uint32_t JPEGMode;
  uint32_t ByteSelectMode;
  uint32_t ByteSelectStart;
  uint32_t LineSelectMode;
  uint32_t LineSelectStart;
};

struct DCMI_HandleTypeDef {
  DCMI_TypeDef* Instance;
  DCMI_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_DCMI_StateTypeDef State;
  volatile uint32_t XferCount;
  volatile uint32_t XferSize;
  uint32_t XferTransferNumber;
  uint32_t pBuffPtr;
  DMA_HandleTypeDef* DMA_Handle;
  volatile uint32_t ErrorCode;
};

// Programs DCMI CR from hdcmi->Init (and the embedded codes when that synchronisation is chosen), leaving the
// interface disabled and its interrupts masked. Calls HAL_DCMI_MspInit while the handle is in its reset state.
// HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_DCMI_Init(DCMI_HandleTypeDef* hdcmi);

// Supplied by the system; the HAL's default does nothing.
void HAL_DCMI_MspInit(DCMI_HandleTypeDef* hdcmi);

}  // extern "C"
