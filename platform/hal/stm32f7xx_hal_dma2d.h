#pragma once
// DMA2D graphics accelerator: initialisation of the transfer mode and output, configuration of an input layer,
// and the interrupt service. Starting a transfer is not part of this HAL: the system starts none.

#include <cstdint>

#include "dma2d.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// DMA2D_InitTypeDef.Mode: CR MODE patterns.
inline constexpr uint32_t DMA2D_M2M = 0x00000u;
inline constexpr uint32_t DMA2D_M2M_PFC = 0x10000u;
inline constexpr uint32_t DMA2D_M2M_BLEND = 0x20000u;
inline constexpr uint32_t DMA2D_R2M = 0x30000u;

// DMA2D_InitTypeDef.ColorMode: OPFCCR CM codes.
inline constexpr uint32_t DMA2D_OUTPUT_ARGB8888 = 0u;
inline constexpr uint32_t DMA2D_OUTPUT_RGB888 = 1u;
inline constexpr uint32_t DMA2D_OUTPUT_RGB565 = 2u;
inline constexpr uint32_t DMA2D_OUTPUT_ARGB1555 = 3u;
inline constexpr uint32_t DMA2D_OUTPUT_ARGB4444 = 4u;

// DMA2D_LayerCfgTypeDef.InputColorMode: xGPFCCR CM codes.
inline constexpr uint32_t DMA2D_INPUT_ARGB8888 = 0u;
inline constexpr uint32_t DMA2D_INPUT_A8 = 9u;
inline constexpr uint32_t DMA2D_INPUT_A4 = 10u;

// DMA2D_LayerCfgTypeDef.AlphaMode: xGPFCCR AM codes.
inline constexpr uint32_t DMA2D_NO_MODIF_ALPHA = 0u;
inline constexpr uint32_t DMA2D_REPLACE_ALPHA = 1u;
inline constexpr uint32_t DMA2D_COMBINE_ALPHA = 2u;

inline constexpr uint32_t DMA2D_BACKGROUND_LAYER = 0u;
inline constexpr uint32_t DMA2D_FOREGROUND_LAYER = 1u;
inline constexpr uint32_t MAX_DMA2D_LAYER = 2u;

inline constexpr uint32_t HAL_DMA2D_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_DMA2D_ERROR_TE = 0x01u;   // transfer error
inline constexpr uint32_t HAL_DMA2D_ERROR_CE = 0x02u;   // configuration error
inline constexpr uint32_t HAL_DMA2D_ERROR_CAE = 0x04u;  // CLUT access error

struct DMA2D_InitTypeDef {
  uint32_t Mode;
  uint32_t ColorMode;
  uint32_t OutputOffset;  // pixels skipped between output lines
};

struct DMA2D_LayerCfgTypeDef {
  uint32_t InputOffset;  // pixels skipped between input lines
  uint32_t InputColorMode;
  uint32_t AlphaMode;
  uint32_t InputAlpha;  // for A4 and A8 input: ARGB, the alpha in bits 31:24 and the colour below
};

enum HAL_DMA2D_StateTypeDef : uint8_t {
  HAL_DMA2D_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_DMA2D_STATE_READY = 0x01,
  HAL_DMA2D_STATE_BUSY = 0x02,
  HAL_DMA2D_STATE_TIMEOUT = 0x03,
  HAL_DMA2D_STATE_ERROR = 0x04,
  HAL_DMA2D_STATE_SUSPEND = 0x05,
};

struct DMA2D_HandleTypeDef {
  DMA2D_TypeDef* Instance;
  DMA2D_InitTypeDef Init;
  void (*XferCpltCallback)(DMA2D_HandleTypeDef* hdma2d);
  void (*XferErrorCallback)(DMA2D_HandleTypeDef* hdma2d);
  DMA2D_LayerCfgTypeDef LayerCfg[MAX_DMA2D_LAYER];  // [0] background, [1] foreground
  HAL_LockTypeDef Lock;
  volatile HAL_DMA2D_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

// Calls HAL_DMA2D_MspInit (after unlocking the handle) while the handle is in its reset state; then writes the
// mode into CR, the output colour mode into OPFCCR and the output offset into OOR and marks the handle ready.
// HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_DMA2D_Init(DMA2D_HandleTypeDef* hdma2d);

// Programs the input layer LayerIdx (DMA2D_BACKGROUND_LAYER or DMA2D_FOREGROUND_LAYER) from
// hdma2d->LayerCfg[LayerIdx]: colour mode, alpha mode and alpha into its PFCCR, the offset into its OR and, for
// A4 and A8 input, the colour into its COLR. HAL_ERROR for a null handle or another index; HAL_BUSY if locked.
HAL_StatusTypeDef HAL_DMA2D_ConfigLayer(DMA2D_HandleTypeDef* hdma2d, uint32_t LayerIdx);

// Serves every enabled, flagged source, each disabled and its flag cleared first: transfer, configuration and
// CLUT access errors (error recorded, handle in error, XferErrorCallback if set), transfer watermark
// (HAL_DMA2D_LineEventCallback), transfer complete (handle ready, XferCpltCallback if set) and CLUT loading
// complete (HAL_DMA2D_CLUTLoadingCpltCallback).
void HAL_DMA2D_IRQHandler(DMA2D_HandleTypeDef* hdma2d);

// Call-backs; the HAL's defaults do nothing.
void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef* hdma2d);
void HAL_DMA2D_LineEventCallback(DMA2D_HandleTypeDef* hdma2d);
void HAL_DMA2D_CLUTLoadingCpltCallback(DMA2D_HandleTypeDef* hdma2d);

}  // extern "C"
