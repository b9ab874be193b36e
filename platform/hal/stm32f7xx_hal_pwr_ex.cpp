/*
 * Switches the regulator into over-drive through two enable bits, each followed by a wait for its
 * ready flag.
 */
#include "stm32f7xx_hal_pwr_ex.h"

#include "hal_wait.h"
#include "pwr.h"
#include "rcc.h"
#include "rcc_internal.h"
#include "stm32f7xx_hal.h"

extern "C" {

HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void) {
  RCC_EnableClock(RCC->APB1ENR, RCC_APB1ENR_PWREN);

  PWR->CR1 |= PWR_CR1_ODEN;
  const HAL_StatusTypeDef ready =
      HAL_WaitUntil([] { return (PWR->CSR1 & PWR_CSR1_ODRDY) != 0u; }, PWR_OVERDRIVE_TIMEOUT_VALUE);
  // A time-out here leaves ODEN set and never requests the switch.
  if (ready != HAL_OK) {
    return ready;
  }

  PWR->CR1 |= PWR_CR1_ODSWEN;
  return HAL_WaitUntil([] { return (PWR->CSR1 & PWR_CSR1_ODSWRDY) != 0u; }, PWR_OVERDRIVE_TIMEOUT_VALUE);
}

}  // extern "C"
