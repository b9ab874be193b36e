/*
 * Programs the SPDIF receiver's control register from the handle's Init record, after a set-up
 * hook on first use, and leaves the receiver stopped and the handle ready.
 */
#include "stm32f7xx_hal_spdifrx.h"

namespace {

// The CR fields that Init owns; other CR bits keep their values when these are replaced.
constexpr uint32_t configured_bits = SPDIFRX_CR_INSEL | SPDIFRX_CR_NBTR | SPDIFRX_CR_WFA | SPDIFRX_CR_CHSEL |
                                     SPDIFRX_CR_DRFMT | SPDIFRX_CR_RXSTEO | SPDIFRX_CR_PTMSK | SPDIFRX_CR_CUMSK |
                                     SPDIFRX_CR_VMSK | SPDIFRX_CR_PMSK;

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_SPDIFRX_Init(SPDIFRX_HandleTypeDef* hspdif) {
  if (hspdif == nullptr) {
    return HAL_ERROR;
  }
  // A repeated init finds the state past reset, so it skips the hook and only rewrites CR.
  if (hspdif->State == HAL_SPDIFRX_STATE_RESET) {
    hspdif->Lock = HAL_UNLOCKED;
    HAL_SPDIFRX_MspInit(hspdif);
  }
  hspdif->State = HAL_SPDIFRX_STATE_BUSY;
  SPDIFRX_TypeDef* spdif = hspdif->Instance;
  const SPDIFRX_InitTypeDef& init = hspdif->Init;

  // Idle first (SPDIFEN 0): the configuration bits are taken only while the receiver is stopped.
  spdif->CR = spdif->CR & ~SPDIFRX_CR_SPDIFEN;
  const uint32_t cr = init.InputSelection | init.Retries | init.WaitForActivity | init.ChannelSelection |
                      init.DataFormat | init.StereoMode | init.PreambleTypeMask | init.ChannelStatusMask |
                      init.ValidityBitMask | init.ParityErrorMask;
  // Input 1 (0x10000) with 63 retries (0x3000) gives 0x13000; Init bits outside the mask are
  // dropped.
  spdif->CR = (spdif->CR & ~configured_bits) | (cr & configured_bits);

  hspdif->ErrorCode = HAL_SPDIFRX_ERROR_NONE;
  hspdif->State = HAL_SPDIFRX_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_SPDIFRX_MspInit(SPDIFRX_HandleTypeDef* hspdif) {
  (void)hspdif;
}

}  // extern "C"
