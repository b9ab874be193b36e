#pragma once
// Timers: base (time-base) and PWM initialisation, start with the update interrupt, clock source, PWM output
// channels, master (trigger output) configuration, break and dead time, and the interrupt service that
// dispatches a timer's events to the call-backs. One driver for every timer of the chip, basic, general-purpose
// and advanced: what a timer lacks (the counter direction of the basic timers, the repetition counter and
// break outside TIM1 and TIM8, channels beyond its count) is left alone by the init calls and refused with
// HAL_ERROR by the configuration calls.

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

// TIM_ClockConfigTypeDef.ClockSource: the internal clock, the external trigger input in external clock
// mode 1 (through the slave-mode controller) or 2 (SMCR ECE), a timer input, or an internal trigger.
inline constexpr uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1000u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ETRMODE1 = 0x0070u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ETRMODE2 = 0x2000u;
inline constexpr uint32_t TIM_CLOCKSOURCE_TI1ED = 0x0040u;
inline constexpr uint32_t TIM_CLOCKSOURCE_TI1 = 0x0050u;
inline constexpr uint32_t TIM_CLOCKSOURCE_TI2 = 0x0060u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR0 = 0x0000u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR1 = 0x0010u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR2 = 0x0020u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR3 = 0x0030u;
// ClockPolarity for the external trigger (SMCR ETP: inverted) and for a timer input (CCER CCxP / CCxNP).
inline constexpr uint32_t TIM_CLOCKPOLARITY_INVERTED = 0x8000u;
inline constexpr uint32_t TIM_CLOCKPOLARITY_NONINVERTED = 0x0000u;
inline constexpr uint32_t TIM_CLOCKPOLARITY_RISING = 0x0000u;
inline constexpr uint32_t TIM_CLOCKPOLARITY_FALLING = 0x0002u;
inline constexpr uint32_t TIM_CLOCKPOLARITY_BOTHEDGE = 0x000Au;
// ClockPrescaler: SMCR ETPS.
inline constexpr uint32_t TIM_CLOCKPRESCALER_DIV1 = 0x0000u;

// TIM_MasterConfigTypeDef: CR2 MMS, CR2 MMS2 and SMCR MSM as they stand.
inline constexpr uint32_t TIM_TRGO_RESET = 0x00u;
inline constexpr uint32_t TIM_TRGO_UPDATE = 0x20u;
inline constexpr uint32_t TIM_TRGO2_RESET = 0x000000u;
inline constexpr uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0x00u;
inline constexpr uint32_t TIM_MASTERSLAVEMODE_ENABLE = TIM_SMCR_MSM;

// TIM_OC_InitTypeDef: OCMode is CCMR OCxM for channel 1; the polarities are CCER CC1P / CC1NP; OCFastMode
// is CCMR OC1FE; the idle states are CR2 OIS1 / OIS1N. The driver moves them to the channel's position.
inline constexpr uint32_t TIM_OCMODE_TIMING = 0x0000u;
inline constexpr uint32_t TIM_OCMODE_PWM1 = 0x0060u;
inline constexpr uint32_t TIM_OCMODE_PWM2 = 0x0070u;
inline constexpr uint32_t TIM_OCPOLARITY_HIGH = 0x0u;
inline constexpr uint32_t TIM_OCPOLARITY_LOW = TIM_CCER_CC1P;
inline constexpr uint32_t TIM_OCNPOLARITY_HIGH = 0x0u;
inline constexpr uint32_t TIM_OCNPOLARITY_LOW = TIM_CCER_CC1NP;
inline constexpr uint32_t TIM_OCFAST_DISABLE = 0x0u;
inline constexpr uint32_t TIM_OCFAST_ENABLE = TIM_CCMR_OC1FE;
inline constexpr uint32_t TIM_OCIDLESTATE_RESET = 0x0u;
inline constexpr uint32_t TIM_OCIDLESTATE_SET = TIM_CR2_OIS1;
inline constexpr uint32_t TIM_OCNIDLESTATE_RESET = 0x0u;
inline constexpr uint32_t TIM_OCNIDLESTATE_SET = TIM_CR2_OIS1N;

// Channel numbers: channel n is 4 (n - 1); channels 5 and 6 exist on TIM1 and TIM8 only.
inline constexpr uint32_t TIM_CHANNEL_1 = 0x00u;
inline constexpr uint32_t TIM_CHANNEL_2 = 0x04u;
inline constexpr uint32_t TIM_CHANNEL_3 = 0x08u;
inline constexpr uint32_t TIM_CHANNEL_4 = 0x0Cu;
inline constexpr uint32_t TIM_CHANNEL_5 = 0x10u;
inline constexpr uint32_t TIM_CHANNEL_6 = 0x14u;

// TIM_BreakDeadTimeConfigTypeDef: each field is its BDTR bits, except the filters (0-15, moved to BKF and
// BK2F) and the dead time (the DTG code itself).
inline constexpr uint32_t TIM_OSSR_DISABLE = 0x0u;
inline constexpr uint32_t TIM_OSSR_ENABLE = TIM_BDTR_OSSR;
inline constexpr uint32_t TIM_OSSI_DISABLE = 0x0u;
inline constexpr uint32_t TIM_OSSI_ENABLE = TIM_BDTR_OSSI;
inline constexpr uint32_t TIM_LOCKLEVEL_OFF = 0x000u;
inline constexpr uint32_t TIM_LOCKLEVEL_1 = 0x100u;
inline constexpr uint32_t TIM_BREAK_DISABLE = 0x0u;
inline constexpr uint32_t TIM_BREAK_ENABLE = TIM_BDTR_BKE;
inline constexpr uint32_t TIM_BREAKPOLARITY_LOW = 0x0u;
inline constexpr uint32_t TIM_BREAKPOLARITY_HIGH = TIM_BDTR_BKP;
inline constexpr uint32_t TIM_BREAK2_DISABLE = 0x0u;
inline constexpr uint32_t TIM_BREAK2_ENABLE = TIM_BDTR_BK2E;
inline constexpr uint32_t TIM_BREAK2POLARITY_LOW = 0x0u;
inline constexpr uint32_t TIM_BREAK2POLARITY_HIGH = TIM_BDTR_BK2P;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_DISABLE = 0x0u;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_ENABLE = TIM_BDTR_AOE;

struct TIM_Base_InitTypeDef {
  uint32_t Prescaler;  // the counter clock is the timer clock / (Prescaler + 1)
  uint32_t CounterMode;
  uint32_t Period;  // auto-reload value: an update every Period + 1 counts
  uint32_t ClockDivision;
  uint32_t RepetitionCounter;  // TIM1 and TIM8 only
  uint32_t AutoReloadPreload;
};

struct TIM_ClockConfigTypeDef {
  uint32_t ClockSource;
  uint32_t ClockPolarity;   // read for the external trigger and the timer inputs only
  uint32_t ClockPrescaler;  // read for the external trigger only
  uint32_t ClockFilter;     // 0-15; read for the external trigger and the timer inputs only
};

struct TIM_MasterConfigTypeDef {
  uint32_t MasterOutputTrigger;
  uint32_t MasterOutputTrigger2;  // TIM1 and TIM8 only
  uint32_t MasterSlaveMode;       // timers with a slave-mode controller only
};

struct TIM_OC_InitTypeDef {
  uint32_t OCMode;
  uint32_t Pulse;  // compare value
  uint32_t OCPolarity;
  uint32_t OCNPolarity;  // channels with a complementary output only (TIM1, TIM8 channels 1-3)
  uint32_t OCFastMode;
  uint32_t OCIdleState;   // timers with break (TIM1, TIM8) only
  uint32_t OCNIdleState;  // timers with break (TIM1, TIM8) only
};

struct TIM_BreakDeadTimeConfigTypeDef {
  uint32_t OffStateRunMode;
  uint32_t OffStateIDLEMode;
  uint32_t LockLevel;
  uint32_t DeadTime;
  uint32_t BreakState;
  uint32_t BreakPolarity;
  uint32_t BreakFilter;
  uint32_t Break2State;
  uint32_t Break2Polarity;
  uint32_t Break2Filter;
  uint32_t AutomaticOutput;
};

struct DMA_HandleTypeDef;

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
  DMA_HandleTypeDef* hdma[7];  // not used by this driver
  HAL_LockTypeDef Lock;
  volatile HAL_TIM_StateTypeDef State;
};

// Programs the time base from htim->Init (counter mode, clock division, auto-reload preload, period,
// prescaler, repetition counter where the timer has them) and loads the prescaler at once with an update
// event, whose flag is then cleared so that it does not count as an elapsed period. Calls
// HAL_TIM_Base_MspInit only while the handle is in its reset state. HAL_ERROR for a null handle. May be called
// again on a running timer: the counter keeps running with the new values.
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
// The same as HAL_TIM_Base_Init, for a timer used for PWM: calls HAL_TIM_PWM_MspInit (not the base call-back)
// while the handle is in its reset state. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim);

// The configuration calls below take the handle's lock (HAL_BUSY when it is already held) and return HAL_ERROR
// for a setting the timer does not have.

// Selects the counter clock: the internal clock clears the slave-mode controller (SMS, TS) and the external
// trigger settings; the other sources program them from the record's polarity, prescaler and filter.
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig);
// Programs a channel in output compare from the record (mode, compare value, polarity, and for TIM1 and TIM8
// the complementary polarity and idle states), turns its compare preload on and its fast mode as asked, and
// leaves the channel's output disabled.
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel);
// Programs what drives TRGO (and TRGO2 on TIM1 and TIM8) and the master/slave synchronisation bit.
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig);
// Writes BDTR at once from the record (TIM1 and TIM8 only): off-state selections, lock level, dead time, both
// break inputs with their polarity and filter, and automatic output enable; the main output enable stays off.
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig);

// Enables the update interrupt and the counter (unless a trigger of the slave-mode controller is to start
// it). HAL_ERROR unless the handle is ready.
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);

// Serves every enabled, flagged event of the timer: each flag is cleared before its call-back runs; capture
// and compare events first (channels 1 to 4), then update, break, break 2, trigger and commutation.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);

// Call-backs; the HAL's defaults do nothing.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_Break2Callback(TIM_HandleTypeDef* htim);

}  // extern "C"
