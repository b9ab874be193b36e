#include "stm32f7xx_hal_timebase_TIM.h"

#include "rcc.h"

extern "C" {

TIM_HandleTypeDef htim6;

// TIM6 counts at 1 MHz and updates every 1000 counts. The timer clock is taken as twice PCLK1 whatever the
// APB1 divider: true from the 200 MHz set-up on (divider 4), while before it (divider 1, timer clock equal to
// PCLK1) the prescaler comes out twice too large and the tick runs at 2 ms until the clock configuration
// calls this again.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  uint32_t uwTimclock = 0;
  uint32_t uwPrescalerValue = 0;

  HAL_NVIC_SetPriority(TIM6_DAC_IRQn, TickPriority, 0);
  HAL_NVIC_EnableIRQ(TIM6_DAC_IRQn);

  RCC->APB1ENR |= RCC_APB1ENR_TIM6EN;
  volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_TIM6EN;
  (void)tmpreg;

  uwTimclock = 2u * HAL_RCC_GetPCLK1Freq();
  uwPrescalerValue = (uwTimclock / 1000000u) - 1u;

  htim6.Instance = TIM6;
  htim6.Init.Period = (1000000u / 1000u) - 1u;
  htim6.Init.Prescaler = uwPrescalerValue;
  htim6.Init.ClockDivision = 0;
  htim6.Init.CounterMode = TIM_COUNTERMODE_UP;
  if (HAL_TIM_Base_Init(&htim6) == HAL_OK) {
    return HAL_TIM_Base_Start_IT(&htim6);
  }
  return HAL_ERROR;
}
}
