#pragma once
// Power controller, extended: the regulator's over-drive mode, which HCLK above 180 MHz needs.

#include "stm32f7xx_hal_def.h"

extern "C" {

// Switches the PWR interface clock on, turns over-drive on and waits for ODRDY, then switches it in and waits
// for ODSWRDY. Expects voltage scale 1 and the main PLL running from HSE or HSI. HAL_TIMEOUT when either flag
// does not come within PWR_OVERDRIVE_TIMEOUT_VALUE ticks.
HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void);

}  // extern "C"
