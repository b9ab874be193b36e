#include "stm32f7xx_hal_tim.h"

namespace {

// What each timer has (RM0385, timer feature comparison): one table, read by every call below.
struct TimerCapabilities {
  uint32_t base;            // the timer's register block
  uint8_t channels;         // compare/capture channels, including TIM1/TIM8's internal channels 5 and 6
  bool counter_direction;   // CR1 DIR and CMS: up, down and centre-aligned counting
  bool clock_division;      // CR1 CKD
  bool repetition_counter;  // RCR
  bool break_dead_time;     // BDTR, the second break input, complementary outputs on channels 1-3, OISx
  bool master_mode;         // CR2 MMS
  bool slave_mode;          // SMCR with the slave-mode controller and its trigger inputs
  bool external_trigger;    // the ETR input (SMCR ETF, ETPS, ECE, ETP)
};

constexpr TimerCapabilities capabilities_table[] = {
    // base, channels, direction, CKD, RCR, break, master, slave, ETR
    {TIM1_BASE, 6, true, true, true, true, true, true, true},
    {TIM2_BASE, 4, true, true, false, false, true, true, true},
    {TIM3_BASE, 4, true, true, false, false, true, true, true},
    {TIM4_BASE, 4, true, true, false, false, true, true, true},
    {TIM5_BASE, 4, true, true, false, false, true, true, true},
    {TIM6_BASE, 0, false, false, false, false, true, false, false},
    {TIM7_BASE, 0, false, false, false, false, true, false, false},
    {TIM8_BASE, 6, true, true, true, true, true, true, true},
    {TIM9_BASE, 2, false, true, false, false, false, true, false},
    {TIM10_BASE, 1, false, true, false, false, false, false, false},
    {TIM11_BASE, 1, false, true, false, false, false, false, false},
    {TIM12_BASE, 2, false, true, false, false, false, true, false},
    {TIM13_BASE, 1, false, true, false, false, false, false, false},
    {TIM14_BASE, 1, false, true, false, false, false, false, false},
};

// A register block the table does not know (a test's fake timer) is treated as a basic timer: nothing
// beyond the time base is touched.
const TimerCapabilities& capabilities(const TIM_TypeDef* tim) {
  static constexpr TimerCapabilities none{0, 0, false, false, false, false, false, false, false};
  for (const auto& row : capabilities_table) {
    if (reinterpret_cast<uintptr_t>(tim) == row.base) {
      return row;
    }
  }
  return none;
}

bool has_slave_mode_controller(const TIM_TypeDef* tim) {
  return capabilities(tim).slave_mode;
}

bool take_lock(TIM_HandleTypeDef* htim) {
  if (htim->Lock == HAL_LOCKED) {
    return false;
  }
  htim->Lock = HAL_LOCKED;
  return true;
}

HAL_StatusTypeDef release(TIM_HandleTypeDef* htim, HAL_StatusTypeDef status) {
  htim->State = HAL_TIM_STATE_READY;
  htim->Lock = HAL_UNLOCKED;
  return status;
}

void set_base_config(TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init) {
  const TimerCapabilities& caps = capabilities(tim);
  uint32_t cr1 = tim->CR1;
  if (caps.counter_direction) {
    cr1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) | (init.CounterMode & (TIM_CR1_DIR | TIM_CR1_CMS));
  }
  if (caps.clock_division) {
    cr1 = (cr1 & ~TIM_CR1_CKD) | (init.ClockDivision & TIM_CR1_CKD);
  }
  cr1 = (cr1 & ~TIM_CR1_ARPE) | (init.AutoReloadPreload & TIM_CR1_ARPE);
  tim->CR1 = cr1;
  tim->ARR = init.Period;
  tim->PSC = init.Prescaler;
  if (caps.repetition_counter) {
    tim->RCR = init.RepetitionCounter;
  }
  // PSC is preloaded: only an update event moves a new prescaler into the counter.
  tim->EGR = TIM_EGR_UG;
  // SR flags clear on a written 0; a written 1 leaves them alone.
  tim->SR = ~TIM_SR_UIF;
}

// Where a channel's bits sit: its CCMR register and the offset of its half in it, its CCER nibble and its
// CR2 idle-state pair.
struct ChannelPlace {
  volatile uint32_t TIM_TypeDef::*ccmr;
  volatile uint32_t TIM_TypeDef::*ccr;
  uint32_t ccmr_shift;
  uint32_t ccer_shift;
  uint32_t ois_shift;
  bool complementary;  // channels 1-3 of a timer with break and dead time
};

bool channel_place(const TimerCapabilities& caps, uint32_t channel, ChannelPlace& place) {
  if (channel % 4u != 0u || channel / 4u >= caps.channels) {
    return false;
  }
  static constexpr volatile uint32_t TIM_TypeDef::*ccmrs[] = {&TIM_TypeDef::CCMR1, &TIM_TypeDef::CCMR1,
                                                              &TIM_TypeDef::CCMR2, &TIM_TypeDef::CCMR2,
                                                              &TIM_TypeDef::CCMR3, &TIM_TypeDef::CCMR3};
  static constexpr volatile uint32_t TIM_TypeDef::*ccrs[] = {&TIM_TypeDef::CCR1, &TIM_TypeDef::CCR2,
                                                             &TIM_TypeDef::CCR3, &TIM_TypeDef::CCR4,
                                                             &TIM_TypeDef::CCR5, &TIM_TypeDef::CCR6};
  const uint32_t index = channel / 4u;
  place = ChannelPlace{ccmrs[index], ccrs[index], (index % 2u) * 8u,
                       index * 4u,   index * 2u,  caps.break_dead_time && index < 3u};
  return true;
}

// Output compare set-up of one channel, with the output disabled while it changes and left disabled.
void set_output_compare(TIM_TypeDef* tim, const TimerCapabilities& caps, const ChannelPlace& place,
                        const TIM_OC_InitTypeDef& config) {
  tim->CCER = tim->CCER & ~(TIM_CCER_CC1E << place.ccer_shift);

  uint32_t ccmr = tim->*place.ccmr;
  ccmr &= ~((TIM_CCMR_OC1M | TIM_CCMR_OC1S) << place.ccmr_shift);
  ccmr |= (config.OCMode & TIM_CCMR_OC1M) << place.ccmr_shift;

  uint32_t ccer = tim->CCER;
  ccer = (ccer & ~(TIM_CCER_CC1P << place.ccer_shift)) | ((config.OCPolarity & TIM_CCER_CC1P) << place.ccer_shift);
  if (place.complementary) {
    ccer &= ~((TIM_CCER_CC1NP | TIM_CCER_CC1NE) << place.ccer_shift);
    ccer |= (config.OCNPolarity & TIM_CCER_CC1NP) << place.ccer_shift;
  }
  if (caps.break_dead_time) {
    uint32_t cr2 = tim->CR2 & ~(TIM_CR2_OIS1 << place.ois_shift);
    cr2 |= (config.OCIdleState & TIM_CR2_OIS1) << place.ois_shift;
    if (place.complementary) {
      cr2 = (cr2 & ~(TIM_CR2_OIS1N << place.ois_shift)) | ((config.OCNIdleState & TIM_CR2_OIS1N) << place.ois_shift);
    }
    tim->CR2 = cr2;
  }
  tim->*place.ccmr = ccmr;
  tim->*place.ccr = config.Pulse;
  tim->CCER = ccer;
}

// The external trigger input's polarity, prescaler and filter (SMCR ETP, ETPS, ETF).
uint32_t external_trigger_bits(const TIM_ClockConfigTypeDef& config) {
  return (config.ClockPolarity & TIM_SMCR_ETP) | (config.ClockPrescaler & TIM_SMCR_ETPS) |
         ((config.ClockFilter << TIM_SMCR_ETF_POS) & TIM_SMCR_ETF);
}

// A timer input as the counter clock: the channel becomes an input on its own pin (CCxS = 01) with the
// filter, and its edge polarity in CCER.
void set_clock_input(TIM_TypeDef* tim, uint32_t index, const TIM_ClockConfigTypeDef& config) {
  const uint32_t ccmr_shift = index * 8u;
  const uint32_t ccer_shift = index * 4u;
  tim->CCER = tim->CCER & ~(TIM_CCER_CC1E << ccer_shift);
  uint32_t ccmr1 = tim->CCMR1 & ~((TIM_CCMR_OC1S | TIM_CCMR_IC1F) << ccmr_shift);
  ccmr1 |= (1u | ((config.ClockFilter << TIM_CCMR_IC1F_POS) & TIM_CCMR_IC1F)) << ccmr_shift;
  tim->CCMR1 = ccmr1;
  const uint32_t polarity = TIM_CCER_CC1P | TIM_CCER_CC1NP;
  tim->CCER = (tim->CCER & ~(polarity << ccer_shift)) | ((config.ClockPolarity & polarity) << ccer_shift);
}

HAL_StatusTypeDef set_clock_source(TIM_TypeDef* tim, const TimerCapabilities& caps,
                                   const TIM_ClockConfigTypeDef& config) {
  if (config.ClockSource == TIM_CLOCKSOURCE_INTERNAL) {
    // Slave mode off: the prescaler is clocked by the internal clock.
    if (caps.slave_mode) {
      tim->SMCR =
          tim->SMCR & ~(TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS | TIM_SMCR_ECE | TIM_SMCR_ETP);
    }
    return HAL_OK;
  }
  if (!caps.slave_mode) {
    return HAL_ERROR;
  }
  uint32_t smcr =
      tim->SMCR & ~(TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS | TIM_SMCR_ECE | TIM_SMCR_ETP);
  switch (config.ClockSource) {
    case TIM_CLOCKSOURCE_ETRMODE1:
    case TIM_CLOCKSOURCE_ETRMODE2:
      if (!caps.external_trigger) {
        return HAL_ERROR;
      }
      smcr |= external_trigger_bits(config);
      // Mode 1: ETRF through the trigger selection into the slave-mode controller; mode 2: ECE alone.
      smcr |= config.ClockSource == TIM_CLOCKSOURCE_ETRMODE1
                  ? (TIM_CLOCKSOURCE_ETRMODE1 & TIM_SMCR_TS) | TIM_SMCR_SMS_EXTERNAL_CLOCK1
                  : TIM_SMCR_ECE;
      break;
    case TIM_CLOCKSOURCE_TI1ED:
    case TIM_CLOCKSOURCE_TI1:
      set_clock_input(tim, 0u, config);
      smcr |= config.ClockSource | TIM_SMCR_SMS_EXTERNAL_CLOCK1;
      break;
    case TIM_CLOCKSOURCE_TI2:
      if (caps.channels < 2u) {
        return HAL_ERROR;
      }
      set_clock_input(tim, 1u, config);
      smcr |= config.ClockSource | TIM_SMCR_SMS_EXTERNAL_CLOCK1;
      break;
    case TIM_CLOCKSOURCE_ITR0:
    case TIM_CLOCKSOURCE_ITR1:
    case TIM_CLOCKSOURCE_ITR2:
    case TIM_CLOCKSOURCE_ITR3:
      smcr |= config.ClockSource | TIM_SMCR_SMS_EXTERNAL_CLOCK1;
      break;
    default:
      return HAL_ERROR;
  }
  tim->SMCR = smcr;
  return HAL_OK;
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

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) {
  if (htim == nullptr) {
    return HAL_ERROR;
  }
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    HAL_TIM_PWM_MspInit(htim);
  }
  htim->State = HAL_TIM_STATE_BUSY;
  set_base_config(htim->Instance, htim->Init);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig) {
  if (!take_lock(htim)) {
    return HAL_BUSY;
  }
  htim->State = HAL_TIM_STATE_BUSY;
  TIM_TypeDef* tim = htim->Instance;
  return release(htim, set_clock_source(tim, capabilities(tim), *sClockSourceConfig));
}

HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel) {
  if (!take_lock(htim)) {
    return HAL_BUSY;
  }
  TIM_TypeDef* tim = htim->Instance;
  const TimerCapabilities& caps = capabilities(tim);
  ChannelPlace place{};
  if (!channel_place(caps, Channel, place)) {
    htim->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  htim->State = HAL_TIM_STATE_BUSY;
  set_output_compare(tim, caps, place, *sConfig);
  // PWM: a new compare value takes effect at the next update, so a period never mixes two duty cycles.
  uint32_t ccmr = tim->*place.ccmr | (TIM_CCMR_OC1PE << place.ccmr_shift);
  ccmr = (ccmr & ~(TIM_CCMR_OC1FE << place.ccmr_shift)) | ((sConfig->OCFastMode & TIM_CCMR_OC1FE) << place.ccmr_shift);
  tim->*place.ccmr = ccmr;
  return release(htim, HAL_OK);
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig) {
  if (!take_lock(htim)) {
    return HAL_BUSY;
  }
  TIM_TypeDef* tim = htim->Instance;
  const TimerCapabilities& caps = capabilities(tim);
  if (!caps.master_mode) {
    htim->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  htim->State = HAL_TIM_STATE_BUSY;
  uint32_t cr2 = (tim->CR2 & ~TIM_CR2_MMS) | (sMasterConfig->MasterOutputTrigger & TIM_CR2_MMS);
  if (caps.break_dead_time) {
    cr2 = (cr2 & ~TIM_CR2_MMS2) | (sMasterConfig->MasterOutputTrigger2 & TIM_CR2_MMS2);
  }
  tim->CR2 = cr2;
  if (caps.slave_mode) {
    tim->SMCR = (tim->SMCR & ~TIM_SMCR_MSM) | (sMasterConfig->MasterSlaveMode & TIM_SMCR_MSM);
  }
  return release(htim, HAL_OK);
}

HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig) {
  if (!take_lock(htim)) {
    return HAL_BUSY;
  }
  TIM_TypeDef* tim = htim->Instance;
  if (!capabilities(tim).break_dead_time) {
    htim->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  const TIM_BreakDeadTimeConfigTypeDef& config = *sBreakDeadTimeConfig;
  // One write: LOCK, DTG and the off-state bits may be write-once under a lock level.
  tim->BDTR = (config.DeadTime & TIM_BDTR_DTG) | (config.LockLevel & TIM_BDTR_LOCK) |
              (config.OffStateIDLEMode & TIM_BDTR_OSSI) | (config.OffStateRunMode & TIM_BDTR_OSSR) |
              (config.BreakState & TIM_BDTR_BKE) | (config.BreakPolarity & TIM_BDTR_BKP) |
              (config.AutomaticOutput & TIM_BDTR_AOE) | ((config.BreakFilter << TIM_BDTR_BKF_POS) & TIM_BDTR_BKF) |
              ((config.Break2Filter << TIM_BDTR_BK2F_POS) & TIM_BDTR_BK2F) | (config.Break2State & TIM_BDTR_BK2E) |
              (config.Break2Polarity & TIM_BDTR_BK2P);
  htim->Lock = HAL_UNLOCKED;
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
__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim) {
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
