#pragma once
// Steps the RTC and RTC extension modules share; not part of the HAL's interface.

#include "rtc.h"
#include "stm32f7xx_hal_def.h"

// The WPR key sequence that lifts the write protection, and the value that restores it.
void RTC_WriteProtectionDisable(RTC_TypeDef* rtc);
void RTC_WriteProtectionEnable(RTC_TypeDef* rtc);
// Requests initialisation mode (the calendar stops) and waits for ISR INITF; HAL_TIMEOUT when it does not come.
HAL_StatusTypeDef RTC_EnterInitMode(RTC_TypeDef* rtc);
// Leaves initialisation mode: the calendar starts again from the values written.
void RTC_ExitInitMode(RTC_TypeDef* rtc);
// Clears ISR RSF and waits until the shadow registers have been copied from the calendar again.
HAL_StatusTypeDef RTC_WaitForSynchro(RTC_TypeDef* rtc);
