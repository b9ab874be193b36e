#include "stm32f7xx_hal_ltdc.h"

extern "C" {

__attribute__((weak)) void HAL_LTDC_IRQHandler(LTDC_HandleTypeDef* hltdc) {
  (void)hltdc;
}

}  // extern "C"
