#pragma once
// Real-time clock: initialisation (hour format, prescalers, output), calendar time and date, alarms A and B.
// The time-stamp function is in stm32f7xx_hal_rtc_ex.h.
//
// Every call needs write access to the backup domain (PWR CR1 DBP), which the RTC kernel-clock selection of the
// RCC extension enables and leaves enabled, and a running RTC clock: without one the initialisation mode, the
// shadow-register resynchronisation and the alarm write access never come, and the call times out after
// RTC_TIMEOUT_VALUE ticks of the HAL time base. Each call lifts the write protection (the WPR key sequence) for
// its own accesses and restores it before it returns, on failure too.

#include <cstdint>

#include "rtc.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

// Time limit of each wait on the RTC, in ticks.
inline constexpr uint32_t RTC_TIMEOUT_VALUE = 1000u;

// RTC_InitTypeDef.HourFormat: CR FMT.
inline constexpr uint32_t RTC_HOURFORMAT_24 = 0x00u;
inline constexpr uint32_t RTC_HOURFORMAT_12 = 0x40u;
// OutPut: CR OSEL, the signal on the RTC_ALARM output.
inline constexpr uint32_t RTC_OUTPUT_DISABLE = 0x000000u;
inline constexpr uint32_t RTC_OUTPUT_ALARMA = 0x200000u;
inline constexpr uint32_t RTC_OUTPUT_ALARMB = 0x400000u;
inline constexpr uint32_t RTC_OUTPUT_WAKEUP = 0x600000u;
// OutPutPolarity: CR POL.
inline constexpr uint32_t RTC_OUTPUT_POLARITY_HIGH = 0x000000u;
inline constexpr uint32_t RTC_OUTPUT_POLARITY_LOW = 0x100000u;
// OutPutType: OR ALARMTYPE.
inline constexpr uint32_t RTC_OUTPUT_TYPE_OPENDRAIN = 0x0u;
inline constexpr uint32_t RTC_OUTPUT_TYPE_PUSHPULL = 0x8u;

// Format argument: the byte values of the records are plain numbers (converted by the HAL) or BCD.
inline constexpr uint32_t RTC_FORMAT_BIN = 0u;
inline constexpr uint32_t RTC_FORMAT_BCD = 1u;

// RTC_TimeTypeDef.TimeFormat (12-hour mode): the PM bit of TR and the alarm registers.
inline constexpr uint8_t RTC_HOURFORMAT12_AM = 0x00u;
inline constexpr uint8_t RTC_HOURFORMAT12_PM = 0x40u;
// DayLightSaving: CR ADD1H / SUB1H, applied once when the time is set.
inline constexpr uint32_t RTC_DAYLIGHTSAVING_NONE = 0x00000u;
inline constexpr uint32_t RTC_DAYLIGHTSAVING_ADD1H = 0x10000u;
inline constexpr uint32_t RTC_DAYLIGHTSAVING_SUB1H = 0x20000u;
// StoreOperation: CR BKP, a memo bit for the daylight-saving state.
inline constexpr uint32_t RTC_STOREOPERATION_RESET = 0x00000u;
inline constexpr uint32_t RTC_STOREOPERATION_SET = 0x40000u;

inline constexpr uint8_t RTC_WEEKDAY_MONDAY = 1u;
inline constexpr uint8_t RTC_WEEKDAY_SUNDAY = 7u;
inline constexpr uint8_t RTC_MONTH_JANUARY = 1u;

// RTC_AlarmTypeDef.AlarmMask: the MSKx bits of ALRMxR; a masked field matches any value.
inline constexpr uint32_t RTC_ALARMMASK_NONE = 0x00000000u;
inline constexpr uint32_t RTC_ALARMMASK_DATEWEEKDAY = 0x80000000u;
inline constexpr uint32_t RTC_ALARMMASK_HOURS = 0x00800000u;
inline constexpr uint32_t RTC_ALARMMASK_MINUTES = 0x00008000u;
inline constexpr uint32_t RTC_ALARMMASK_SECONDS = 0x00000080u;
inline constexpr uint32_t RTC_ALARMMASK_ALL = 0x80808080u;
// AlarmSubSecondMask: ALRMxSSR MASKSS, how many low bits of the sub-second value are compared (0: none, so the
// alarm matches when the seconds field changes to the alarm value).
inline constexpr uint32_t RTC_ALARMSUBSECONDMASK_ALL = 0x00000000u;
inline constexpr uint32_t RTC_ALARMSUBSECONDMASK_NONE = 0x0F000000u;
// AlarmDateWeekDaySel: ALRMxR WDSEL.
inline constexpr uint32_t RTC_ALARMDATEWEEKDAYSEL_DATE = 0x00000000u;
inline constexpr uint32_t RTC_ALARMDATEWEEKDAYSEL_WEEKDAY = 0x40000000u;
// Alarm: which alarm; the value is its CR enable bit.
inline constexpr uint32_t RTC_ALARM_A = 0x100u;
inline constexpr uint32_t RTC_ALARM_B = 0x200u;

struct RTC_InitTypeDef {
  uint32_t HourFormat;
  uint32_t AsynchPrediv;  // 0-127: the asynchronous prescaler divides by AsynchPrediv + 1
  uint32_t SynchPrediv;   // 0-0x7FFF: the synchronous prescaler divides by SynchPrediv + 1
  uint32_t OutPut;
  uint32_t OutPutPolarity;
  uint32_t OutPutType;
};

struct RTC_TimeTypeDef {
  uint8_t Hours;
  uint8_t Minutes;
  uint8_t Seconds;
  uint8_t TimeFormat;       // 12-hour mode only; the HAL writes RTC_HOURFORMAT12_AM here in 24-hour mode
  uint32_t SubSeconds;      // the alarm's sub-second value; not read when the time is set
  uint32_t SecondFraction;  // not read when the time is set
  uint32_t DayLightSaving;
  uint32_t StoreOperation;
};

struct RTC_DateTypeDef {
  uint8_t WeekDay;  // 1 (Monday) to 7 (Sunday)
  uint8_t Month;    // 1-12
  uint8_t Date;     // 1-31
  uint8_t Year;     // 0-99
};

struct RTC_AlarmTypeDef {
  RTC_TimeTypeDef AlarmTime;  // hours, minutes, seconds, time format and sub-seconds
  uint32_t AlarmMask;
  uint32_t AlarmSubSecondMask;
  uint32_t AlarmDateWeekDaySel;
  uint8_t AlarmDateWeekDay;  // day of the month (1-31) or weekday (1-7), as AlarmDateWeekDaySel says
  uint32_t Alarm;
};

enum HAL_RTCStateTypeDef : uint8_t {
  HAL_RTC_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_RTC_STATE_READY = 0x01,
  HAL_RTC_STATE_BUSY = 0x02,
  HAL_RTC_STATE_TIMEOUT = 0x03,
  HAL_RTC_STATE_ERROR = 0x04,
};

struct RTC_HandleTypeDef {
  RTC_TypeDef* Instance;
  RTC_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_RTCStateTypeDef State;
};

// Calls HAL_RTC_MspInit while the handle is in its reset state, then, in initialisation mode, writes the hour
// format, output selection and polarity into CR, the prescalers into PRER (synchronous first, then
// asynchronous, as two writes as the manual requires) and the output type into OR, then leaves initialisation
// mode. The calendar itself is left as it is. HAL_ERROR for a null handle, a prescaler out of range, or when
// initialisation mode does not come (State then HAL_RTC_STATE_ERROR); HAL_OK and State ready otherwise.
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc);

// Sets the time in initialisation mode, with the daylight-saving adjustment and the memo bit, then waits for
// the shadow registers to resynchronise (unless CR BYPSHAD bypasses them), so that a read that follows sees the
// new time. In 24-hour mode writes RTC_HOURFORMAT12_AM into sTime->TimeFormat. HAL_ERROR for a value out of
// range (hours above 23, or outside 1-12 in 12-hour mode; minutes or seconds above 59; a nibble that is not BCD
// with RTC_FORMAT_BCD; both daylight-saving adjustments at once) without touching the RTC, and when initialisation mode
// or the resynchronisation does not come. HAL_BUSY while another call holds the handle.
HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format);
// Sets the date the same way. HAL_ERROR for a weekday outside 1-7, a month outside 1-12, a date outside 1-31,
// a year above 99 or a nibble that is not BCD, and when initialisation mode or the resynchronisation does not
// come. The calendar does not check that weekday and date agree.
HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format);

// Disables the chosen alarm and its interrupt, waits until its registers accept writes
// (ISR ALRxWF), writes ALRMxR and ALRMxSSR, and enables the alarm without its interrupt. In 24-hour mode writes
// RTC_HOURFORMAT12_AM into sAlarm->AlarmTime.TimeFormat. HAL_ERROR for a value out of range (as for the time;
// a date outside 1-31 or a weekday outside 1-7; a sub-second value above 0x7FFF; an Alarm that is neither A nor
// B); HAL_TIMEOUT when the write access does not come (State then HAL_RTC_STATE_TIMEOUT and the alarm stays
// disabled).
HAL_StatusTypeDef HAL_RTC_SetAlarm(RTC_HandleTypeDef* hrtc, RTC_AlarmTypeDef* sAlarm, uint32_t Format);

// Supplied by the system: switches the RTC clock on. The HAL's default does nothing.
void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc);

}  // extern "C"
