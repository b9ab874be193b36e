/*
 * Starts the HAL and keeps the tick count that HAL_Delay polls; the count moves only while
 * HAL_IncTick is being called.
 */
#include "stm32f7xx_hal.h"

extern "C" {

volatile uint32_t uwTick = 0;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void) {
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

void HAL_IncTick(void) {
  uwTick = uwTick + uwTickFreq;
}

uint32_t HAL_GetTick(void) {
  return uwTick;
}

void HAL_Delay(uint32_t Delay) {
  const uint32_t tickstart = HAL_GetTick();
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += static_cast<uint32_t>(uwTickFreq);
  }
  // Unsigned subtraction keeps the elapsed time right when uwTick wraps past zero.
  while ((HAL_GetTick() - tickstart) < wait) {
  }
}

}  // extern "C"
