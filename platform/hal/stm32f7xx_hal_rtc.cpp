/*
 * Drives the RTC calendar and its two alarms through the peripheral's registers. A setter takes
 * the handle's lock, checks the caller's record and packs it into BCD register fields, and only
 * then touches the hardware. Register writes sit between lifting write protection and putting it
 * back, and time, date and prescalers also need initialisation mode, in which the calendar stands
 * still. HAL_RTC_Init comes first, since it sets the hour format that later calls read back from
 * CR to judge hours.
 */
#include "stm32f7xx_hal_rtc.h"

#include "hal_wait.h"
#include "rtc_internal.h"
#include "stm32f7xx_hal.h"

namespace {

// For 0x59 this gives 5 * 10 + 9 = 59. Digits above 9 are not refused here: 0x1A gives 20, so
// field() checks the digits itself.
uint8_t bcd_to_binary(uint8_t bcd) {
  return static_cast<uint8_t>((bcd >> 4) * 10u + (bcd & 0x0Fu));
}

// For 59 this gives 0x59. The result is BCD only up to 99; field() converts before its range check
// counts, and marks larger values invalid.
uint8_t binary_to_bcd(uint8_t value) {
  return static_cast<uint8_t>(((value / 10u) << 4) | (value % 10u));
}

// One calendar field as the caller gave it: its BCD form for the register, and whether it is valid and within
// [low, high].
struct Field {
  uint8_t bcd = 0;
  bool valid = false;
};

// The limits are plain numbers in both formats, so a BCD value is converted before it is compared.
// A format that is neither BCD nor BIN yields the default Field, which is invalid, so callers need
// no format check of their own.
Field field(uint8_t given, uint32_t format, uint8_t low, uint8_t high) {
  if (format == RTC_FORMAT_BCD) {
    const bool digits = (given & 0x0Fu) <= 9u && (given >> 4) <= 9u;
    const uint8_t value = bcd_to_binary(given);
    return {given, digits && value >= low && value <= high};
  }
  if (format != RTC_FORMAT_BIN) {
    return {};
  }
  return {binary_to_bcd(given), given >= low && given <= high};
}

// Asks the register rather than hrtc->Init, so the check follows the mode the hardware is really
// in.
bool twelve_hour(const RTC_HandleTypeDef* hrtc) {
  return (hrtc->Instance->CR & RTC_CR_FMT) != 0u;
}

// Hours, minutes and seconds of a time record as the TR / ALRMxR time fields, or nothing if out of range. In
// 24-hour mode the record's TimeFormat is set to AM, as the PM bit then has no meaning.
bool encode_time(const RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef& time, uint32_t format, uint32_t& encoded) {
  // The digits of 23:59:07 pack to 0x235907. `encoded` is written only on success, but in 24-hour
  // mode the caller's TimeFormat is changed even if a later field is refused.
  Field hours{};
  if (twelve_hour(hrtc)) {
    if (time.TimeFormat != RTC_HOURFORMAT12_AM && time.TimeFormat != RTC_HOURFORMAT12_PM) {
      return false;
    }
    hours = field(time.Hours, format, 1, 12);
  } else {
    time.TimeFormat = RTC_HOURFORMAT12_AM;
    hours = field(time.Hours, format, 0, 23);
  }
  const Field minutes = field(time.Minutes, format, 0, 59);
  const Field seconds = field(time.Seconds, format, 0, 59);
  if (!hours.valid || !minutes.valid || !seconds.valid) {
    return false;
  }
  encoded = (static_cast<uint32_t>(hours.bcd) << 16) | (static_cast<uint32_t>(minutes.bcd) << 8) | seconds.bcd |
            (static_cast<uint32_t>(time.TimeFormat) << 16);
  return true;
}

// Does not wait: a held lock is reported at once and becomes HAL_BUSY. Whoever gets true must
// release the lock on every way out, directly after a refused record or through finish() once
// registers are involved.
bool lock(RTC_HandleTypeDef* hrtc) {
  if (hrtc->Lock == HAL_LOCKED) {
    return false;
  }
  hrtc->Lock = HAL_LOCKED;
  return true;
}

// Ends a call: write protection back on, the handle in `state` and unlocked.
HAL_StatusTypeDef finish(RTC_HandleTypeDef* hrtc, HAL_RTCStateTypeDef state, HAL_StatusTypeDef status) {
  RTC_WriteProtectionEnable(hrtc->Instance);
  hrtc->State = state;
  hrtc->Lock = HAL_UNLOCKED;
  return status;
}

// Writes one calendar register (TR or DR) in initialisation mode, then waits for the shadow registers to take
// the new value, as a read right after the call must see it.
HAL_StatusTypeDef write_calendar(RTC_HandleTypeDef* hrtc, volatile uint32_t& reg, uint32_t value, uint32_t cr_clear,
                                 uint32_t cr_set) {
  RTC_TypeDef* rtc = hrtc->Instance;
  RTC_WriteProtectionDisable(rtc);
  if (RTC_EnterInitMode(rtc) != HAL_OK) {
    // Withdraws the INIT request after a timeout, so that the calendar is not left stopped.
    RTC_ExitInitMode(rtc);
    return finish(hrtc, HAL_RTC_STATE_ERROR, HAL_ERROR);
  }
  reg = value;
  // HAL_RTC_SetDate passes two zeros and so leaves CR alone; HAL_RTC_SetTime changes its
  // daylight-saving bits here.
  if (cr_clear != 0u || cr_set != 0u) {
    rtc->CR = (rtc->CR & ~cr_clear) | cr_set;
  }
  RTC_ExitInitMode(rtc);
  // With BYPSHAD set, reads bypass the shadow registers and there is nothing to wait for. This
  // must precede finish(), because clearing RSF needs write protection off. On failure the new
  // value has already been written.
  if ((rtc->CR & RTC_CR_BYPSHAD) == 0u && RTC_WaitForSynchro(rtc) != HAL_OK) {
    return finish(hrtc, HAL_RTC_STATE_ERROR, HAL_ERROR);
  }
  return finish(hrtc, HAL_RTC_STATE_READY, HAL_OK);
}

}  // namespace

// The two keys must arrive in this order; a wrong one leaves the registers locked.
void RTC_WriteProtectionDisable(RTC_TypeDef* rtc) {
  rtc->WPR = RTC_WPR_KEY1;
  rtc->WPR = RTC_WPR_KEY2;
}

void RTC_WriteProtectionEnable(RTC_TypeDef* rtc) {
  rtc->WPR = RTC_WPR_LOCK;
}

// Needs write protection off. If INITF is already set it returns at once; otherwise the calendar
// registers may be written only after the wait succeeds.
HAL_StatusTypeDef RTC_EnterInitMode(RTC_TypeDef* rtc) {
  if ((rtc->ISR & RTC_ISR_INITF) != 0u) {
    return HAL_OK;
  }
  // INIT is the one read-write bit of ISR; the flags written as 1 stay as they are.
  rtc->ISR = RTC_ISR_RC_W0_FLAGS | RTC_ISR_INIT;
  return HAL_WaitUntil([rtc] { return (rtc->ISR & RTC_ISR_INITF) != 0u; }, RTC_TIMEOUT_VALUE);
}

// Writes INIT as 0, which lets the calendar run again, while the flags written as 1 are kept.
void RTC_ExitInitMode(RTC_TypeDef* rtc) {
  rtc->ISR = RTC_ISR_RC_W0_FLAGS;
}

HAL_StatusTypeDef RTC_WaitForSynchro(RTC_TypeDef* rtc) {
  // RSF is cleared first; a flag left from an earlier synchronisation would end the wait before
  // the new value was copied.
  rtc->ISR = RTC_ISR_RC_W0_FLAGS & ~RTC_ISR_RSF;
  return HAL_WaitUntil([rtc] { return (rtc->ISR & RTC_ISR_RSF) != 0u; }, RTC_TIMEOUT_VALUE);
}

extern "C" {

__attribute__((weak)) void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) {
  (void)hrtc;
}

HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (hrtc == nullptr) {
    return HAL_ERROR;
  }
  const RTC_InitTypeDef& init = hrtc->Init;
  // The prescalers are register values, one less than the division: 127 and 255 turn 32768 Hz into
  // 32768 / 128 / 256 = 1 Hz.
  if (init.AsynchPrediv > (RTC_PRER_PREDIV_A >> RTC_PRER_PREDIV_A_POS) || init.SynchPrediv > RTC_PRER_PREDIV_S) {
    return HAL_ERROR;
  }
  // Only a handle in the reset state gets its lock initialised and the MSP hook called; a repeated
  // init skips both.
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    hrtc->Lock = HAL_UNLOCKED;
    HAL_RTC_MspInit(hrtc);
  }
  hrtc->State = HAL_RTC_STATE_BUSY;

  RTC_TypeDef* rtc = hrtc->Instance;
  RTC_WriteProtectionDisable(rtc);
  if (RTC_EnterInitMode(rtc) != HAL_OK) {
    RTC_ExitInitMode(rtc);
    RTC_WriteProtectionEnable(rtc);
    hrtc->State = HAL_RTC_STATE_ERROR;
    return HAL_ERROR;
  }
  rtc->CR = (rtc->CR & ~(RTC_CR_FMT | RTC_CR_OSEL | RTC_CR_POL)) |
            ((init.HourFormat | init.OutPut | init.OutPutPolarity) & (RTC_CR_FMT | RTC_CR_OSEL | RTC_CR_POL));
  // Two separate writes, synchronous prescaler first (RM0385, RTC initialisation).
  rtc->PRER = init.SynchPrediv;
  rtc->PRER = init.SynchPrediv | (init.AsynchPrediv << RTC_PRER_PREDIV_A_POS);
  // The output type with the rest of the configuration, before the calendar starts again.
  rtc->OR = (rtc->OR & ~RTC_OR_ALARMTYPE) | (init.OutPutType & RTC_OR_ALARMTYPE);
  RTC_ExitInitMode(rtc);
  RTC_WriteProtectionEnable(rtc);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format) {
  if (!lock(hrtc)) {
    return HAL_BUSY;
  }
  uint32_t tr = 0;
  const uint32_t adjustment = sTime->DayLightSaving & (RTC_CR_ADD1H | RTC_CR_SUB1H);
  // Accepts no adjustment, plus one hour or minus one hour; both together, or any other bit, is
  // refused.
  const bool known_adjustment = sTime->DayLightSaving == adjustment && adjustment != (RTC_CR_ADD1H | RTC_CR_SUB1H);
  const bool known_store = (sTime->StoreOperation & ~RTC_CR_BKP) == 0u;
  if (!encode_time(hrtc, *sTime, Format, tr) || !known_adjustment || !known_store) {
    hrtc->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  // BKP is cleared and then set from StoreOperation, so each call replaces the stored marker.
  return write_calendar(hrtc, hrtc->Instance->TR, tr & RTC_TR_RESERVED_MASK, RTC_CR_BKP,
                        adjustment | sTime->StoreOperation);
}

HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format) {
  if (!lock(hrtc)) {
    return HAL_BUSY;
  }
  const Field year = field(sDate->Year, Format, 0, 99);
  const Field month = field(sDate->Month, Format, 1, 12);
  const Field date = field(sDate->Date, Format, 1, 31);
  // WeekDay is compared as it stands, whatever Format says. The day is held to 1 to 31 without
  // regard to the month, so the caller must supply a real date.
  if (!year.valid || !month.valid || !date.valid || sDate->WeekDay < RTC_WEEKDAY_MONDAY ||
      sDate->WeekDay > RTC_WEEKDAY_SUNDAY) {
    hrtc->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  // Saturday 15 June of year 24 packs to 0x24C615: year 0x24, weekday 6 and month 0x06 sharing the
  // middle byte, day 0x15.
  const uint32_t dr = (static_cast<uint32_t>(year.bcd) << RTC_DR_YU_POS) |
                      (static_cast<uint32_t>(sDate->WeekDay) << RTC_DR_WDU_POS) |
                      (static_cast<uint32_t>(month.bcd) << RTC_DR_MU_POS) | date.bcd;
  return write_calendar(hrtc, hrtc->Instance->DR, dr & RTC_DR_RESERVED_MASK, 0u, 0u);
}

HAL_StatusTypeDef HAL_RTC_SetAlarm(RTC_HandleTypeDef* hrtc, RTC_AlarmTypeDef* sAlarm, uint32_t Format) {
  if (!lock(hrtc)) {
    return HAL_BUSY;
  }
  uint32_t time = 0;
  // A weekday is checked as a plain number from 1 to 7 even when Format is BCD; a day of the month
  // follows Format.
  const bool weekday = sAlarm->AlarmDateWeekDaySel == RTC_ALARMDATEWEEKDAYSEL_WEEKDAY;
  const Field day =
      weekday ? field(sAlarm->AlarmDateWeekDay, RTC_FORMAT_BIN, 1, 7) : field(sAlarm->AlarmDateWeekDay, Format, 1, 31);
  const bool known_alarm = sAlarm->Alarm == RTC_ALARM_A || sAlarm->Alarm == RTC_ALARM_B;
  const bool known_selection = weekday || sAlarm->AlarmDateWeekDaySel == RTC_ALARMDATEWEEKDAYSEL_DATE;
  if (!encode_time(hrtc, sAlarm->AlarmTime, Format, time) || !day.valid || !known_alarm || !known_selection ||
      sAlarm->AlarmTime.SubSeconds > RTC_ALRMASSR_SS || (sAlarm->AlarmMask & ~RTC_ALARMMASK_ALL) != 0u ||
      (sAlarm->AlarmSubSecondMask & ~RTC_ALRMASSR_MASKSS) != 0u) {
    hrtc->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  // A weekday is a single digit, the same in BCD and plain form.
  const uint32_t alrmr = time |
                         (static_cast<uint32_t>(weekday ? sAlarm->AlarmDateWeekDay : day.bcd) << RTC_ALRMAR_DU_POS) |
                         sAlarm->AlarmDateWeekDaySel | sAlarm->AlarmMask;
  const uint32_t alrmssr = sAlarm->AlarmTime.SubSeconds | sAlarm->AlarmSubSecondMask;

  RTC_TypeDef* rtc = hrtc->Instance;
  const bool alarm_a = sAlarm->Alarm == RTC_ALARM_A;
  const uint32_t enable = alarm_a ? RTC_CR_ALRAE : RTC_CR_ALRBE;
  const uint32_t interrupt = alarm_a ? RTC_CR_ALRAIE : RTC_CR_ALRBIE;
  const uint32_t write_allowed = alarm_a ? RTC_ISR_ALRAWF : RTC_ISR_ALRBWF;
  RTC_WriteProtectionDisable(rtc);
  // The alarm must be off before its registers accept a write. Its interrupt enable is cleared too
  // and is not set again by this function.
  rtc->CR = rtc->CR & ~(enable | interrupt);
  if (HAL_WaitUntil([rtc, write_allowed] { return (rtc->ISR & write_allowed) != 0u; }, RTC_TIMEOUT_VALUE) != HAL_OK) {
    // On this path the alarm stays disabled with its old settings.
    return finish(hrtc, HAL_RTC_STATE_TIMEOUT, HAL_TIMEOUT);
  }
  if (alarm_a) {
    rtc->ALRMAR = alrmr;
    rtc->ALRMASSR = alrmssr;
  } else {
    rtc->ALRMBR = alrmr;
    rtc->ALRMBSSR = alrmssr;
  }
  // Enabled only after both registers are written, so the alarm cannot match on a mix of old and
  // new settings.
  rtc->CR = rtc->CR | enable;
  return finish(hrtc, HAL_RTC_STATE_READY, HAL_OK);
}

}  // extern "C"
