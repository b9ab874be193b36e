#pragma once
// Real-time clock extension: the time-stamp function.

#include <cstdint>

#include "stm32f7xx_hal_rtc.h"

extern "C" {

// TimeStampEdge: CR TSEDGE.
inline constexpr uint32_t RTC_TIMESTAMPEDGE_RISING = 0x0u;
inline constexpr uint32_t RTC_TIMESTAMPEDGE_FALLING = 0x8u;
// RTC_TimeStampPin: OR TSINSEL, the pin the time-stamp event comes from.
inline constexpr uint32_t RTC_TIMESTAMPPIN_DEFAULT = 0x0u;  // PC13
inline constexpr uint32_t RTC_TIMESTAMPPIN_POS1 = 0x2u;     // PI8
inline constexpr uint32_t RTC_TIMESTAMPPIN_POS2 = 0x4u;     // PC1

// Selects the time-stamp pin in OR and the edge in CR (with time-stamping off, since changing the edge while it
// is on may record a false event), then enables time-stamping without its interrupt: the edge then latches the
// time and date into TSTR and TSDR and sets ISR TSF. HAL_ERROR for an edge or pin value not listed above.
HAL_StatusTypeDef HAL_RTCEx_SetTimeStamp(RTC_HandleTypeDef* hrtc, uint32_t TimeStampEdge, uint32_t RTC_TimeStampPin);

}  // extern "C"
