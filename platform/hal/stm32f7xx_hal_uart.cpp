/*
 * Brings a USART up in asynchronous mode from the settings in its handle, by polling and without
 * moving any data. HAL_UART_Init drives the sequence: it disables the USART, lets the helpers
 * write the control registers and BRR, then enables it and waits for the transmitter. The baud
 * rate is derived from the clock that RCC selects at the time of the call, so a later change of
 * that clock needs another init. The helpers keep no state of their own and rely on the caller
 * having cleared UE.
 */
#include "stm32f7xx_hal_uart.h"

#include "hal_wait.h"
#include "rcc.h"
#include "stm32f7xx_hal.h"

namespace {

// DCKCFGR2 USARTxSEL / UARTxSEL: 0 the instance's APB clock, 1 SYSCLK, 2 HSI, 3 LSE.
struct KernelClockSelect {
  const USART_TypeDef* instance;
  // Bit offset of the instance's two-bit field in DCKCFGR2: USART3 has 4, so its selection is bits
  // 5:4.
  uint32_t sel_pos;
  bool on_apb2;
};

constexpr uint32_t sel_pclk = 0u;
constexpr uint32_t sel_sysclk = 1u;
constexpr uint32_t sel_hsi = 2u;

// Looks the instance up in the table and returns its clock in Hz, or 0 for an instance not listed,
// which set_baud_rate turns into a failure.
uint32_t kernel_clock_hz(const USART_TypeDef* usart) {
  static const KernelClockSelect table[] = {
      {USART1, 0u, true}, {USART2, 2u, false}, {USART3, 4u, false}, {UART4, 6u, false},
      {UART5, 8u, false}, {USART6, 10u, true}, {UART7, 12u, false}, {UART8, 14u, false},
  };
  for (const auto& row : table) {
    if (row.instance != usart) {
      continue;
    }
    const uint32_t sel = (RCC->DCKCFGR2 >> row.sel_pos) & 3u;
    if (sel == sel_pclk) {
      return row.on_apb2 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
    }
    if (sel == sel_sysclk) {
      return HAL_RCC_GetSysClockFreq();
    }
    // The field is two bits wide, so what is left after the three named selections can only be 3,
    // LSE.
    return sel == sel_hsi ? HSI_VALUE : LSE_VALUE;
  }
  return 0u;
}

// BRR for the rate (RM0385, "USART baud rate generation"): USARTDIV = f_ck / baud rounded to nearest, with
// 8-times oversampling 2 f_ck / baud whose low nibble is halved into BRR[2:0].
bool set_baud_rate(UART_HandleTypeDef* huart) {
  const uint32_t clock = kernel_clock_hz(huart->Instance);
  const uint32_t baud = huart->Init.BaudRate;
  if (clock == 0u || baud == 0u) {
    return false;
  }
  if (huart->Init.OverSampling == UART_OVERSAMPLING_8) {
    // Adding half the divisor rounds to nearest, and the 64-bit sum keeps twice the clock from
    // wrapping.
    const uint64_t usartdiv = (2ull * clock + baud / 2u) / baud;
    if (usartdiv < 16u || usartdiv > 0xFFFFu) {
      return false;
    }
    // For 108 MHz and 115200 baud usartdiv is 1875 (0x753): the upper digits stay 0x750, the low
    // nibble 3 becomes 1, and BRR is 0x751.
    huart->Instance->BRR = static_cast<uint32_t>((usartdiv & 0xFFF0u) | ((usartdiv & 0xFu) >> 1u));
    return true;
  }
  // For 108 MHz and 115200 baud this gives 938, written to BRR unchanged.
  const uint64_t usartdiv = (static_cast<uint64_t>(clock) + baud / 2u) / baud;
  if (usartdiv < 16u || usartdiv > 0xFFFFu) {
    return false;
  }
  huart->Instance->BRR = static_cast<uint32_t>(usartdiv);
  return true;
}

// Replaces only the masked bits, so other bits such as interrupt enables survive. The Init values
// are ORed in unmasked and must therefore hold nothing outside their own fields.
void set_config(UART_HandleTypeDef* huart) {
  USART_TypeDef* usart = huart->Instance;
  const UART_InitTypeDef& init = huart->Init;
  usart->CR1 =
      (usart->CR1 & ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE | USART_CR1_OVER8)) |
      init.WordLength | init.Parity | init.Mode | init.OverSampling;
  usart->CR2 = (usart->CR2 & ~USART_CR2_STOP) | init.StopBits;
  usart->CR3 =
      (usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT)) | init.HwFlowCtl | init.OneBitSampling;
}

void set_advanced_features(UART_HandleTypeDef* huart) {
  USART_TypeDef* usart = huart->Instance;
  const UART_AdvFeatureInitTypeDef& adv = huart->AdvancedInit;
  struct Feature {
    uint32_t flag;
    volatile uint32_t USART_TypeDef::*reg;
    uint32_t mask;
    uint32_t value;
  };
  const Feature features[] = {
      {UART_ADVFEATURE_TXINVERT_INIT, &USART_TypeDef::CR2, USART_CR2_TXINV, adv.TxPinLevelInvert},
      {UART_ADVFEATURE_RXINVERT_INIT, &USART_TypeDef::CR2, USART_CR2_RXINV, adv.RxPinLevelInvert},
      {UART_ADVFEATURE_DATAINVERT_INIT, &USART_TypeDef::CR2, USART_CR2_DATAINV, adv.DataInvert},
      {UART_ADVFEATURE_SWAP_INIT, &USART_TypeDef::CR2, USART_CR2_SWAP, adv.Swap},
      {UART_ADVFEATURE_RXOVERRUNDISABLE_INIT, &USART_TypeDef::CR3, USART_CR3_OVRDIS, adv.OverrunDisable},
      {UART_ADVFEATURE_DMADISABLEONERROR_INIT, &USART_TypeDef::CR3, USART_CR3_DDRE, adv.DMADisableonRxError},
      {UART_ADVFEATURE_AUTOBAUDRATE_INIT, &USART_TypeDef::CR2, USART_CR2_ABREN, adv.AutoBaudRateEnable},
      {UART_ADVFEATURE_MSBFIRST_INIT, &USART_TypeDef::CR2, USART_CR2_MSBFIRST, adv.MSBFirst},
  };
  // Fields whose flag is absent keep their present register bits; they are not reset to a default.
  for (const auto& feature : features) {
    if ((adv.AdvFeatureInit & feature.flag) != 0u) {
      usart->*feature.reg = (usart->*feature.reg & ~feature.mask) | (feature.value & feature.mask);
    }
  }
  // The detection mode matters only with auto baud rate on.
  if ((adv.AdvFeatureInit & UART_ADVFEATURE_AUTOBAUDRATE_INIT) != 0u &&
      (adv.AutoBaudRateEnable & USART_CR2_ABREN) != 0u) {
    usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMODE) | (adv.AutoBaudRateMode & USART_CR2_ABRMODE);
  }
}

HAL_StatusTypeDef wait_for_acknowledge(USART_TypeDef* usart, uint32_t flag) {
  return HAL_WaitUntil([usart, flag] { return (usart->ISR & flag) != 0u; }, HAL_UART_TIMEOUT_VALUE);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr) {
    return HAL_ERROR;
  }
  // The call-back runs before the first register access, so a USART clock it enables is already
  // on. Later inits skip it, since gState has left the reset state.
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  huart->gState = HAL_UART_STATE_BUSY;
  USART_TypeDef* usart = huart->Instance;
  // The frame format, BRR and the mode bits take writes only while UE is 0.
  usart->CR1 = usart->CR1 & ~USART_CR1_UE;
  set_config(huart);
  if (!set_baud_rate(huart)) {
    // The USART stays disabled on this path, because UE was cleared above and is set only after a
    // valid BRR.
    huart->gState = HAL_UART_STATE_READY;
    return HAL_ERROR;
  }
  if (huart->AdvancedInit.AdvFeatureInit != UART_ADVFEATURE_NO_INIT) {
    set_advanced_features(huart);
  }
  usart->CR2 = usart->CR2 & ~(USART_CR2_LINEN | USART_CR2_CLKEN);
  usart->CR3 = usart->CR3 & ~(USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
  usart->CR1 = usart->CR1 | USART_CR1_UE;

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  // Only the transmitter's acknowledge is waited for: the receiver's (REACK) is no condition of HAL_OK. As in
  // the chip's driver, a time-out leaves the handle ready, so a later init can try again.
  if ((usart->CR1 & USART_CR1_TE) != 0u && wait_for_acknowledge(usart, USART_ISR_TEACK) != HAL_OK) {
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
  (void)huart;
}

}  // extern "C"
