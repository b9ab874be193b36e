#pragma once
// The HAL: its start, its millisecond tick, and one header per module.
//
// The tick: uwTick advances by uwTickFreq on every call of HAL_IncTick, which the system calls from its time
// base interrupt. Every wait in the HAL polls HAL_GetTick, so the time base must run before the first wait.

#include <cstdint>

#include "stm32f7xx_hal_adc.h"
#include "stm32f7xx_hal_conf.h"
#include "stm32f7xx_hal_cortex.h"
#include "stm32f7xx_hal_crc.h"
#include "stm32f7xx_hal_dcmi.h"
#include "stm32f7xx_hal_def.h"
#include "stm32f7xx_hal_dma2d.h"
#include "stm32f7xx_hal_gpio.h"
#include "stm32f7xx_hal_hcd.h"
#include "stm32f7xx_hal_i2c.h"
#include "stm32f7xx_hal_ltdc.h"
#include "stm32f7xx_hal_pwr_ex.h"
#include "stm32f7xx_hal_qspi.h"
#include "stm32f7xx_hal_rcc.h"
#include "stm32f7xx_hal_rcc_ex.h"
#include "stm32f7xx_hal_rtc.h"
#include "stm32f7xx_hal_rtc_ex.h"
#include "stm32f7xx_hal_sai.h"
#include "stm32f7xx_hal_sdram.h"
#include "stm32f7xx_hal_spdifrx.h"
#include "stm32f7xx_hal_spi.h"
#include "stm32f7xx_hal_tim.h"
#include "stm32f7xx_hal_uart.h"

extern "C" {

// Amount added to uwTick per time base interrupt, in milliseconds.
enum HAL_TickFreqTypeDef : uint32_t {
  HAL_TICK_FREQ_10HZ = 100u,
  HAL_TICK_FREQ_100HZ = 10u,
  HAL_TICK_FREQ_1KHZ = 1u,
  HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
};

// Millisecond count since HAL_Init; written only by HAL_IncTick.
extern volatile uint32_t uwTick;
extern HAL_TickFreqTypeDef uwTickFreq;

// Sets priority grouping 3 (4 bits of preemption priority, no sub-priority), then calls HAL_InitTick with
// TICK_INT_PRIORITY and HAL_MspInit, in that order. Returns HAL_OK.
HAL_StatusTypeDef HAL_Init(void);

// Supplied by the system: (re)starts the time base at one tick per millisecond at preemption priority
// TickPriority. Called by HAL_Init and, as its last act, by HAL_RCC_ClockConfig.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
// Supplied by the system: the global low-level set-up, called by HAL_Init after HAL_InitTick.
void HAL_MspInit(void);

// Adds uwTickFreq to uwTick. Called from the time base interrupt only.
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Waits at least Delay milliseconds (one tick more than asked, so a tick already under way does not count);
// HAL_MAX_DELAY waits for ever.
void HAL_Delay(uint32_t Delay);

}  // extern "C"
