#include "stm32f7xx_hal_i2c.h"

namespace {

// The filters may change only while the controller is off (RM0385: ANFOFF and DNF are written with PE = 0).
template <typename Change>
HAL_StatusTypeDef change_with_controller_off(I2C_HandleTypeDef* hi2c, Change change) {
  if (hi2c->State != HAL_I2C_STATE_READY || hi2c->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hi2c->Lock = HAL_LOCKED;
  hi2c->State = HAL_I2C_STATE_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 = i2c->CR1 & ~I2C_CR1_PE;
  i2c->CR1 = change(i2c->CR1);
  i2c->CR1 = i2c->CR1 | I2C_CR1_PE;
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr) {
    return HAL_ERROR;
  }
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(hi2c);
  }
  hi2c->State = HAL_I2C_STATE_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;
  const I2C_InitTypeDef& init = hi2c->Init;

  i2c->CR1 = i2c->CR1 & ~I2C_CR1_PE;
  i2c->TIMINGR = init.Timing & I2C_TIMINGR_MASK;

  // OA1 may change only while OA1EN is clear.
  i2c->OAR1 = i2c->OAR1 & ~I2C_OAR1_OA1EN;
  if (init.AddressingMode == I2C_ADDRESSINGMODE_7BIT) {
    i2c->OAR1 = I2C_OAR1_OA1EN | init.OwnAddress1;
  } else {
    i2c->OAR1 = I2C_OAR1_OA1EN | I2C_OAR1_OA1MODE | init.OwnAddress1;
  }

  // ADD10 for a 10-bit bus; AUTOEND and NACK as the defaults a later master transfer expects.
  const uint32_t add10 = init.AddressingMode == I2C_ADDRESSINGMODE_10BIT ? I2C_CR2_ADD10 : 0u;
  i2c->CR2 = i2c->CR2 | add10 | I2C_CR2_AUTOEND | I2C_CR2_NACK;

  // OA2 and OA2MSK may change only while OA2EN is clear.
  i2c->OAR2 = i2c->OAR2 & ~I2C_OAR2_OA2EN;
  i2c->OAR2 = init.DualAddressMode | init.OwnAddress2 | (init.OwnAddress2Masks << I2C_OAR2_OA2MSK_POS);

  i2c->CR1 = init.GeneralCallMode | init.NoStretchMode;
  i2c->CR1 = i2c->CR1 | I2C_CR1_PE;

  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->PreviousState = 0u;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2CEx_ConfigAnalogFilter(I2C_HandleTypeDef* hi2c, uint32_t AnalogFilter) {
  return change_with_controller_off(
      hi2c, [AnalogFilter](uint32_t cr1) { return (cr1 & ~I2C_CR1_ANFOFF) | (AnalogFilter & I2C_CR1_ANFOFF); });
}

HAL_StatusTypeDef HAL_I2CEx_ConfigDigitalFilter(I2C_HandleTypeDef* hi2c, uint32_t DigitalFilter) {
  return change_with_controller_off(hi2c, [DigitalFilter](uint32_t cr1) {
    return (cr1 & ~I2C_CR1_DNF) | ((DigitalFilter << I2C_CR1_DNF_POS) & I2C_CR1_DNF);
  });
}

__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) {
  (void)hi2c;
}

}  // extern "C"
