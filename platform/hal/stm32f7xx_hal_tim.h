#pragma once
// Timers: base (time-base) initialisation and start with the update interrupt, and the interrupt service that
// dispatches a timer's events to the call-backs. Works for every timer of the chip; what a timer lacks (the
// counter direction of the basic timers, the repetition counter outside TIM1 and TIM8) is left alone.

#include <cstdint>

#include "stm32f7xx_hal_def.h"
#include "tim.h"

extern "C" {

// TIM_Base_InitTypeDef.CounterMode: the TIMx CR1 DIR and CMS bits.
inline constexpr uint32_t TIM_COUNTERMODE_UP = 0x00u;
inline constexpr uint32_t TIM_COUNTERMODE_DOWN = 0x10u;
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED1 = 0x20u;
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED2 = 0x40u;
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED3 = 0x60u;

// ClockDivision: the TIMx CR1 CKD bits.
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV1 = 0x000u;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV2 = 0x100u;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV4 = 0x200u;

// AutoReloadPreload: the TIMx CR1 ARPE bit.
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0x00u;
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_ENABLE = 0x80u;

struct TIM_Base_InitTypeDef {
  uint32_t Prescaler;  // the counter clock is the timer clock / (Prescaler + 1)
  uint32_t CounterMode;
  uint32_t Period;  // auto-reload value: an update every Period + 1 counts
  uint32_t ClockDivision;
  uint32_t RepetitionCounter;  // TIM1 and TIM8 only
  uint32_t AutoReloadPreload;
};

enum HAL_TIM_StateTypeDef : uint8_t {
  HAL_TIM_STATE_RESET = 0x00,  // not yet initialised: the next init calls the MSP call-back
  HAL_TIM_STATE_READY = 0x01,
  HAL_TIM_STATE_BUSY = 0x02,
  HAL_TIM_STATE_TIMEOUT = 0x03,
  HAL_TIM_STATE_ERROR = 0x04,
};

// The channel whose event the interrupt service is reporting, for the call-backs to read.
enum HAL_TIM_ActiveChannel : uint8_t {
  HAL_TIM_ACTIVE_CHANNEL_CLEARED = 0x00,
  HAL_TIM_ACTIVE_CHANNEL_1 = 0x01,
  HAL_TIM_ACTIVE_CHANNEL_2 = 0x02,
  HAL_TIM_ACTIVE_CHANNEL_3 = 0x04,
  HAL_TIM_ACTIVE_CHANNEL_4 = 0x08,
};

struct TIM_HandleTypeDef {
  TIM_TypeDef* Instance;
  TIM_Base_InitTypeDef Init;
  HAL_TIM_ActiveChannel Channel;
  HAL_LockTypeDef Lock;
  volatile HAL_TIM_StateTypeDef State;
};

// Programs the time base from htim->Init (counter mode, clock division, auto-reload preload, period,
// prescaler, repetition counter where the timer has them) and loads the prescaler at once with an update
// event, whose flag is then cleared so that it does not count as an elapsed period. Calls
// HAL_TIM_Base_MspInit only while the handle is in its reset state. HAL_ERROR for a null handle. May be called
// again on a running timer: the counter keeps running with the new values.
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
// Enables the update interrupt and the counter (unless a trigger of the slave-mode controller is to start
// it). HAL_ERROR unless the handle is ready.
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);

// Serves every enabled, flagged event of the timer: each flag is cleared before its call-back runs; capture
// and compare events first (channels 1 to 4), then update, break, break 2, trigger and commutation.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);

// Call-backs; the HAL's defaults do nothing.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_Break2Callback(TIM_HandleTypeDef* htim);

}  // extern "C"
