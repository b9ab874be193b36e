#pragma once
// Core and clock-controller state at reset, and the globals through which the HAL learns the core clock.

#include <cstdint>

extern "C" {

// Core (HCLK) frequency in Hz: 16 MHz (HSI) after reset, rewritten by the HAL's clock configuration.
extern uint32_t SystemCoreClock;

// Right shifts that turn the system clock into HCLK, indexed by the 4-bit AHB prescaler field of RCC CFGR.
extern const uint8_t AHBPrescTable[16];

// Right shifts that turn HCLK into PCLK1 or PCLK2, indexed by a 3-bit APB prescaler field of RCC CFGR.
extern const uint8_t APBPrescTable[8];

// Enables the FPU, puts the clock controller back to its reset state on HSI and points VTOR at flash.
// Called once by Reset_Handler before any floating-point instruction runs.
void SystemInit(void);
}
