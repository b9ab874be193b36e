// The HAL's global low-level set-up; the peripherals' MSP call-backs join it with their bring-up.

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
}
