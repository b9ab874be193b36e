#pragma once
// The HAL's millisecond time base on the basic timer TIM6 (HAL_InitTick is declared with the HAL).

#include "stm32f7xx_hal.h"

extern "C" {

// TIM6's handle: zero at start, filled by HAL_InitTick, shared with the TIM6 interrupt handler.
extern TIM_HandleTypeDef htim6;
}
