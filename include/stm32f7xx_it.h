#pragma once
// The system's own entries of the vector table; every other vector is a weak alias of Default_Handler.

extern "C" {

void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void TIM6_DAC_IRQHandler(void);
void OTG_FS_IRQHandler(void);
void OTG_HS_IRQHandler(void);
void LTDC_IRQHandler(void);
void DMA2D_IRQHandler(void);
}
