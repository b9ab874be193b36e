#include "stm32f7xx_hal_rcc.h"

#include "flash.h"
#include "hal_wait.h"
#include "pwr.h"
#include "rcc.h"
#include "rcc_internal.h"
#include "stm32f7xx_hal.h"
#include "system_clock.h"

namespace {

bool flag_set(volatile uint32_t& reg, uint32_t bit) {
  return (reg & bit) != 0u;
}

// Waits until `bit` of `reg` reads `wanted`.
HAL_StatusTypeDef wait_for_bit(volatile uint32_t& reg, uint32_t bit, bool wanted, uint32_t timeout) {
  return HAL_WaitUntil([&reg, bit, wanted] { return flag_set(reg, bit) == wanted; }, timeout);
}

bool sysclk_uses_hse() {
  const uint32_t source = RCC_CurrentSysclkSource();
  return source == RCC_SYSCLKSOURCE_HSE || (source == RCC_SYSCLKSOURCE_PLLCLK && RCC_PllRunsOnHse());
}

bool sysclk_uses_hsi() {
  const uint32_t source = RCC_CurrentSysclkSource();
  return source == RCC_SYSCLKSOURCE_HSI || (source == RCC_SYSCLKSOURCE_PLLCLK && !RCC_PllRunsOnHse());
}

// HSEBYP may change only while HSE is off, so bypass is set before the enable and cleared after it.
void apply_hse_state(uint32_t state) {
  if (state == RCC_HSE_ON) {
    RCC->CR |= RCC_CR_HSEON;
    return;
  }
  if (state == RCC_HSE_BYPASS) {
    RCC->CR |= RCC_CR_HSEBYP;
    RCC->CR |= RCC_CR_HSEON;
    return;
  }
  RCC->CR &= ~RCC_CR_HSEON;
  RCC->CR &= ~RCC_CR_HSEBYP;
}

void apply_lse_state(uint32_t state) {
  if (state == RCC_LSE_ON) {
    RCC->BDCR |= RCC_BDCR_LSEON;
    return;
  }
  if (state == RCC_LSE_BYPASS) {
    RCC->BDCR |= RCC_BDCR_LSEBYP;
    RCC->BDCR |= RCC_BDCR_LSEON;
    return;
  }
  RCC->BDCR &= ~RCC_BDCR_LSEON;
  RCC->BDCR &= ~RCC_BDCR_LSEBYP;
}

void set_hsi_trim(uint32_t calibration) {
  RCC->CR = (RCC->CR & ~RCC_CR_HSITRIM) | ((calibration << RCC_CR_HSITRIM_POS) & RCC_CR_HSITRIM);
}

HAL_StatusTypeDef configure_hse(const RCC_OscInitTypeDef& osc) {
  if (sysclk_uses_hse()) {
    if (flag_set(RCC->CR, RCC_CR_HSERDY) && osc.HSEState == RCC_HSE_OFF) {
      return HAL_ERROR;
    }
    return HAL_OK;
  }
  apply_hse_state(osc.HSEState);
  return wait_for_bit(RCC->CR, RCC_CR_HSERDY, osc.HSEState != RCC_HSE_OFF, HSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef configure_hsi(const RCC_OscInitTypeDef& osc) {
  if (sysclk_uses_hsi()) {
    if (flag_set(RCC->CR, RCC_CR_HSIRDY) && osc.HSIState != RCC_HSI_ON) {
      return HAL_ERROR;
    }
    set_hsi_trim(osc.HSICalibrationValue);
    return HAL_OK;
  }
  if (osc.HSIState == RCC_HSI_OFF) {
    RCC->CR &= ~RCC_CR_HSION;
    return wait_for_bit(RCC->CR, RCC_CR_HSIRDY, false, HSI_TIMEOUT_VALUE);
  }
  RCC->CR |= RCC_CR_HSION;
  const HAL_StatusTypeDef status = wait_for_bit(RCC->CR, RCC_CR_HSIRDY, true, HSI_TIMEOUT_VALUE);
  if (status != HAL_OK) {
    return status;
  }
  set_hsi_trim(osc.HSICalibrationValue);
  return HAL_OK;
}

HAL_StatusTypeDef configure_lsi(const RCC_OscInitTypeDef& osc) {
  const bool on = osc.LSIState != RCC_LSI_OFF;
  if (on) {
    RCC->CSR |= RCC_CSR_LSION;
  } else {
    RCC->CSR &= ~RCC_CSR_LSION;
  }
  return wait_for_bit(RCC->CSR, RCC_CSR_LSIRDY, on, LSI_TIMEOUT_VALUE);
}

// LSE lives in the backup domain: its register takes writes only with PWR DBP set, and PWR needs its clock
// for that. A PWR clock switched on here only for this is switched off again.
HAL_StatusTypeDef configure_lse(const RCC_OscInitTypeDef& osc) {
  const bool pwr_clock_was_off = !flag_set(RCC->APB1ENR, RCC_APB1ENR_PWREN);
  if (pwr_clock_was_off) {
    RCC_EnableClock(RCC->APB1ENR, RCC_APB1ENR_PWREN);
  }
  if (!flag_set(PWR->CR1, PWR_CR1_DBP)) {
    PWR->CR1 |= PWR_CR1_DBP;
    const HAL_StatusTypeDef status = wait_for_bit(PWR->CR1, PWR_CR1_DBP, true, RCC_DBP_TIMEOUT_VALUE);
    if (status != HAL_OK) {
      return status;
    }
  }
  apply_lse_state(osc.LSEState);
  const HAL_StatusTypeDef status =
      wait_for_bit(RCC->BDCR, RCC_BDCR_LSERDY, osc.LSEState != RCC_LSE_OFF, LSE_STARTUP_TIMEOUT);
  if (pwr_clock_was_off) {
    RCC->APB1ENR &= ~RCC_APB1ENR_PWREN;
  }
  return status;
}

// The PLL configuration register keeps its reserved bits at their reset values; only the fields are replaced.
void program_main_pll(const RCC_PLLInitTypeDef& pll) {
  constexpr uint32_t fields =
      RCC_PLLCFGR_PLLSRC | RCC_PLLCFGR_PLLM | RCC_PLLCFGR_PLLN | RCC_PLLCFGR_PLLP | RCC_PLLCFGR_PLLQ;
  const uint32_t p_code = (pll.PLLP >> 1) - 1u;  // divider 2, 4, 6, 8 -> field 0 to 3
  RCC->PLLCFGR = (RCC->PLLCFGR & ~fields) | pll.PLLSource | (pll.PLLM & RCC_PLLCFGR_PLLM) |
                 ((pll.PLLN << RCC_PLLCFGR_PLLN_POS) & RCC_PLLCFGR_PLLN) |
                 ((p_code << RCC_PLLCFGR_PLLP_POS) & RCC_PLLCFGR_PLLP) |
                 ((pll.PLLQ << RCC_PLLCFGR_PLLQ_POS) & RCC_PLLCFGR_PLLQ);
}

HAL_StatusTypeDef configure_main_pll(const RCC_PLLInitTypeDef& pll) {
  // The PLL that drives the system clock is neither stopped nor reprogrammed: the core would lose its clock.
  if (RCC_CurrentSysclkSource() == RCC_SYSCLKSOURCE_PLLCLK) {
    return HAL_ERROR;
  }
  // Its configuration register takes writes only while the PLL is off.
  RCC->CR &= ~RCC_CR_PLLON;
  const HAL_StatusTypeDef stopped = wait_for_bit(RCC->CR, RCC_CR_PLLRDY, false, PLL_TIMEOUT_VALUE);
  if (stopped != HAL_OK || pll.PLLState != RCC_PLL_ON) {
    return stopped;
  }
  program_main_pll(pll);
  RCC->CR |= RCC_CR_PLLON;
  return wait_for_bit(RCC->CR, RCC_CR_PLLRDY, true, PLL_TIMEOUT_VALUE);
}

bool source_ready(uint32_t sysclk_source) {
  if (sysclk_source == RCC_SYSCLKSOURCE_HSE) {
    return flag_set(RCC->CR, RCC_CR_HSERDY);
  }
  if (sysclk_source == RCC_SYSCLKSOURCE_PLLCLK) {
    return flag_set(RCC->CR, RCC_CR_PLLRDY);
  }
  return flag_set(RCC->CR, RCC_CR_HSIRDY);
}

uint32_t flash_latency() {
  return FLASH->ACR & FLASH_ACR_LATENCY;
}

// Writes the latency and reads it back: the flash interface ignores a value it cannot take.
bool set_flash_latency(uint32_t latency) {
  FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | (latency & FLASH_ACR_LATENCY);
  return flash_latency() == latency;
}

void set_cfgr_field(uint32_t mask, uint32_t value) {
  RCC->CFGR = (RCC->CFGR & ~mask) | (value & mask);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  // In this order: HSE, HSI, LSI, LSE; the first failure ends the call and leaves the rest untouched.
  using OscillatorStep = HAL_StatusTypeDef (*)(const RCC_OscInitTypeDef&);
  struct Step {
    uint32_t type;
    OscillatorStep configure;
  };
  constexpr Step steps[] = {
      {RCC_OSCILLATORTYPE_HSE, configure_hse},
      {RCC_OSCILLATORTYPE_HSI, configure_hsi},
      {RCC_OSCILLATORTYPE_LSI, configure_lsi},
      {RCC_OSCILLATORTYPE_LSE, configure_lse},
  };
  for (const Step& step : steps) {
    if ((osc.OscillatorType & step.type) == 0u) {
      continue;
    }
    const HAL_StatusTypeDef status = step.configure(osc);
    if (status != HAL_OK) {
      return status;
    }
  }
  if (osc.PLL.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  return configure_main_pll(osc.PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;

  // More wait states before the clock rises, so that no flash access is ever too fast for the array.
  if (FLatency > flash_latency() && !set_flash_latency(FLatency)) {
    return HAL_ERROR;
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0u) {
    // The APB dividers go to their maximum first, so that no bus runs above its limit while HCLK changes; the
    // real values follow once the system clock is settled.
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) {
      set_cfgr_field(RCC_CFGR_PPRE1, RCC_HCLK_DIV16);
    }
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) {
      set_cfgr_field(RCC_CFGR_PPRE2, RCC_HCLK_DIV16 << 3);
    }
    set_cfgr_field(RCC_CFGR_HPRE, clk.AHBCLKDivider);
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    if (!source_ready(clk.SYSCLKSource)) {
      return HAL_ERROR;
    }
    set_cfgr_field(RCC_CFGR_SW, clk.SYSCLKSource);
    const HAL_StatusTypeDef status =
        HAL_WaitUntil([&clk] { return RCC_CurrentSysclkSource() == clk.SYSCLKSource; }, CLOCKSWITCH_TIMEOUT_VALUE);
    if (status != HAL_OK) {
      return status;
    }
  }

  // Fewer wait states only once the clock has come down.
  if (FLatency < flash_latency() && !set_flash_latency(FLatency)) {
    return HAL_ERROR;
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) {
    set_cfgr_field(RCC_CFGR_PPRE1, clk.APB1CLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) {
    set_cfgr_field(RCC_CFGR_PPRE2, clk.APB2CLKDivider << 3);
  }

  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> AHBPrescTable[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_POS];

  HAL_InitTick(TICK_INT_PRIORITY);
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
  const uint32_t source = RCC_CurrentSysclkSource();
  if (source == RCC_SYSCLKSOURCE_HSE) {
    return HSE_VALUE;
  }
  if (source != RCC_SYSCLKSOURCE_PLLCLK) {
    return HSI_VALUE;
  }
  const uint32_t pllcfgr = RCC->PLLCFGR;
  const uint64_t input = RCC_PllRunsOnHse() ? HSE_VALUE : HSI_VALUE;
  const uint64_t m = pllcfgr & RCC_PLLCFGR_PLLM;
  const uint64_t n = (pllcfgr & RCC_PLLCFGR_PLLN) >> RCC_PLLCFGR_PLLN_POS;
  const uint64_t p = (((pllcfgr & RCC_PLLCFGR_PLLP) >> RCC_PLLCFGR_PLLP_POS) + 1u) * 2u;
  if (m == 0u) {
    return 0u;
  }
  return static_cast<uint32_t>(input * n / m / p);
}

uint32_t HAL_RCC_GetHCLKFreq(void) {
  return SystemCoreClock;
}

uint32_t HAL_RCC_GetPCLK1Freq(void) {
  return HAL_RCC_GetHCLKFreq() >> APBPrescTable[(RCC->CFGR & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_POS];
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  return HAL_RCC_GetHCLKFreq() >> APBPrescTable[(RCC->CFGR & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_POS];
}

}  // extern "C"
