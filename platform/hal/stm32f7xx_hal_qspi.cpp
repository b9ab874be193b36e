/*
 * Initialises the Quad-SPI controller from the settings in its handle. The MSP hook runs first on
 * a fresh handle, then the lock is held while the fields are written around a wait for the
 * controller to go idle; success and time-out both release it.
 */
#include "stm32f7xx_hal_qspi.h"

#include "hal_wait.h"

extern "C" {

HAL_StatusTypeDef HAL_QSPI_Init(QSPI_HandleTypeDef* hqspi) {
  if (hqspi == nullptr) {
    return HAL_ERROR;
  }
  if (hqspi->State == HAL_QSPI_STATE_RESET) {
    hqspi->Lock = HAL_UNLOCKED;
    HAL_QSPI_MspInit(hqspi);
    // Set after the hook, so a value the hook stores is overwritten; later calls keep whatever the
    // handle holds.
    hqspi->Timeout = HAL_QSPI_TIMEOUT_DEFAULT_VALUE;
  }
  if (hqspi->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hqspi->Lock = HAL_LOCKED;

  QUADSPI_TypeDef* const qspi = hqspi->Instance;
  // The field holds the threshold minus one: 4 bytes are stored as 3.
  qspi->CR = (qspi->CR & ~QUADSPI_CR_FTHRES) |
             (((hqspi->Init.FifoThreshold - 1u) << QUADSPI_CR_FTHRES_Pos) & QUADSPI_CR_FTHRES);

  // CR and DCR may change only while no command is under way.
  if (HAL_WaitUntil([qspi] { return (qspi->SR & QUADSPI_SR_BUSY) == 0; }, hqspi->Timeout) != HAL_OK) {
    hqspi->State = HAL_QSPI_STATE_ERROR;
    hqspi->ErrorCode |= HAL_QSPI_ERROR_TIMEOUT;
    hqspi->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }

  constexpr uint32_t cr_fields = QUADSPI_CR_PRESCALER | QUADSPI_CR_SSHIFT | QUADSPI_CR_FSEL | QUADSPI_CR_DFM;
  qspi->CR = (qspi->CR & ~cr_fields) | (((hqspi->Init.ClockPrescaler << QUADSPI_CR_PRESCALER_Pos) |
                                         hqspi->Init.SampleShifting | hqspi->Init.FlashID | hqspi->Init.DualFlash) &
                                        cr_fields);
  constexpr uint32_t dcr_fields = QUADSPI_DCR_FSIZE | QUADSPI_DCR_CSHT | QUADSPI_DCR_CKMODE;
  // A FlashSize of 23 describes a flash of 2^24 bytes, or 16 MiB.
  qspi->DCR =
      (qspi->DCR & ~dcr_fields) |
      (((hqspi->Init.FlashSize << QUADSPI_DCR_FSIZE_Pos) | hqspi->Init.ChipSelectHighTime | hqspi->Init.ClockMode) &
       dcr_fields);
  qspi->CR = qspi->CR | QUADSPI_CR_EN;

  hqspi->ErrorCode = HAL_QSPI_ERROR_NONE;
  hqspi->State = HAL_QSPI_STATE_READY;
  hqspi->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

__attribute__((weak)) void HAL_QSPI_MspInit(QSPI_HandleTypeDef* hqspi) {
  (void)hqspi;
}

}  // extern "C"
