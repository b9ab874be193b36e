#include "stm32f7xx_hal_dma2d.h"

extern "C" {

__attribute__((weak)) void HAL_DMA2D_IRQHandler(DMA2D_HandleTypeDef* hdma2d) {
  (void)hdma2d;
}

}  // extern "C"
