/*
 * Writes the camera interface's configuration from the handle's Init and leaves the interface off.
 * A handle in its reset state first goes through HAL_DCMI_MspInit; a later call on a ready handle
 * skips that and only reprograms the registers.
 */
#include "stm32f7xx_hal_dcmi.h"

namespace {

// The CR bits that Init controls. ENABLE is not among them, so a stray bit in an Init field cannot
// switch the interface on, and CR bits outside the list keep their values.
constexpr uint32_t configured_bits = DCMI_CR_ESS | DCMI_CR_PCKPOL | DCMI_CR_HSPOL | DCMI_CR_VSPOL | DCMI_CR_FCRC |
                                     DCMI_CR_EDM | DCMI_CR_JPEG | DCMI_CR_BSM | DCMI_CR_OEBS | DCMI_CR_LSM |
                                     DCMI_CR_OELS;

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_DCMI_Init(DCMI_HandleTypeDef* hdcmi) {
  if (hdcmi == nullptr) {
    return HAL_ERROR;
  }
  if (hdcmi->State == HAL_DCMI_STATE_RESET) {
    hdcmi->Lock = HAL_UNLOCKED;
    HAL_DCMI_MspInit(hdcmi);
  }
  hdcmi->State = HAL_DCMI_STATE_BUSY;
  DCMI_TypeDef* dcmi = hdcmi->Instance;
  const DCMI_InitTypeDef& init = hdcmi->Init;

  // The configuration bits may only change while the interface is disabled.
  dcmi->CR = dcmi->CR & ~DCMI_CR_ENABLE;
  const uint32_t cr = init.SynchroMode | init.PCKPolarity | init.VSPolarity | init.HSPolarity | init.CaptureRate |
                      init.ExtendedDataMode | init.JPEGMode | init.ByteSelectMode | init.ByteSelectStart |
                      init.LineSelectMode | init.LineSelectStart;
  dcmi->CR = (dcmi->CR & ~configured_bits) | (cr & configured_bits);
  // With hardware synchronisation the codes are not read and ESCR keeps its old contents.
  if (init.SynchroMode == DCMI_SYNCHRO_EMBEDDED) {
    dcmi->ESCR = (uint32_t{init.SyncroCode.FrameStartCode} << DCMI_ESCR_FSC_POS) |
                 (uint32_t{init.SyncroCode.LineStartCode} << DCMI_ESCR_LSC_POS) |
                 (uint32_t{init.SyncroCode.LineEndCode} << DCMI_ESCR_LEC_POS) |
                 (uint32_t{init.SyncroCode.FrameEndCode} << DCMI_ESCR_FEC_POS);
  }

  hdcmi->ErrorCode = HAL_DCMI_ERROR_NONE;
  hdcmi->State = HAL_DCMI_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_DCMI_MspInit(DCMI_HandleTypeDef* hdcmi) {
  (void)hdcmi;
}

}  // extern "C"
