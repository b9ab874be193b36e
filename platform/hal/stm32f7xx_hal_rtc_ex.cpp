/*
 * Turns on RTC time-stamping in one pass: the arguments are checked, the handle is locked and
 * marked busy, and OR and CR are written between lifting and restoring the write protection.
 */
#include "stm32f7xx_hal_rtc_ex.h"

#include "rtc_internal.h"

extern "C" {

HAL_StatusTypeDef HAL_RTCEx_SetTimeStamp(RTC_HandleTypeDef* hrtc, uint32_t TimeStampEdge, uint32_t RTC_TimeStampPin) {
  const bool known_edge = TimeStampEdge == RTC_TIMESTAMPEDGE_RISING || TimeStampEdge == RTC_TIMESTAMPEDGE_FALLING;
  const bool known_pin = RTC_TimeStampPin == RTC_TIMESTAMPPIN_DEFAULT || RTC_TimeStampPin == RTC_TIMESTAMPPIN_POS1 ||
                         RTC_TimeStampPin == RTC_TIMESTAMPPIN_POS2;
  // Rejected before the lock is taken, so a bad argument leaves handle and registers untouched.
  if (!known_edge || !known_pin) {
    return HAL_ERROR;
  }
  if (hrtc->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hrtc->Lock = HAL_LOCKED;
  hrtc->State = HAL_RTC_STATE_BUSY;

  RTC_TypeDef* rtc = hrtc->Instance;
  RTC_WriteProtectionDisable(rtc);
  rtc->OR = (rtc->OR & ~RTC_OR_TSINSEL) | RTC_TimeStampPin;
  // The edge changes with time-stamping off, then time-stamping goes on with the edge in place.
  const uint32_t cr = (rtc->CR & ~(RTC_CR_TSEDGE | RTC_CR_TSE)) | TimeStampEdge;
  rtc->CR = cr;
  // Reuses the value just written, so the two writes differ in TSE alone.
  rtc->CR = cr | RTC_CR_TSE;
  RTC_WriteProtectionEnable(rtc);

  hrtc->State = HAL_RTC_STATE_READY;
  hrtc->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

}  // extern "C"
