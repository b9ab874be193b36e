#include "stm32f7xx_hal_hcd.h"

extern "C" {

__attribute__((weak)) void HAL_HCD_IRQHandler(HCD_HandleTypeDef* hhcd) {
  (void)hhcd;
}

}  // extern "C"
