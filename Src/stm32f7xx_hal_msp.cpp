// The HAL's global low-level set-up; the peripherals' MSP call-backs join it with their bring-up.

#include "main.h"
#include "rcc.h"
#include "stm32f7xx_hal.h"

// How many SAI2 blocks have been brought up: the first one switches on the bus clock both blocks share.
static uint32_t SAI2_client = 0;

extern "C" {

void HAL_MspInit(void) {
  RCC->APB1ENR |= RCC_APB1ENR_PWREN;
  volatile uint32_t tmpreg_pwr = RCC->APB1ENR & RCC_APB1ENR_PWREN;
  (void)tmpreg_pwr;

  RCC->APB2ENR |= RCC_APB2ENR_SYSCFGEN;
  volatile uint32_t tmpreg_syscfg = RCC->APB2ENR & RCC_APB2ENR_SYSCFGEN;
  (void)tmpreg_syscfg;

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  // Priorities only: the memory-management, bus and usage faults and the debug monitor stay disabled, so
  // such a fault escalates to the hard fault.
  HAL_NVIC_SetPriority(MemoryManagement_IRQn, 0, 0);
  HAL_NVIC_SetPriority(BusFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(UsageFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SVCall_IRQn, 0, 0);
  HAL_NVIC_SetPriority(DebugMonitor_IRQn, 0, 0);
  HAL_NVIC_SetPriority(PendSV_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
}

// The CRC unit's clock; no pins, interrupts or DMA.
void HAL_CRC_MspInit(CRC_HandleTypeDef* hcrc) {
  if (hcrc->Instance != CRC) {
    return;
  }
  RCC->AHB1ENR |= RCC_AHB1ENR_CRCEN;
  volatile uint32_t tmpreg = RCC->AHB1ENR & RCC_AHB1ENR_CRCEN;
  (void)tmpreg;
}

// The RTC clock (LSI, selected with the clock tree) switched through to the RTC. BDCR is in the backup domain,
// which the clock set-up left writable; the RTC needs no bus clock enable, so there is nothing to read back
// before its first access.
void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) {
  if (hrtc->Instance != RTC) {
    return;
  }
  RCC->BDCR |= RCC_BDCR_RTCEN;
}

// ADC3's analog inputs. An analog pin needs neither speed nor alternate function, so only Pin, Mode and Pull are
// written; six inputs are made analog although only channel 4 is sequenced.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hadc->Instance != ADC3) {
    return;
  }
  RCC->APB2ENR |= RCC_APB2ENR_ADC3EN;
  volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_ADC3EN;
  (void)tmpreg;

  GPIO_InitStruct.Pin = GPIO_PIN_6 | GPIO_PIN_7 | GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10;
  GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOF, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_0;
  GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

// Sets all five fields of `init` for one alternate-function push-pull call without pull resistor.
[[gnu::always_inline]] static inline void init_af_pins(GPIO_TypeDef* port, GPIO_InitTypeDef& init, uint32_t pins,
                                                       uint32_t speed, uint32_t alternate) {
  init.Pin = pins;
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = speed;
  init.Alternate = alternate;
  HAL_GPIO_Init(port, &init);
}

// The camera's eight data lines, pixel clock and the two sync inputs; no interrupt line.
void HAL_DCMI_MspInit(DCMI_HandleTypeDef* hdcmi) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hdcmi->Instance != DCMI) {
    return;
  }
  RCC->AHB2ENR |= RCC_AHB2ENR_DCMIEN;
  volatile uint32_t tmpreg = RCC->AHB2ENR & RCC_AHB2ENR_DCMIEN;
  (void)tmpreg;

  init_af_pins(GPIOE, GPIO_InitStruct, GPIO_PIN_5 | GPIO_PIN_6, GPIO_SPEED_FREQ_LOW, GPIO_AF13_DCMI);
  init_af_pins(GPIOD, GPIO_InitStruct, GPIO_PIN_3, GPIO_SPEED_FREQ_LOW, GPIO_AF13_DCMI);
  init_af_pins(GPIOG, GPIO_InitStruct, GPIO_PIN_9, GPIO_SPEED_FREQ_LOW, GPIO_AF13_DCMI);
  init_af_pins(GPIOH, GPIO_InitStruct, GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12 | GPIO_PIN_14,
               GPIO_SPEED_FREQ_LOW, GPIO_AF13_DCMI);
  init_af_pins(GPIOA, GPIO_InitStruct, GPIO_PIN_4 | GPIO_PIN_6, GPIO_SPEED_FREQ_LOW, GPIO_AF13_DCMI);
}

// Both SAI2 blocks share one bus clock: the first block brought up switches it on. The two tests are
// independent; a block of any other SAI passes both without effect.
void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hsai->Instance == SAI2_Block_A) {
    if (SAI2_client == 0) {
      RCC->APB2ENR |= RCC_APB2ENR_SAI2EN;
      volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_SAI2EN;
      (void)tmpreg;
    }
    SAI2_client++;
    init_af_pins(GPIOI, GPIO_InitStruct, GPIO_PIN_4 | GPIO_PIN_5 | GPIO_PIN_6 | GPIO_PIN_7, GPIO_SPEED_FREQ_LOW,
                 GPIO_AF10_SAI2);
  }
  if (hsai->Instance == SAI2_Block_B) {
    if (SAI2_client == 0) {
      RCC->APB2ENR |= RCC_APB2ENR_SAI2EN;
      volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_SAI2EN;
      (void)tmpreg;
    }
    SAI2_client++;
    init_af_pins(GPIOG, GPIO_InitStruct, GPIO_PIN_10, GPIO_SPEED_FREQ_LOW, GPIO_AF10_SAI2);
  }
}

void HAL_SPDIFRX_MspInit(SPDIFRX_HandleTypeDef* hspdifrx) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hspdifrx->Instance != SPDIFRX) {
    return;
  }
  RCC->APB1ENR |= RCC_APB1ENR_SPDIFRXEN;
  volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_SPDIFRXEN;
  (void)tmpreg;

  init_af_pins(GPIOD, GPIO_InitStruct, GPIO_PIN_7, GPIO_SPEED_FREQ_LOW, GPIO_AF8_SPDIFRX);
}

// In both branches the pins come first, then the controller clocks, then the interrupt line, which is enabled
// although the controller's own global interrupt stays masked.
void HAL_HCD_MspInit(HCD_HandleTypeDef* hhcd) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hhcd->Instance == USB_OTG_FS) {
    // DM, DP and ID of the embedded transceiver.
    init_af_pins(GPIOA, GPIO_InitStruct, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12, GPIO_SPEED_FREQ_VERY_HIGH,
                 GPIO_AF10_OTG_FS);

    RCC->AHB2ENR |= RCC_AHB2ENR_OTGFSEN;
    volatile uint32_t tmpreg = RCC->AHB2ENR & RCC_AHB2ENR_OTGFSEN;
    (void)tmpreg;
    RCC->APB2ENR |= RCC_APB2ENR_SYSCFGEN;
    tmpreg = RCC->APB2ENR & RCC_APB2ENR_SYSCFGEN;
    (void)tmpreg;

    HAL_NVIC_SetPriority(OTG_FS_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(OTG_FS_IRQn);
  } else if (hhcd->Instance == USB_OTG_HS) {
    // The ULPI transceiver's clock, direction, next, stop and eight data lines.
    init_af_pins(GPIOB, GPIO_InitStruct,
                 GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_5 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12 | GPIO_PIN_13,
                 GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF10_OTG_HS);
    init_af_pins(GPIOH, GPIO_InitStruct, GPIO_PIN_4, GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF10_OTG_HS);
    init_af_pins(GPIOC, GPIO_InitStruct, GPIO_PIN_0 | GPIO_PIN_2, GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF10_OTG_HS);
    init_af_pins(GPIOA, GPIO_InitStruct, GPIO_PIN_3 | GPIO_PIN_5, GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF10_OTG_HS);

    RCC->AHB1ENR |= RCC_AHB1ENR_OTGHSEN;
    volatile uint32_t tmpreg = RCC->AHB1ENR & RCC_AHB1ENR_OTGHSEN;
    (void)tmpreg;
    RCC->AHB1ENR |= RCC_AHB1ENR_OTGHSULPIEN;
    tmpreg = RCC->AHB1ENR & RCC_AHB1ENR_OTGHSULPIEN;
    (void)tmpreg;

    HAL_NVIC_SetPriority(OTG_HS_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(OTG_HS_IRQn);
  }
}

// Pins first, clock second. Open-drain with pull-ups, as an I2C bus needs; I2C3's pins run at very high speed,
// I2C1's at low speed.
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hi2c->Instance == I2C1) {
    // PB8 SCL, PB9 SDA
    GPIO_InitStruct.Pin = GPIO_PIN_8 | GPIO_PIN_9;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_OD;
    GPIO_InitStruct.Pull = GPIO_PULLUP;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = 4;
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

    RCC->APB1ENR |= RCC_APB1ENR_I2C1EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_I2C1EN;
    (void)tmpreg;
  } else if (hi2c->Instance == I2C3) {
    // PH7 SCL, PH8 SDA
    GPIO_InitStruct.Pin = GPIO_PIN_7 | GPIO_PIN_8;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_OD;
    GPIO_InitStruct.Pull = GPIO_PULLUP;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    GPIO_InitStruct.Alternate = 4;
    HAL_GPIO_Init(GPIOH, &GPIO_InitStruct);

    RCC->APB1ENR |= RCC_APB1ENR_I2C3EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_I2C3EN;
    (void)tmpreg;
  }
}

// Clock first, pins second; no pin for the chip select, which software drives.
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (hspi->Instance == SPI2) {
    RCC->APB1ENR |= RCC_APB1ENR_SPI2EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_SPI2EN;
    (void)tmpreg;

    // PI1 SCK
    GPIO_InitStruct.Pin = GPIO_PIN_1;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = 5;
    HAL_GPIO_Init(GPIOI, &GPIO_InitStruct);

    // PB14 MISO, PB15 MOSI
    GPIO_InitStruct.Pin = GPIO_PIN_14 | GPIO_PIN_15;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = 5;
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
  }
}

// Clock first, pins second. USART1's two pins lie on two ports; USART6's on one, at very high speed.
void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (huart->Instance == USART1) {
    RCC->APB2ENR |= RCC_APB2ENR_USART1EN;
    volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_USART1EN;
    (void)tmpreg;

    // PB7 RX
    GPIO_InitStruct.Pin = GPIO_PIN_7;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = 7;
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

    // PA9 TX
    GPIO_InitStruct.Pin = GPIO_PIN_9;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = 7;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
  } else if (huart->Instance == USART6) {
    RCC->APB2ENR |= RCC_APB2ENR_USART6EN;
    volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_USART6EN;
    (void)tmpreg;

    // PC6 TX, PC7 RX
    GPIO_InitStruct.Pin = GPIO_PIN_6 | GPIO_PIN_7;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    GPIO_InitStruct.Alternate = 8;
    HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);
  }
}

// The clocks of the timers whose first init is the base one. Any other timer passes by: TIM6, the time base,
// switches its own clock on in HAL_InitTick; TIM12's first init is the PWM one.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim_base) {
  if (htim_base->Instance == TIM1) {
    RCC->APB2ENR |= RCC_APB2ENR_TIM1EN;
    volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_TIM1EN;
    (void)tmpreg;
  } else if (htim_base->Instance == TIM2) {
    RCC->APB1ENR |= RCC_APB1ENR_TIM2EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_TIM2EN;
    (void)tmpreg;
  } else if (htim_base->Instance == TIM3) {
    RCC->APB1ENR |= RCC_APB1ENR_TIM3EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_TIM3EN;
    (void)tmpreg;
  } else if (htim_base->Instance == TIM5) {
    RCC->APB1ENR |= RCC_APB1ENR_TIM5EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_TIM5EN;
    (void)tmpreg;
  } else if (htim_base->Instance == TIM8) {
    RCC->APB2ENR |= RCC_APB2ENR_TIM8EN;
    volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_TIM8EN;
    (void)tmpreg;
  }
}

// Only TIM12 reaches this call-back first; the other PWM timers were initialised as bases before.
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim_pwm) {
  if (htim_pwm->Instance == TIM12) {
    RCC->APB1ENR |= RCC_APB1ENR_TIM12EN;
    volatile uint32_t tmpreg = RCC->APB1ENR & RCC_APB1ENR_TIM12EN;
    (void)tmpreg;
  }
}

// The output pin of each timer's PWM channel, alternate function push-pull at low speed. The port clocks are
// already on (MX_GPIO_Init).
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim) {
  struct PostInitPin {
    TIM_TypeDef* instance;
    GPIO_TypeDef* port;
    uint32_t pin;
    uint32_t alternate;
  };
  // TIM1 CH1 PA8, TIM2 CH1 PA15, TIM3 CH1 PB4, TIM5 CH4 PI0, TIM12 CH1 PH6.
  const PostInitPin pins[] = {
      {TIM1, GPIOA, GPIO_PIN_8, 1}, {TIM2, GPIOA, GPIO_PIN_15, 1}, {TIM3, GPIOB, GPIO_PIN_4, 2},
      {TIM5, GPIOI, GPIO_PIN_0, 2}, {TIM12, GPIOH, GPIO_PIN_6, 9},
  };
  for (const auto& row : pins) {
    if (htim->Instance != row.instance) {
      continue;
    }
    GPIO_InitTypeDef GPIO_InitStruct;
    GPIO_InitStruct.Pin = row.pin;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = row.alternate;
    HAL_GPIO_Init(row.port, &GPIO_InitStruct);
    return;
  }
}

// The DMA2D has no pins: its clock and its interrupt line only.
void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef* hdma2d) {
  if (hdma2d->Instance != DMA2D) {
    return;
  }
  RCC->AHB1ENR |= RCC_AHB1ENR_DMA2DEN;
  volatile uint32_t tmpreg = RCC->AHB1ENR & RCC_AHB1ENR_DMA2DEN;
  (void)tmpreg;

  HAL_NVIC_SetPriority(DMA2D_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(DMA2D_IRQn);
}

// The FMC clock and pins are set up once however often an SDRAM or another FMC memory is initialised.
static uint32_t FMC_Initialized = 0;

// The 38 FMC pins of the SDRAM on bank 1: data, address, bank select, byte masks, clock, clock enable, chip select,
// row and column strobes, write enable. Kept out of line so the pin map names it as their owner.
[[gnu::noinline]] static void HAL_FMC_MspInit(void) {
  if (FMC_Initialized != 0) {
    return;
  }
  FMC_Initialized = 1;

  RCC->AHB3ENR |= RCC_AHB3ENR_FMCEN;
  volatile uint32_t tmpreg = RCC->AHB3ENR & RCC_AHB3ENR_FMCEN;
  (void)tmpreg;

  GPIO_InitTypeDef GPIO_InitStruct;
  GPIO_InitStruct.Pin = GPIO_PIN_1 | GPIO_PIN_0 | GPIO_PIN_15 | GPIO_PIN_14 | GPIO_PIN_13 | GPIO_PIN_12 | GPIO_PIN_11 |
                        GPIO_PIN_10 | GPIO_PIN_9 | GPIO_PIN_8 | GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_15 | GPIO_PIN_8 | GPIO_PIN_5 | GPIO_PIN_4 | GPIO_PIN_1 | GPIO_PIN_0;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOG, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_15 | GPIO_PIN_10 | GPIO_PIN_14 | GPIO_PIN_9 | GPIO_PIN_8 | GPIO_PIN_0 | GPIO_PIN_1;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3 | GPIO_PIN_4 | GPIO_PIN_5 | GPIO_PIN_11 |
                        GPIO_PIN_12 | GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOF, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_3 | GPIO_PIN_5;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOH, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_3;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF12_FMC;
  HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);
}

// The SDRAM is the only FMC memory: no instance to tell apart, the one-time set-up decides.
void HAL_SDRAM_MspInit(SDRAM_HandleTypeDef* hsdram) {
  (void)hsdram;
  HAL_FMC_MspInit();
}

// The panel's 24 colour lines, pixel clock, data enable and syncs, at low speed; the controller's interrupt line.
void HAL_LTDC_MspInit(LTDC_HandleTypeDef* hltdc) {
  if (hltdc->Instance != LTDC) {
    return;
  }
  RCC->APB2ENR |= RCC_APB2ENR_LTDCEN;
  volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_LTDCEN;
  (void)tmpreg;

  GPIO_InitTypeDef GPIO_InitStruct;
  GPIO_InitStruct.Pin = GPIO_PIN_4;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.Alternate = GPIO_AF14_LTDC;
  HAL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15 |
                        GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3 | GPIO_PIN_4 | GPIO_PIN_5 | GPIO_PIN_6 |
                        GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.Alternate = GPIO_AF14_LTDC;
  HAL_GPIO_Init(GPIOJ, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_5 | GPIO_PIN_4 | GPIO_PIN_6 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_0 | GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.Alternate = GPIO_AF14_LTDC;
  HAL_GPIO_Init(GPIOK, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_12;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.Alternate = GPIO_AF9_LTDC;
  HAL_GPIO_Init(GPIOG, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_15 | GPIO_PIN_14;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.Alternate = GPIO_AF14_LTDC;
  HAL_GPIO_Init(GPIOI, &GPIO_InitStruct);

  HAL_NVIC_SetPriority(LTDC_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(LTDC_IRQn);
}

// Clock, chip select and the four data lines of flash bank 1; PB6 is on another alternate function than the rest
// of port B, hence two calls for that port.
void HAL_QSPI_MspInit(QSPI_HandleTypeDef* hqspi) {
  if (hqspi->Instance != QUADSPI) {
    return;
  }
  RCC->AHB3ENR |= RCC_AHB3ENR_QSPIEN;
  volatile uint32_t tmpreg = RCC->AHB3ENR & RCC_AHB3ENR_QSPIEN;
  (void)tmpreg;

  GPIO_InitTypeDef GPIO_InitStruct;
  GPIO_InitStruct.Pin = GPIO_PIN_2;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF9_QUADSPI;
  HAL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_6;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF10_QUADSPI;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_2;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF9_QUADSPI;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_13 | GPIO_PIN_12 | GPIO_PIN_11;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF9_QUADSPI;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);
}
}
