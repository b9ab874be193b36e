#pragma once
// Core and clock-controller state at reset; SystemCoreClock and the prescaler tables are declared with the
// device's registers, since the HAL reads them too.

#include "system_clock.h"

extern "C" {

// Enables the FPU, puts the clock controller back to its reset state on HSI and points VTOR at flash.
// Called once by Reset_Handler before any floating-point instruction runs.
void SystemInit(void);
}
