#include "stm32f7xx_hal_tim.h"

namespace {

// What each timer has (RM0385, timer feature comparison).
bool has_counter_direction(const TIM_TypeDef* tim) {
  return tim == TIM1 || tim == TIM2 || tim == TIM3 || tim == TIM4 || tim == TIM5 || tim == TIM8;
}

bool has_clock_division(const TIM_TypeDef* tim) {
  return tim != TIM6 && tim != TIM7;
}

bool has_repetition_counter(const TIM_TypeDef* tim) {
  return tim == TIM1 || tim == TIM8;
}

bool has_slave_mode_controller(const TIM_TypeDef* tim) {
  return has_counter_direction(tim) || tim == TIM9 || tim == TIM12;
}

void set_base_config(TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init) {
  uint32_t cr1 = tim->CR1;
  if (has_counter_direction(tim)) {
    cr1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) | init.CounterMode;
  }
  if (has_clock_division(tim)) {
    cr1 = (cr1 & ~TIM_CR1_CKD) | init.ClockDivision;
  }
  cr1 = (cr1 & ~TIM_CR1_ARPE) | init.AutoReloadPreload;
  tim->CR1 = cr1;
  tim->ARR = init.Period;
  tim->PSC = init.Prescaler;
  if (has_repetition_counter(tim)) {
    tim->RCR = init.RepetitionCounter;
  }
  // PSC is preloaded: only an update event moves a new prescaler into the counter.
  tim->EGR = TIM_EGR_UG;
  // SR flags clear on a written 0; a written 1 leaves them alone.
  tim->SR = ~TIM_SR_UIF;
}

// An event is served when its flag and its interrupt enable are both set; SR and DIER share the positions.
bool event_pending(const TIM_TypeDef* tim, uint32_t bit) {
  return (tim->SR & bit) != 0u && (tim->DIER & bit) != 0u;
}

void acknowledge(TIM_TypeDef* tim, uint32_t bit) {
  tim->SR = ~bit;
}

// CCxS in CCMR1 / CCMR2 tells an input capture (non-zero) from an output compare; read only for a pending
// event, since the basic timers have no such register.
void serve_capture_compare(TIM_HandleTypeDef* htim, uint32_t flag, HAL_TIM_ActiveChannel channel,
                           volatile uint32_t TIM_TypeDef::*ccmr, uint32_t ccs_mask) {
  TIM_TypeDef* tim = htim->Instance;
  if (!event_pending(tim, flag)) {
    return;
  }
  acknowledge(tim, flag);
  htim->Channel = channel;
  if ((tim->*ccmr & ccs_mask) != 0u) {
    HAL_TIM_IC_CaptureCallback(htim);
  } else {
    HAL_TIM_OC_DelayElapsedCallback(htim);
    HAL_TIM_PWM_PulseFinishedCallback(htim);
  }
  htim->Channel = HAL_TIM_ACTIVE_CHANNEL_CLEARED;
}

void serve_event(TIM_HandleTypeDef* htim, uint32_t flag, uint32_t enable, void (*callback)(TIM_HandleTypeDef*)) {
  TIM_TypeDef* tim = htim->Instance;
  if ((tim->SR & flag) == 0u || (tim->DIER & enable) == 0u) {
    return;
  }
  acknowledge(tim, flag);
  callback(htim);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) {
  if (htim == nullptr) {
    return HAL_ERROR;
  }
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    HAL_TIM_Base_MspInit(htim);
  }
  htim->State = HAL_TIM_STATE_BUSY;
  set_base_config(htim->Instance, htim->Init);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim) {
  if (htim->State != HAL_TIM_STATE_READY) {
    return HAL_ERROR;
  }
  htim->State = HAL_TIM_STATE_BUSY;
  TIM_TypeDef* tim = htim->Instance;
  tim->DIER |= TIM_DIER_UIE;
  if (has_slave_mode_controller(tim)) {
    const uint32_t mode = tim->SMCR & TIM_SMCR_SMS;
    if (mode == TIM_SMCR_SMS_TRIGGER || mode == TIM_SMCR_SMS_COMBINED_RESET_TRIGGER) {
      return HAL_OK;
    }
  }
  tim->CR1 |= TIM_CR1_CEN;
  return HAL_OK;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim) {
  serve_capture_compare(htim, TIM_SR_CC1IF, HAL_TIM_ACTIVE_CHANNEL_1, &TIM_TypeDef::CCMR1, TIM_CCMR1_CC1S);
  serve_capture_compare(htim, TIM_SR_CC2IF, HAL_TIM_ACTIVE_CHANNEL_2, &TIM_TypeDef::CCMR1, TIM_CCMR1_CC2S);
  serve_capture_compare(htim, TIM_SR_CC3IF, HAL_TIM_ACTIVE_CHANNEL_3, &TIM_TypeDef::CCMR2, TIM_CCMR2_CC3S);
  serve_capture_compare(htim, TIM_SR_CC4IF, HAL_TIM_ACTIVE_CHANNEL_4, &TIM_TypeDef::CCMR2, TIM_CCMR2_CC4S);
  serve_event(htim, TIM_SR_UIF, TIM_DIER_UIE, HAL_TIM_PeriodElapsedCallback);
  serve_event(htim, TIM_SR_BIF, TIM_DIER_BIE, HAL_TIMEx_BreakCallback);
  // Break 2 has no enable of its own: it shares BIE with break.
  serve_event(htim, TIM_SR_B2IF, TIM_DIER_BIE, HAL_TIMEx_Break2Callback);
  serve_event(htim, TIM_SR_TIF, TIM_DIER_TIE, HAL_TIM_TriggerCallback);
  serve_event(htim, TIM_SR_COMIF, TIM_DIER_COMIE, HAL_TIMEx_CommutCallback);
}

__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim) {
  (void)htim;
}
__attribute__((weak)) void HAL_TIMEx_Break2Callback(TIM_HandleTypeDef* htim) {
  (void)htim;
}

}  // extern "C"
