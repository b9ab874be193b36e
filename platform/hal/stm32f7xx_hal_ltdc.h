#pragma once
// LCD-TFT controller: so far only the handle and the interrupt service the system's interrupt handler forwards to.
// The peripheral's own bring-up fills in its initialisation and the service's work; until then nothing can
// make the line fire, since nothing enables the peripheral's interrupt sources.

#include <cstdint>

#include "stm32f7xx_hal_def.h"

extern "C" {

struct LTDC_TypeDef;  // the register block, declared with the peripheral's bring-up

enum HAL_LTDC_StateTypeDef : uint8_t {
  HAL_LTDC_STATE_RESET = 0x00,
  HAL_LTDC_STATE_READY = 0x01,
  HAL_LTDC_STATE_BUSY = 0x02,
  HAL_LTDC_STATE_ERROR = 0x03,
};

struct LTDC_InitTypeDef {
  uint32_t reserved;  // the initialisation fields arrive with the peripheral's bring-up
};

struct LTDC_HandleTypeDef {
  LTDC_TypeDef* Instance;
  LTDC_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_LTDC_StateTypeDef State;
};

// The interrupt service; does nothing yet (weak, so that the full driver's definition replaces it).
void HAL_LTDC_IRQHandler(LTDC_HandleTypeDef* hltdc);

}  // extern "C"
