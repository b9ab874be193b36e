/*
 * Takes an SPI controller from its handle's Init record to enabled and idle: CRC settings are
 * settled first, then a reset handle gets its set-up hook, and the registers are written while the
 * controller is off.
 */
#include "stm32f7xx_hal_spi.h"

extern "C" {

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi) {
  if (hspi == nullptr) {
    return HAL_ERROR;
  }
  SPI_InitTypeDef& init = hspi->Init;
  // The CRC unit handles 8- and 16-bit frames only (RM0385, "CRC calculation").
  if (init.DataSize != SPI_DATASIZE_8BIT && init.DataSize != SPI_DATASIZE_16BIT) {
    init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
  }
  if (init.CRCLength == SPI_CRC_LENGTH_DATASIZE) {
    // The result stays in the caller's Init: 16-bit frames (0xF00 > 0x700) get a 16-bit CRC.
    init.CRCLength = init.DataSize > SPI_DATASIZE_8BIT ? SPI_CRC_LENGTH_16BIT : SPI_CRC_LENGTH_8BIT;
  }

  if (hspi->State == HAL_SPI_STATE_RESET) {
    hspi->Lock = HAL_UNLOCKED;
    HAL_SPI_MspInit(hspi);
  }
  hspi->State = HAL_SPI_STATE_BUSY;
  SPI_TypeDef* spi = hspi->Instance;
  spi->CR1 = spi->CR1 & ~SPI_CR1_SPE;

  // RXNE at a quarter-full FIFO (8 bits) for frames of up to 8 bits, at half (16 bits) above.
  const uint32_t frxth = init.DataSize > SPI_DATASIZE_8BIT ? 0u : SPI_CR2_FRXTH;
  uint32_t cr1 = init.Mode | init.Direction | init.CLKPolarity | init.CLKPhase | (init.NSS & SPI_CR1_SSM) |
                 init.BaudRatePrescaler | init.FirstBit | init.CRCCalculation;
  if (init.CRCLength == SPI_CRC_LENGTH_16BIT) {
    cr1 |= SPI_CR1_CRCL;
  }
  spi->CR1 = cr1;
  // SPI_NSS_HARD_OUTPUT carries SSOE 16 bits up, so the shift brings it back into place;
  // SPI_NSS_SOFT shifts out to 0.
  spi->CR2 = ((init.NSS >> 16) & SPI_CR2_SSOE) | init.TIMode | init.NSSPMode | init.DataSize | frxth;
  if (init.CRCCalculation == SPI_CRCCALCULATION_ENABLE) {
    spi->CRCPR = init.CRCPolynomial;
  }
  // With I2SMOD set the block would run as I2S, so it is cleared before SPE.
  spi->I2SCFGR = spi->I2SCFGR & ~SPI_I2SCFGR_I2SMOD;
  spi->CR1 = spi->CR1 | SPI_CR1_SPE;

  hspi->ErrorCode = HAL_SPI_ERROR_NONE;
  hspi->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi) {
  (void)hspi;
}

}  // extern "C"
