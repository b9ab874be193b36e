// The HAL's time base for the HAL tests (hal_host.hpp).

#include "hal_host.hpp"

uint32_t hal_host_tick = 0;

extern "C" uint32_t HAL_GetTick(void) {
  return ++hal_host_tick;
}
