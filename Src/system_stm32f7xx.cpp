#include "system_stm32f7xx.h"

#include "memory_map.h"
#include "rcc.h"
#include "scb.h"

extern "C" {

uint32_t SystemCoreClock = 16000000u;

const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

void SystemInit(void) {
  SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
  // The new access rights must be in force before the first floating-point instruction after the return.
  __asm volatile("dsb\n\tisb" ::: "memory");

  RCC->CR |= RCC_CR_HSION;
  RCC->CFGR = 0x00000000u;
  RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  RCC->PLLCFGR = RCC_PLLCFGR_RESET;
  // HSEBYP may only change while HSE is off, hence a step of its own after the one above.
  RCC->CR &= ~RCC_CR_HSEBYP;
  RCC->CIR = 0x00000000u;

  SCB->VTOR = FLASH_BASE;
}
}
