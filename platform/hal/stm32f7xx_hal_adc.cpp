/*
 * Programs a converter's regular group and places single channels in its sequence. HAL_ADC_Init
 * brings the handle out of its reset state, writes the group-wide settings through
 * configure_regular_group and marks the handle ready. HAL_ADC_ConfigChannel fills one rank per
 * call, so a sequence of several conversions needs a call for each rank.
 */
#include "stm32f7xx_hal_adc.h"

namespace {

// Bits of value outside mask are dropped, so an oversized setting cannot spill into neighbouring
// fields.
void modify(volatile uint32_t& reg, uint32_t mask, uint32_t value) {
  reg = (reg & ~mask) | (value & mask);
}

// The regular group as Init describes it; the converter stays off (ADON untouched, no start).
void configure_regular_group(ADC_TypeDef* adc, const ADC_InitTypeDef& init) {
  // The prescaler is common to the three converters.
  modify(ADC123_COMMON->CCR, ADC_CCR_ADCPRE, init.ClockPrescaler);

  // CR1 and CR2 are each built in a local copy and written back once, so neither register holds a
  // half-changed setting.
  uint32_t cr1 = adc->CR1;
  cr1 = (cr1 & ~ADC_CR1_SCAN) | (init.ScanConvMode != 0u ? ADC_CR1_SCAN : 0u);
  cr1 = (cr1 & ~ADC_CR1_RES) | (init.Resolution & ADC_CR1_RES);
  cr1 &= ~(ADC_CR1_DISCEN | ADC_CR1_DISCNUM);
  if (init.DiscontinuousConvMode != 0u) {
    // DISCNUM holds the count less one: groups of 3 conversions are stored as 2.
    cr1 |= ADC_CR1_DISCEN | (((init.NbrOfDiscConversion - 1u) << ADC_CR1_DISCNUM_POS) & ADC_CR1_DISCNUM);
  }
  adc->CR1 = cr1;

  uint32_t cr2 = adc->CR2;
  cr2 = (cr2 & ~ADC_CR2_ALIGN) | (init.DataAlign & ADC_CR2_ALIGN);
  // The software start names no source: trigger select and edge are both cleared, so only SWSTART starts a
  // conversion. Any other value is a real source, armed on the given edge.
  cr2 &= ~(ADC_CR2_EXTSEL | ADC_CR2_EXTEN);
  if (init.ExternalTrigConv != ADC_SOFTWARE_START) {
    cr2 |= (init.ExternalTrigConv & ADC_CR2_EXTSEL) | (init.ExternalTrigConvEdge & ADC_CR2_EXTEN);
  }
  cr2 = (cr2 & ~ADC_CR2_CONT) | (init.ContinuousConvMode != 0u ? ADC_CR2_CONT : 0u);
  cr2 = (cr2 & ~ADC_CR2_DDS) | (init.DMAContinuousRequests != 0u ? ADC_CR2_DDS : 0u);
  cr2 = (cr2 & ~ADC_CR2_EOCS) | (init.EOCSelection == ADC_EOC_SINGLE_CONV ? ADC_CR2_EOCS : 0u);
  adc->CR2 = cr2;

  // L also holds the length less one: 16 conversions are stored as 15.
  modify(adc->SQR1, ADC_SQR1_L, (init.NbrOfConversion - 1u) << ADC_SQR1_L_POS);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr) {
    return HAL_ERROR;
  }
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    hadc->Lock = HAL_UNLOCKED;
    HAL_ADC_MspInit(hadc);
  }
  // Tested after the call-back, so HAL_ADC_MspInit can stop the initialisation by setting this
  // bit. It is not cleared here, and the handle stays refused while it is set.
  if ((hadc->State & HAL_ADC_STATE_ERROR_INTERNAL) != 0u) {
    return HAL_ERROR;
  }
  hadc->State = (hadc->State & ~(HAL_ADC_STATE_REG_BUSY | HAL_ADC_STATE_INJ_BUSY)) | HAL_ADC_STATE_BUSY_INTERNAL;
  configure_regular_group(hadc->Instance, hadc->Init);
  hadc->ErrorCode = HAL_ADC_ERROR_NONE;
  hadc->State = (hadc->State & ~HAL_ADC_STATE_BUSY_INTERNAL) | HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig) {
  if (hadc == nullptr || sConfig == nullptr || sConfig->Channel > ADC_CHANNEL_18 || sConfig->Rank < 1u ||
      sConfig->Rank > ADC_REGULAR_RANKS) {
    return HAL_ERROR;
  }
  if (hadc->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hadc->Lock = HAL_LOCKED;
  ADC_TypeDef* adc = hadc->Instance;

  const uint32_t sampling = sConfig->SamplingTime & ADC_SMPR_FIELD_MASK;
  if (sConfig->Channel >= ADC_SMPR2_CHANNELS) {
    // SMPR1 counts its channels from bit 0 again: with ten channels in SMPR2 and 3-bit fields,
    // channel 12 gets shift 6.
    const uint32_t shift = (sConfig->Channel - ADC_SMPR2_CHANNELS) * ADC_SMPR_FIELD_BITS;
    modify(adc->SMPR1, ADC_SMPR_FIELD_MASK << shift, sampling << shift);
  } else {
    const uint32_t shift = sConfig->Channel * ADC_SMPR_FIELD_BITS;
    modify(adc->SMPR2, ADC_SMPR_FIELD_MASK << shift, sampling << shift);
  }

  const uint32_t slot = sConfig->Rank - 1u;
  // Each register holds six 5-bit ranks, the first six in SQR3: rank 8 is slot 7, so shift 5 in
  // SQR2.
  const uint32_t shift = (slot % ADC_SQR_RANKS_PER_REGISTER) * ADC_SQR_FIELD_BITS;
  volatile uint32_t& sqr = slot < ADC_SQR_RANKS_PER_REGISTER        ? adc->SQR3
                           : slot < 2u * ADC_SQR_RANKS_PER_REGISTER ? adc->SQR2
                                                                    : adc->SQR1;
  modify(sqr, ADC_SQR_FIELD_MASK << shift, sConfig->Channel << shift);

  hadc->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  (void)hadc;
}

}  // extern "C"
