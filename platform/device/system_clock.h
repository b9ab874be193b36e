#pragma once
// The globals through which the clock code learns the core clock. The chip's system file (the start-up side of
// the firmware) defines them; the HAL reads and updates them.

#include <cstdint>

extern "C" {

// Core (HCLK) frequency in Hz: 16 MHz (HSI) after reset, rewritten by the HAL's clock configuration.
extern uint32_t SystemCoreClock;

// Right shifts that turn the system clock into HCLK, indexed by the 4-bit AHB prescaler field of RCC CFGR.
extern const uint8_t AHBPrescTable[16];

// Right shifts that turn HCLK into PCLK1 or PCLK2, indexed by a 3-bit APB prescaler field of RCC CFGR.
extern const uint8_t APBPrescTable[8];
}
