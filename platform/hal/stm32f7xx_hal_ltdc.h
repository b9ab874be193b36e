#pragma once
// LCD-TFT controller: initialisation of the timing, polarities and background colour, configuration of a layer
// with an immediate shadow reload, and the interrupt service.

#include <cstdint>

#include "ltdc.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// The LTDC's alternate functions on its pins (PG12 takes AF9, the others AF14).
inline constexpr uint32_t GPIO_AF9_LTDC = 9u;
inline constexpr uint32_t GPIO_AF14_LTDC = 14u;

// LTDC_InitTypeDef polarities: GCR bit patterns.
inline constexpr uint32_t LTDC_HSPOLARITY_AL = 0u;
inline constexpr uint32_t LTDC_HSPOLARITY_AH = LTDC_GCR_HSPOL;
inline constexpr uint32_t LTDC_VSPOLARITY_AL = 0u;
inline constexpr uint32_t LTDC_VSPOLARITY_AH = LTDC_GCR_VSPOL;
inline constexpr uint32_t LTDC_DEPOLARITY_AL = 0u;
inline constexpr uint32_t LTDC_DEPOLARITY_AH = LTDC_GCR_DEPOL;
inline constexpr uint32_t LTDC_PCPOLARITY_IPC = 0u;
inline constexpr uint32_t LTDC_PCPOLARITY_IIPC = LTDC_GCR_PCPOL;

// LTDC_LayerCfgTypeDef.PixelFormat: the layer PFCR codes.
inline constexpr uint32_t LTDC_PIXEL_FORMAT_ARGB8888 = 0u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_RGB888 = 1u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_RGB565 = 2u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_ARGB1555 = 3u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_ARGB4444 = 4u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_L8 = 5u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_AL44 = 6u;
inline constexpr uint32_t LTDC_PIXEL_FORMAT_AL88 = 7u;

// Blending factors: BFCR BF1 (bits 10:8) and BF2 (bits 2:0) patterns.
inline constexpr uint32_t LTDC_BLENDING_FACTOR1_CA = 0x400u;
inline constexpr uint32_t LTDC_BLENDING_FACTOR1_PAxCA = 0x600u;
inline constexpr uint32_t LTDC_BLENDING_FACTOR2_CA = 0x5u;
inline constexpr uint32_t LTDC_BLENDING_FACTOR2_PAxCA = 0x7u;

inline constexpr uint32_t HAL_LTDC_ERROR_NONE = 0x00u;
inline constexpr uint32_t HAL_LTDC_ERROR_TE = 0x01u;  // transfer error
inline constexpr uint32_t HAL_LTDC_ERROR_FU = 0x02u;  // FIFO underrun

struct LTDC_ColorTypeDef {
  uint8_t Blue;
  uint8_t Green;
  uint8_t Red;
  uint8_t Reserved;
};

// Each count is the accumulated number of pixel clocks (lines) up to the end of its interval, minus one.
struct LTDC_InitTypeDef {
  uint32_t HSPolarity;
  uint32_t VSPolarity;
  uint32_t DEPolarity;
  uint32_t PCPolarity;
  uint32_t HorizontalSync;
  uint32_t VerticalSync;
  uint32_t AccumulatedHBP;
  uint32_t AccumulatedVBP;
  uint32_t AccumulatedActiveW;
  uint32_t AccumulatedActiveH;
  uint32_t TotalWidth;
  uint32_t TotalHeigh;
  LTDC_ColorTypeDef Backcolor;
};

// The window is given relative to the active area: columns WindowX0 to WindowX1 - 1, lines WindowY0 to
// WindowY1 - 1.
struct LTDC_LayerCfgTypeDef {
  uint32_t WindowX0;
  uint32_t WindowX1;
  uint32_t WindowY0;
  uint32_t WindowY1;
  uint32_t PixelFormat;
  uint32_t Alpha;   // constant alpha, 0-255
  uint32_t Alpha0;  // alpha of the default colour, 0-255
  uint32_t BlendingFactor1;
  uint32_t BlendingFactor2;
  uint32_t FBStartAdress;
  uint32_t ImageWidth;   // frame buffer line width in pixels (the pitch)
  uint32_t ImageHeight;  // lines
  LTDC_ColorTypeDef Backcolor;
};

enum HAL_LTDC_StateTypeDef : uint8_t {
  HAL_LTDC_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_LTDC_STATE_READY = 0x01,
  HAL_LTDC_STATE_BUSY = 0x02,
  HAL_LTDC_STATE_TIMEOUT = 0x03,
  HAL_LTDC_STATE_ERROR = 0x04,
};

inline constexpr uint32_t MAX_LAYER = 2u;

struct LTDC_HandleTypeDef {
  LTDC_TypeDef* Instance;
  LTDC_InitTypeDef Init;
  LTDC_LayerCfgTypeDef LayerCfg[MAX_LAYER];
  HAL_LockTypeDef Lock;
  volatile HAL_LTDC_StateTypeDef State;
  volatile uint32_t ErrorCode;
};

// Calls HAL_LTDC_MspInit (after unlocking the handle) while the handle is in its reset state; then programs
// polarities, sync, back porch, active and total counts and the background colour, enables the transfer-error
// and FIFO-underrun interrupt sources and the controller, and marks the handle ready. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_LTDC_Init(LTDC_HandleTypeDef* hltdc);

// Copies *pLayerCfg into hltdc->LayerCfg[LayerIdx], programs that layer (window placed by the programmed back
// porch, pixel format, alphas, blending, default colour, frame buffer address, pitch, line length and count),
// enables it and reloads the shadow registers at once. HAL_ERROR for a null pointer or a layer index other than
// 0 or 1; HAL_BUSY if the handle is locked.
HAL_StatusTypeDef HAL_LTDC_ConfigLayer(LTDC_HandleTypeDef* hltdc, LTDC_LayerCfgTypeDef* pLayerCfg, uint32_t LayerIdx);

// Serves every enabled, flagged source: transfer error and FIFO underrun (source disabled, flag cleared, error
// recorded, handle in error, HAL_LTDC_ErrorCallback), line (HAL_LTDC_LineEventCallback) and register reload
// (HAL_LTDC_ReloadEventCallback); each of the last two disables its source and clears its flag first.
void HAL_LTDC_IRQHandler(LTDC_HandleTypeDef* hltdc);

// Call-backs; the HAL's defaults do nothing.
void HAL_LTDC_MspInit(LTDC_HandleTypeDef* hltdc);
void HAL_LTDC_ErrorCallback(LTDC_HandleTypeDef* hltdc);
void HAL_LTDC_LineEventCallback(LTDC_HandleTypeDef* hltdc);
void HAL_LTDC_ReloadEventCallback(LTDC_HandleTypeDef* hltdc);

}  // extern "C"
