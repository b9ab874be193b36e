// Interrupt handlers: thin, each forwarding to the HAL with the system's handle.

#include "stm32f7xx_it.h"

#include "stm32f7xx_hal.h"
#include "stm32f7xx_hal_timebase_TIM.h"

extern "C" {

extern HCD_HandleTypeDef hhcd_USB_OTG_FS;
extern HCD_HandleTypeDef hhcd_USB_OTG_HS;
extern LTDC_HandleTypeDef hltdc;
extern DMA2D_HandleTypeDef hdma2d;

// Nothing in the system raises a supervisor call or PendSV.
void SVC_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) {
  HAL_SYSTICK_IRQHandler();
}

void TIM6_DAC_IRQHandler(void) {
  HAL_TIM_IRQHandler(&htim6);
}

void OTG_FS_IRQHandler(void) {
  HAL_HCD_IRQHandler(&hhcd_USB_OTG_FS);
}

void OTG_HS_IRQHandler(void) {
  HAL_HCD_IRQHandler(&hhcd_USB_OTG_HS);
}

void LTDC_IRQHandler(void) {
  HAL_LTDC_IRQHandler(&hltdc);
}

void DMA2D_IRQHandler(void) {
  HAL_DMA2D_IRQHandler(&hdma2d);
}
}
