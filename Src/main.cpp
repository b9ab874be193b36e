#include "main.h"

#include "fft.h"
#include "pwr.h"
#include "rcc.h"
#include "stm32f7xx_hal.h"

extern "C" {
// Handles of the USB hosts, the LCD controller and the DMA2D; their interrupt handlers already forward to
// the HAL with them, and their bring-up fills them.
HCD_HandleTypeDef hhcd_USB_OTG_FS;
HCD_HandleTypeDef hhcd_USB_OTG_HS;
LTDC_HandleTypeDef hltdc;
DMA2D_HandleTypeDef hdma2d;
CRC_HandleTypeDef hcrc;
}

// Every checked HAL result of the bring-up goes through here: anything but HAL_OK stops in _Error_Handler with
// the line of the call that returned it (a default argument is evaluated at the caller, so __builtin_LINE()
// names the line of the check_hal call, which is the line of the HAL call inside it).
[[gnu::always_inline]] static inline void check_hal(HAL_StatusTypeDef status, int line = __builtin_LINE()) {
  if (status != HAL_OK) {
    _Error_Handler(const_cast<char*>(__FILE__), line);
  }
}

// Kept out of line so that a backtrace, and the board's pin ledger, name it as the owner of its pins.
[[gnu::noinline]] static void MX_GPIO_Init(void);
// Out of line as well, so that the board's call trace shows each bring-up routine entered and left.
[[gnu::noinline]] static void MX_CRC_Init(void);

int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_CRC_Init();
  Fft_init();
  Fft_process();

  for (;;) {
  }
}

// 200 MHz from the 25 MHz crystal through the main PLL, with over-drive, 6 flash wait states, APB1 at 50 MHz
// and APB2 at 100 MHz; LSI for the RTC; PLLSAI and PLLI2S for the kernel clocks; SysTick at 1 kHz. The
// records are filled field by field: a field left unset is one the HAL does not read for these options.
void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct;
  RCC_ClkInitTypeDef RCC_ClkInitStruct;
  RCC_PeriphCLKInitTypeDef PeriphClkInitStruct;

  RCC->APB1ENR |= RCC_APB1ENR_PWREN;
  volatile uint32_t tmpreg_pwr = RCC->APB1ENR & RCC_APB1ENR_PWREN;
  (void)tmpreg_pwr;

  // Voltage scale 1 while the main PLL is still off: the scale can only change then.
  PWR->CR1 |= PWR_CR1_VOS_SCALE1;
  volatile uint32_t tmpreg_vos = PWR->CR1 & PWR_CR1_VOS;
  (void)tmpreg_vos;

  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_LSI;
  RCC_OscInitStruct.HSEState = RCC_HSE_ON;
  RCC_OscInitStruct.LSIState = RCC_LSI_ON;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  RCC_OscInitStruct.PLL.PLLM = 25;
  RCC_OscInitStruct.PLL.PLLN = 400;
  RCC_OscInitStruct.PLL.PLLP = 2;
  RCC_OscInitStruct.PLL.PLLQ = 9;
  check_hal(HAL_RCC_OscConfig(&RCC_OscInitStruct));

  // Over-drive once the PLL has locked and before the system clock moves to it.
  check_hal(HAL_PWREx_EnableOverDrive());

  RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV4;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV2;
  check_hal(HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_6));

  PeriphClkInitStruct.PeriphClockSelection =
      RCC_PERIPHCLK_LTDC | RCC_PERIPHCLK_RTC | RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_USART6 | RCC_PERIPHCLK_I2C1 |
      RCC_PERIPHCLK_I2C3 | RCC_PERIPHCLK_SAI2 | RCC_PERIPHCLK_CLK48 | RCC_PERIPHCLK_SDMMC1 | RCC_PERIPHCLK_SPDIFRX;
  PeriphClkInitStruct.PLLI2S.PLLI2SN = 100;
  PeriphClkInitStruct.PLLI2S.PLLI2SR = 2;
  PeriphClkInitStruct.PLLI2S.PLLI2SQ = 2;
  PeriphClkInitStruct.PLLI2S.PLLI2SP = RCC_PLLI2SP_DIV6;
  PeriphClkInitStruct.PLLSAI.PLLSAIN = 384;
  PeriphClkInitStruct.PLLSAI.PLLSAIQ = 2;
  PeriphClkInitStruct.PLLSAI.PLLSAIR = 5;
  PeriphClkInitStruct.PLLSAI.PLLSAIP = RCC_PLLSAIP_DIV8;
  PeriphClkInitStruct.PLLI2SDivQ = 1;
  PeriphClkInitStruct.PLLSAIDivQ = 1;
  PeriphClkInitStruct.PLLSAIDivR = RCC_PLLSAIDIVR_8;
  PeriphClkInitStruct.RTCClockSelection = RCC_RTCCLKSOURCE_LSI;
  PeriphClkInitStruct.Sai2ClockSelection = RCC_SAI2CLKSOURCE_PLLSAI;
  PeriphClkInitStruct.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK2;
  PeriphClkInitStruct.Usart6ClockSelection = RCC_USART6CLKSOURCE_PCLK2;
  PeriphClkInitStruct.I2c1ClockSelection = RCC_I2C1CLKSOURCE_PCLK1;
  PeriphClkInitStruct.I2c3ClockSelection = RCC_I2C3CLKSOURCE_PCLK1;
  PeriphClkInitStruct.Clk48ClockSelection = RCC_CLK48SOURCE_PLLSAIP;
  PeriphClkInitStruct.Sdmmc1ClockSelection = RCC_SDMMC1CLKSOURCE_CLK48;
  check_hal(HAL_RCCEx_PeriphCLKConfig(&PeriphClkInitStruct));

  // 1 ms SysTick from HCLK at the highest priority; the reload fits 24 bits, so the set-up cannot refuse it.
  HAL_SYSTICK_Config(HAL_RCC_GetHCLKFreq() / 1000);
  HAL_SYSTICK_CLKSourceConfig(SYSTICK_CLKSOURCE_HCLK);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
}

// The HAL's tick comes from TIM6 alone; update events of any other timer do nothing here.
extern "C" void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
  if (htim->Instance == TIM6) {
    HAL_IncTick();
  }
}

// Never returns, and leaves interrupts enabled so the time base and SysTick keep being served. Kept out of
// line so that the processor is seen spinning here, not inside the caller that failed.
extern "C" [[gnu::noinline, gnu::noclone]] void _Error_Handler(char* file, int line) {
  (void)file;
  (void)line;
  for (;;) {
  }
}

// Sets one AHB1ENR enable bit and reads it back: the read completes only once the enable has taken effect, so
// the port's first register write is not lost.
static void enable_gpio_port_clock(uint32_t enable_bit) {
  RCC->AHB1ENR = RCC->AHB1ENR | enable_bit;
  volatile uint32_t tmpreg = RCC->AHB1ENR & enable_bit;
  (void)tmpreg;
}

// The board's plain control lines. Every output gets its start level before it becomes an output, so it never
// drives the other level. The record is reused on purpose: each call writes only the fields its mode needs.
static void MX_GPIO_Init(void) {
  GPIO_InitTypeDef GPIO_InitStruct;

  enable_gpio_port_clock(RCC_AHB1ENR_GPIOEEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOGEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOBEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIODEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOCEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOAEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOJEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOIEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOKEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOFEN);
  enable_gpio_port_clock(RCC_AHB1ENR_GPIOHEN);

  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_5, GPIO_PIN_SET);
  HAL_GPIO_WritePin(GPIOI, GPIO_PIN_3 | GPIO_PIN_2, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOK, GPIO_PIN_3, GPIO_PIN_SET);
  HAL_GPIO_WritePin(GPIOI, GPIO_PIN_12, GPIO_PIN_SET);
  HAL_GPIO_WritePin(GPIOH, GPIO_PIN_13, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOG, GPIO_PIN_7 | GPIO_PIN_6 | GPIO_PIN_3, GPIO_PIN_RESET);

  GPIO_InitStruct.Pin = GPIO_PIN_3;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_12;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOJ, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_6;
  GPIO_InitStruct.Mode = GPIO_MODE_EVT_RISING;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_5;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_3 | GPIO_PIN_2 | GPIO_PIN_12;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOI, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_13;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_3;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOK, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_4;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_2 | GPIO_PIN_15;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOH, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_13;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOH, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_13;
  GPIO_InitStruct.Mode = GPIO_MODE_EVT_RISING;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOI, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_7 | GPIO_PIN_6 | GPIO_PIN_3;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOG, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_2;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOG, &GPIO_InitStruct);
}

// 32-bit CRCs with the default polynomial 0x04C11DB7 and initial value 0xFFFFFFFF, no bit reversal, fed bytes:
// CRC-32/MPEG-2 over a byte stream.
static void MX_CRC_Init(void) {
  hcrc.Instance = CRC;
  hcrc.Init.DefaultPolynomialUse = DEFAULT_POLYNOMIAL_ENABLE;
  hcrc.Init.DefaultInitValueUse = DEFAULT_INIT_VALUE_ENABLE;
  hcrc.Init.InputDataInversionMode = CRC_INPUTDATA_INVERSION_NONE;
  hcrc.Init.OutputDataInversionMode = CRC_OUTPUTDATA_INVERSION_DISABLE;
  hcrc.InputDataFormat = CRC_INPUTDATA_FORMAT_BYTES;
  check_hal(HAL_CRC_Init(&hcrc));
}
