#pragma once
// Helpers the RCC, RCC extension and PWR modules share; not part of the HAL's interface.

#include <cstdint>

#include "rcc.h"

// Sets one peripheral clock-enable bit and reads it back: the read completes only once the enable has
// reached the peripheral, so the access after it is clocked.
inline void RCC_EnableClock(volatile uint32_t& enable_register, uint32_t bit) {
  enable_register = enable_register | bit;
  volatile uint32_t tmpreg = enable_register & bit;
  (void)tmpreg;
}

// The source the system clock runs on now (RCC CFGR SWS), as a SW / RCC_SYSCLKSOURCE_ value.
inline uint32_t RCC_CurrentSysclkSource() {
  return (RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_POS;
}

inline bool RCC_PllRunsOnHse() {
  return (RCC->PLLCFGR & RCC_PLLCFGR_PLLSRC) != 0u;
}
