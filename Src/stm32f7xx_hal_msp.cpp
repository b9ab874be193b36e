// The HAL's global low-level set-up; the peripherals' MSP call-backs join it with their bring-up.

#include "rcc.h"
#include "stm32f7xx_hal.h"

extern "C" {

void HAL_MspInit(void) {
  RCC->APB1ENR |= RCC_APB1ENR_PWREN;
  volatile uint32_t tmpreg_pwr = RCC->APB1ENR & RCC_APB1ENR_PWREN;
  (void)tmpreg_pwr;

  RCC->APB2ENR |= RCC_APB2ENR_SYSCFGEN;
  volatile uint32_t tmpreg_syscfg = RCC->APB2ENR & RCC_APB2ENR_SYSCFGEN;
  (void)tmpreg_syscfg;

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  // Priorities only: the memory-management, bus and usage faults and the debug monitor stay disabled, so
  // such a fault escalates to the hard fault.
  HAL_NVIC_SetPriority(MemoryManagement_IRQn, 0, 0);
  HAL_NVIC_SetPriority(BusFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(UsageFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SVCall_IRQn, 0, 0);
  HAL_NVIC_SetPriority(DebugMonitor_IRQn, 0, 0);
  HAL_NVIC_SetPriority(PendSV_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
}

// The CRC unit's clock; no pins, interrupts or DMA.
void HAL_CRC_MspInit(CRC_HandleTypeDef* hcrc) {
  if (hcrc->Instance != CRC) {
    return;
  }
  RCC->AHB1ENR |= RCC_AHB1ENR_CRCEN;
  volatile uint32_t tmpreg = RCC->AHB1ENR & RCC_AHB1ENR_CRCEN;
  (void)tmpreg;
}

// The RTC clock (LSI, selected with the clock tree) switched through to the RTC. BDCR is in the backup domain,
// which the clock set-up left writable; the RTC needs no bus clock enable, so there is nothing to read back
// before its first access.
void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) {
  if (hrtc->Instance != RTC) {
    return;
  }
  RCC->BDCR |= RCC_BDCR_RTCEN;
}
}
