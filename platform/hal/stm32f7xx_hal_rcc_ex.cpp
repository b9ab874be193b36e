#include "stm32f7xx_hal_rcc_ex.h"

#include <bit>

#include "hal_wait.h"
#include "pwr.h"
#include "rcc.h"
#include "rcc_internal.h"
#include "stm32f7xx_hal.h"

namespace {

using Record = RCC_PeriphCLKInitTypeDef;

bool selected(const Record& record, uint32_t periph_bit) {
  return (record.PeriphClockSelection & periph_bit) != 0u;
}

void modify(volatile uint32_t& reg, uint32_t mask, uint32_t value) {
  reg = (reg & ~mask) | (value & mask);
}

HAL_StatusTypeDef wait_for_bit(volatile uint32_t& reg, uint32_t bit, bool wanted, uint32_t timeout) {
  return HAL_WaitUntil([&reg, bit, wanted] { return ((reg & bit) != 0u) == wanted; }, timeout);
}

// The kernel-clock selections that are one field of DCKCFGR2 each, set from one record member each.
struct Dckcfgr2Selection {
  uint32_t periph_bit;
  uint32_t field;
  uint32_t Record::*value;
};

constexpr Dckcfgr2Selection dckcfgr2_selections[] = {
    {RCC_PERIPHCLK_I2C1, RCC_DCKCFGR2_I2C1SEL, &Record::I2c1ClockSelection},
    {RCC_PERIPHCLK_I2C2, RCC_DCKCFGR2_I2C2SEL, &Record::I2c2ClockSelection},
    {RCC_PERIPHCLK_I2C3, RCC_DCKCFGR2_I2C3SEL, &Record::I2c3ClockSelection},
    {RCC_PERIPHCLK_I2C4, RCC_DCKCFGR2_I2C4SEL, &Record::I2c4ClockSelection},
    {RCC_PERIPHCLK_USART1, RCC_DCKCFGR2_USART1SEL, &Record::Usart1ClockSelection},
    {RCC_PERIPHCLK_USART2, RCC_DCKCFGR2_USART2SEL, &Record::Usart2ClockSelection},
    {RCC_PERIPHCLK_USART3, RCC_DCKCFGR2_USART3SEL, &Record::Usart3ClockSelection},
    {RCC_PERIPHCLK_UART4, RCC_DCKCFGR2_UART4SEL, &Record::Uart4ClockSelection},
    {RCC_PERIPHCLK_UART5, RCC_DCKCFGR2_UART5SEL, &Record::Uart5ClockSelection},
    {RCC_PERIPHCLK_USART6, RCC_DCKCFGR2_USART6SEL, &Record::Usart6ClockSelection},
    {RCC_PERIPHCLK_UART7, RCC_DCKCFGR2_UART7SEL, &Record::Uart7ClockSelection},
    {RCC_PERIPHCLK_UART8, RCC_DCKCFGR2_UART8SEL, &Record::Uart8ClockSelection},
    {RCC_PERIPHCLK_CLK48, RCC_DCKCFGR2_CK48MSEL, &Record::Clk48ClockSelection},
    {RCC_PERIPHCLK_LPTIM1, RCC_DCKCFGR2_LPTIM1SEL, &Record::Lptim1ClockSelection},
    {RCC_PERIPHCLK_SDMMC1, RCC_DCKCFGR2_SDMMC1SEL, &Record::Sdmmc1ClockSelection},
    {RCC_PERIPHCLK_CEC, RCC_DCKCFGR2_CECSEL, &Record::CecClockSelection},
};

// Which auxiliary PLL the selections of a record take a clock from.
struct PllUse {
  bool plli2s = false;
  bool pllsai = false;
};

PllUse select_kernel_clocks(const Record& record) {
  PllUse use;
  if (selected(record, RCC_PERIPHCLK_I2S)) {
    modify(RCC->CFGR, RCC_CFGR_I2SSRC, record.I2sClockSelection);
    use.plli2s = use.plli2s || record.I2sClockSelection == RCC_I2SCLKSOURCE_PLLI2S;
  }
  if (selected(record, RCC_PERIPHCLK_SAI1)) {
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_SAI1SEL, record.Sai1ClockSelection);
    use.plli2s = use.plli2s || record.Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLLI2S;
    use.pllsai = use.pllsai || record.Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLLSAI;
  }
  if (selected(record, RCC_PERIPHCLK_SAI2)) {
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_SAI2SEL, record.Sai2ClockSelection);
    use.plli2s = use.plli2s || record.Sai2ClockSelection == RCC_SAI2CLKSOURCE_PLLI2S;
    use.pllsai = use.pllsai || record.Sai2ClockSelection == RCC_SAI2CLKSOURCE_PLLSAI;
  }
  // The SPDIF receiver has no selection: it always runs from PLLI2S P.
  use.plli2s = use.plli2s || selected(record, RCC_PERIPHCLK_SPDIFRX);
  if (selected(record, RCC_PERIPHCLK_TIM)) {
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_TIMPRE, record.TIMPresSelection);
  }
  for (const Dckcfgr2Selection& selection : dckcfgr2_selections) {
    if (selected(record, selection.periph_bit)) {
      modify(RCC->DCKCFGR2, selection.field, record.*selection.value);
    }
  }
  use.pllsai =
      use.pllsai || (selected(record, RCC_PERIPHCLK_CLK48) && record.Clk48ClockSelection == RCC_CLK48SOURCE_PLLSAIP);
  // The LCD pixel clock has no selection either: it is always PLLSAI R.
  use.pllsai = use.pllsai || selected(record, RCC_PERIPHCLK_LTDC);
  return use;
}

// The backup domain keeps its RTC source until a backup-domain reset: changing it takes that reset, which
// also clears the RTC and the backup registers, so it happens only when another source is held. The rest of
// BDCR (the LSE settings, RTCEN) is put back after the reset.
HAL_StatusTypeDef select_rtc_clock(const Record& record) {
  RCC_EnableClock(RCC->APB1ENR, RCC_APB1ENR_PWREN);
  PWR->CR1 |= PWR_CR1_DBP;
  const HAL_StatusTypeDef access = wait_for_bit(PWR->CR1, PWR_CR1_DBP, true, RCC_DBP_TIMEOUT_VALUE);
  if (access != HAL_OK) {
    return access;
  }

  const uint32_t held = RCC->BDCR & RCC_BDCR_RTCSEL;
  const uint32_t wanted = record.RTCClockSelection & RCC_BDCR_RTCSEL;
  if (held != 0u && held != wanted) {
    const uint32_t kept = RCC->BDCR & ~RCC_BDCR_RTCSEL;
    RCC->BDCR |= RCC_BDCR_BDRST;
    RCC->BDCR &= ~RCC_BDCR_BDRST;
    RCC->BDCR = kept;
    if ((kept & RCC_BDCR_LSEON) != 0u) {
      const HAL_StatusTypeDef lse = wait_for_bit(RCC->BDCR, RCC_BDCR_LSERDY, true, LSE_STARTUP_TIMEOUT);
      if (lse != HAL_OK) {
        return lse;
      }
    }
  }

  // HSE reaches the RTC through the RTC prescaler, whose value travels in the selection's upper bits.
  if (wanted == RCC_BDCR_RTCSEL) {
    modify(RCC->CFGR, RCC_CFGR_RTCPRE, record.RTCClockSelection);
  } else {
    RCC->CFGR &= ~RCC_CFGR_RTCPRE;
  }
  RCC->BDCR |= record.RTCClockSelection & 0x00000FFFu;
  return HAL_OK;
}

// The N, P code, Q and R fields of an auxiliary PLL's configuration register (PLLI2SCFGR, PLLSAICFGR).
struct PllFields {
  uint32_t n;
  uint32_t p;
  uint32_t q;
  uint32_t r;
};

PllFields read_pll(uint32_t cfgr) {
  return {(cfgr & RCC_PLLxCFGR_N) >> RCC_PLLxCFGR_N_POS, (cfgr & RCC_PLLxCFGR_P) >> RCC_PLLxCFGR_P_POS,
          (cfgr & RCC_PLLxCFGR_Q) >> RCC_PLLxCFGR_Q_POS, (cfgr & RCC_PLLxCFGR_R) >> RCC_PLLxCFGR_R_POS};
}

uint32_t encode_pll(const PllFields& fields) {
  return ((fields.n << RCC_PLLxCFGR_N_POS) & RCC_PLLxCFGR_N) | ((fields.p << RCC_PLLxCFGR_P_POS) & RCC_PLLxCFGR_P) |
         ((fields.q << RCC_PLLxCFGR_Q_POS) & RCC_PLLxCFGR_Q) | ((fields.r << RCC_PLLxCFGR_R_POS) & RCC_PLLxCFGR_R);
}

// Stops an auxiliary PLL, lets `program` change its configuration (which takes writes only while the PLL is
// off), and restarts it, waiting for it to stop and to lock.
template <typename Program>
HAL_StatusTypeDef restart_pll(uint32_t on_bit, uint32_t ready_bit, uint32_t timeout, Program program) {
  RCC->CR &= ~on_bit;
  const HAL_StatusTypeDef stopped = wait_for_bit(RCC->CR, ready_bit, false, timeout);
  if (stopped != HAL_OK) {
    return stopped;
  }
  program();
  RCC->CR |= on_bit;
  return wait_for_bit(RCC->CR, ready_bit, true, timeout);
}

// Each user of PLLI2S programs N and its own output only; the other dividers keep the register's values.
void program_plli2s(const Record& record) {
  const RCC_PLLI2SInitTypeDef& wanted = record.PLLI2S;
  if (selected(record, RCC_PERIPHCLK_I2S) && record.I2sClockSelection == RCC_I2SCLKSOURCE_PLLI2S) {
    PllFields fields = read_pll(RCC->PLLI2SCFGR);
    fields.n = wanted.PLLI2SN;
    fields.r = wanted.PLLI2SR;
    RCC->PLLI2SCFGR = encode_pll(fields);
  }
  if ((selected(record, RCC_PERIPHCLK_SAI1) && record.Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLLI2S) ||
      (selected(record, RCC_PERIPHCLK_SAI2) && record.Sai2ClockSelection == RCC_SAI2CLKSOURCE_PLLI2S)) {
    PllFields fields = read_pll(RCC->PLLI2SCFGR);
    fields.n = wanted.PLLI2SN;
    fields.q = wanted.PLLI2SQ;
    RCC->PLLI2SCFGR = encode_pll(fields);
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_PLLI2SDIVQ, (record.PLLI2SDivQ - 1u) << RCC_DCKCFGR1_PLLI2SDIVQ_POS);
  }
  if (selected(record, RCC_PERIPHCLK_SPDIFRX)) {
    PllFields fields = read_pll(RCC->PLLI2SCFGR);
    fields.n = wanted.PLLI2SN;
    fields.p = wanted.PLLI2SP;
    RCC->PLLI2SCFGR = encode_pll(fields);
  }
  if (selected(record, RCC_PERIPHCLK_PLLI2S)) {
    RCC->PLLI2SCFGR = encode_pll({wanted.PLLI2SN, wanted.PLLI2SP, wanted.PLLI2SQ, wanted.PLLI2SR});
  }
}

void program_pllsai(const Record& record) {
  const RCC_PLLSAIInitTypeDef& wanted = record.PLLSAI;
  if ((selected(record, RCC_PERIPHCLK_SAI1) && record.Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLLSAI) ||
      (selected(record, RCC_PERIPHCLK_SAI2) && record.Sai2ClockSelection == RCC_SAI2CLKSOURCE_PLLSAI)) {
    PllFields fields = read_pll(RCC->PLLSAICFGR);
    fields.n = wanted.PLLSAIN;
    fields.q = wanted.PLLSAIQ;
    RCC->PLLSAICFGR = encode_pll(fields);
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_PLLSAIDIVQ, (record.PLLSAIDivQ - 1u) << RCC_DCKCFGR1_PLLSAIDIVQ_POS);
  }
  if (selected(record, RCC_PERIPHCLK_CLK48) && record.Clk48ClockSelection == RCC_CLK48SOURCE_PLLSAIP) {
    PllFields fields = read_pll(RCC->PLLSAICFGR);
    fields.n = wanted.PLLSAIN;
    fields.p = wanted.PLLSAIP;
    RCC->PLLSAICFGR = encode_pll(fields);
  }
  if (selected(record, RCC_PERIPHCLK_LTDC)) {
    PllFields fields = read_pll(RCC->PLLSAICFGR);
    fields.n = wanted.PLLSAIN;
    fields.r = wanted.PLLSAIR;
    RCC->PLLSAICFGR = encode_pll(fields);
    modify(RCC->DCKCFGR1, RCC_DCKCFGR1_PLLSAIDIVR, record.PLLSAIDivR);
  }
}

// The VCO input both auxiliary PLLs share with the main PLL: its source divided by PLLM.
uint32_t pll_input_hz() {
  const uint32_t m = RCC->PLLCFGR & RCC_PLLCFGR_PLLM;
  if (m == 0u) {
    return 0u;
  }
  return (RCC_PllRunsOnHse() ? HSE_VALUE : HSI_VALUE) / m;
}

// An auxiliary PLL's Q output after the SAI divider (DIVQ field + 1).
uint32_t pll_q_for_sai(uint32_t cfgr, uint32_t divq_field) {
  const PllFields fields = read_pll(cfgr);
  if (fields.q == 0u) {
    return 0u;
  }
  const uint64_t vco = uint64_t{pll_input_hz()} * fields.n;
  return static_cast<uint32_t>(vco / fields.q / (divq_field + 1u));
}

uint32_t sai_kernel_clock(uint32_t selection) {
  const uint32_t dckcfgr1 = RCC->DCKCFGR1;
  switch (selection) {
    case 0u:
      return pll_q_for_sai(RCC->PLLSAICFGR, (dckcfgr1 & RCC_DCKCFGR1_PLLSAIDIVQ) >> RCC_DCKCFGR1_PLLSAIDIVQ_POS);
    case 1u:
      return pll_q_for_sai(RCC->PLLI2SCFGR, (dckcfgr1 & RCC_DCKCFGR1_PLLI2SDIVQ) >> RCC_DCKCFGR1_PLLI2SDIVQ_POS);
    default:
      return 0u;
  }
}

}  // namespace

extern "C" {

uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk) {
  const uint32_t dckcfgr1 = RCC->DCKCFGR1;
  if (PeriphClk == RCC_PERIPHCLK_SAI1) {
    return sai_kernel_clock((dckcfgr1 & RCC_DCKCFGR1_SAI1SEL) >> std::countr_zero(RCC_DCKCFGR1_SAI1SEL));
  }
  if (PeriphClk == RCC_PERIPHCLK_SAI2) {
    return sai_kernel_clock((dckcfgr1 & RCC_DCKCFGR1_SAI2SEL) >> std::countr_zero(RCC_DCKCFGR1_SAI2SEL));
  }
  return 0u;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
  if (PeriphClkInit == nullptr) {
    return HAL_ERROR;
  }
  const Record& record = *PeriphClkInit;

  if (selected(record, RCC_PERIPHCLK_RTC)) {
    const HAL_StatusTypeDef status = select_rtc_clock(record);
    if (status != HAL_OK) {
      return status;
    }
  }
  const PllUse use = select_kernel_clocks(record);

  if (use.plli2s || selected(record, RCC_PERIPHCLK_PLLI2S)) {
    const HAL_StatusTypeDef status =
        restart_pll(RCC_CR_PLLI2SON, RCC_CR_PLLI2SRDY, PLLI2S_TIMEOUT_VALUE, [&record] { program_plli2s(record); });
    if (status != HAL_OK) {
      return status;
    }
  }
  if (use.pllsai) {
    const HAL_StatusTypeDef status =
        restart_pll(RCC_CR_PLLSAION, RCC_CR_PLLSAIRDY, PLLSAI_TIMEOUT_VALUE, [&record] { program_pllsai(record); });
    if (status != HAL_OK) {
      return status;
    }
  }
  return HAL_OK;
}

}  // extern "C"
