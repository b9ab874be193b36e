#pragma once
// The HAL's one way of waiting for the hardware: poll a condition until it holds or until more than `timeout`
// ticks have passed since the wait began. "More than" as in the chip's own driver: a limit of 2 ticks waits
// for at least two whole tick periods.

#include <cstdint>

#include "stm32f7xx_hal.h"

template <typename Condition>
HAL_StatusTypeDef HAL_WaitUntil(Condition condition_holds, uint32_t timeout) {
  const uint32_t tickstart = HAL_GetTick();
  while (!condition_holds()) {
    if ((HAL_GetTick() - tickstart) > timeout) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}
