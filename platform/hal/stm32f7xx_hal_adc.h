#pragma once
// Analog-to-digital converters: initialisation of a converter's regular group and the configuration of one
// channel of it. Nothing here starts a conversion.

#include <cstdint>

#include "adc.h"
#include "stm32f7xx_hal_def.h"

extern "C" {

struct DMA_HandleTypeDef;

// ClockPrescaler: ADC CCR ADCPRE in place; the ADC clock is PCLK2 divided by 2, 4, 6 or 8.
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV2 = 0x00000u;
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV4 = 0x10000u;
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV6 = 0x20000u;
inline constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV8 = 0x30000u;

// Resolution: ADC CR1 RES in place.
inline constexpr uint32_t ADC_RESOLUTION_12B = 0x0000000u;
inline constexpr uint32_t ADC_RESOLUTION_10B = 0x1000000u;
inline constexpr uint32_t ADC_RESOLUTION_8B = 0x2000000u;
inline constexpr uint32_t ADC_RESOLUTION_6B = 0x3000000u;

inline constexpr uint32_t ADC_DATAALIGN_RIGHT = 0x000u;
inline constexpr uint32_t ADC_DATAALIGN_LEFT = 0x800u;

// EOCSelection: ADC CR2 EOCS. SEQ_CONV: the end-of-conversion flag at the end of the regular sequence;
// SINGLE_CONV: after every conversion.
inline constexpr uint32_t ADC_EOC_SEQ_CONV = 0u;
inline constexpr uint32_t ADC_EOC_SINGLE_CONV = 1u;

// ExternalTrigConv: a trigger source in place in ADC CR2 EXTSEL, or ADC_SOFTWARE_START. The software start is
// one more than the EXTSEL mask, so it cannot be mistaken for a source.
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_CC1 = 0x00000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_CC2 = 0x01000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_CC3 = 0x02000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T2_CC2 = 0x03000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T5_TRGO = 0x04000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T4_CC4 = 0x05000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T3_CC4 = 0x06000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T8_TRGO = 0x07000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T8_TRGO2 = 0x08000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_TRGO = 0x09000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_TRGO2 = 0x0A000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T2_TRGO = 0x0B000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T4_TRGO = 0x0C000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_T6_TRGO = 0x0D000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONV_EXT_IT11 = 0x0F000000u;
inline constexpr uint32_t ADC_SOFTWARE_START = 0x0F000001u;
static_assert(ADC_SOFTWARE_START == ADC_CR2_EXTSEL + 1u);

// ExternalTrigConvEdge: ADC CR2 EXTEN in place.
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = 0x00000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISING = 0x10000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_FALLING = 0x20000000u;
inline constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING = 0x30000000u;

inline constexpr uint32_t ADC_CHANNEL_0 = 0u;
inline constexpr uint32_t ADC_CHANNEL_4 = 4u;
inline constexpr uint32_t ADC_CHANNEL_18 = 18u;
inline constexpr uint32_t ADC_REGULAR_RANKS = 16u;

// SamplingTime: the 3-bit SMPx code, 3 to 480 ADC clock cycles.
inline constexpr uint32_t ADC_SAMPLETIME_3CYCLES = 0u;
inline constexpr uint32_t ADC_SAMPLETIME_15CYCLES = 1u;
inline constexpr uint32_t ADC_SAMPLETIME_28CYCLES = 2u;
inline constexpr uint32_t ADC_SAMPLETIME_56CYCLES = 3u;
inline constexpr uint32_t ADC_SAMPLETIME_84CYCLES = 4u;
inline constexpr uint32_t ADC_SAMPLETIME_112CYCLES = 5u;
inline constexpr uint32_t ADC_SAMPLETIME_144CYCLES = 6u;
inline constexpr uint32_t ADC_SAMPLETIME_480CYCLES = 7u;

// Handle State: a set of bits.
inline constexpr uint32_t HAL_ADC_STATE_RESET = 0x000u;
inline constexpr uint32_t HAL_ADC_STATE_READY = 0x001u;
inline constexpr uint32_t HAL_ADC_STATE_BUSY_INTERNAL = 0x002u;
inline constexpr uint32_t HAL_ADC_STATE_TIMEOUT = 0x004u;
inline constexpr uint32_t HAL_ADC_STATE_ERROR_INTERNAL = 0x010u;
inline constexpr uint32_t HAL_ADC_STATE_ERROR_CONFIG = 0x020u;
inline constexpr uint32_t HAL_ADC_STATE_REG_BUSY = 0x100u;
inline constexpr uint32_t HAL_ADC_STATE_INJ_BUSY = 0x1000u;

inline constexpr uint32_t HAL_ADC_ERROR_NONE = 0u;

struct ADC_InitTypeDef {
  uint32_t ClockPrescaler;
  uint32_t Resolution;
  uint32_t DataAlign;
  uint32_t ScanConvMode;  // 0 or 1: scan the regular sequence
  uint32_t EOCSelection;
  uint32_t ContinuousConvMode;     // 0 or 1
  uint32_t NbrOfConversion;        // 1 to 16: length of the regular sequence
  uint32_t DiscontinuousConvMode;  // 0 or 1
  uint32_t NbrOfDiscConversion;    // 1 to 8, read only in discontinuous mode
  uint32_t ExternalTrigConv;
  uint32_t ExternalTrigConvEdge;   // read only for a trigger source, not for the software start
  uint32_t DMAContinuousRequests;  // 0 or 1
};

struct ADC_ChannelConfTypeDef {
  uint32_t Channel;       // 0 to 18
  uint32_t Rank;          // 1 to 16: place in the regular sequence
  uint32_t SamplingTime;  // ADC_SAMPLETIME_ value
  uint32_t Offset;        // not used by the regular group
};

struct ADC_HandleTypeDef {
  ADC_TypeDef* Instance;
  ADC_InitTypeDef Init;
  volatile uint32_t NbrOfCurrentConversionRank;
  DMA_HandleTypeDef* DMA_Handle;
  HAL_LockTypeDef Lock;
  volatile uint32_t State;
  volatile uint32_t ErrorCode;
};

// Programs the common prescaler and the converter's regular group from hadc->Init, with the converter left
// off. Calls HAL_ADC_MspInit while the handle is in its reset state. HAL_ERROR for a null handle or one left
// in an internal error state.
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
// Sets the channel's sampling time and puts it at the given rank of the regular sequence. HAL_ERROR for a
// null argument, a channel above 18 or a rank outside 1 to 16; HAL_BUSY while the handle is locked. The internal
// channels' sources (ADC CCR TSVREFE, VBATE) are not switched on here.
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);

// Supplied by the system; the HAL's default does nothing.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);

}  // extern "C"
