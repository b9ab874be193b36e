/*
 * Programs the DMA2D registers from the settings in a handle and turns the peripheral's interrupts
 * into handle state and call-backs. Init writes the output side and ConfigLayer one input layer;
 * both mark the handle busy while they write and ready at the end. The interrupt handler then
 * moves State, Lock and ErrorCode on and reports through function pointers in the handle or
 * through weak functions.
 */
#include "stm32f7xx_hal_dma2d.h"

extern "C" {

HAL_StatusTypeDef HAL_DMA2D_Init(DMA2D_HandleTypeDef* hdma2d) {
  if (hdma2d == nullptr) {
    return HAL_ERROR;
  }
  // A repeated init skips this block, so it neither runs the MSP call-back again nor releases a
  // lock that is held.
  if (hdma2d->State == HAL_DMA2D_STATE_RESET) {
    hdma2d->Lock = HAL_UNLOCKED;
    HAL_DMA2D_MspInit(hdma2d);
  }
  hdma2d->State = HAL_DMA2D_STATE_BUSY;

  DMA2D_TypeDef* const dma2d = hdma2d->Instance;
  // Only the MODE field is replaced; the other CR bits, the interrupt enables among them, keep
  // their values.
  dma2d->CR = (dma2d->CR & ~DMA2D_CR_MODE) | (hdma2d->Init.Mode & DMA2D_CR_MODE);
  dma2d->OPFCCR = (dma2d->OPFCCR & ~DMA2D_OPFCCR_CM) | (hdma2d->Init.ColorMode & DMA2D_OPFCCR_CM);
  dma2d->OOR = (dma2d->OOR & ~DMA2D_OOR_LO) | (hdma2d->Init.OutputOffset & DMA2D_OOR_LO);

  hdma2d->ErrorCode = HAL_DMA2D_ERROR_NONE;
  hdma2d->State = HAL_DMA2D_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DMA2D_ConfigLayer(DMA2D_HandleTypeDef* hdma2d, uint32_t LayerIdx) {
  if (hdma2d == nullptr || LayerIdx >= MAX_DMA2D_LAYER) {
    return HAL_ERROR;
  }
  // A locked handle is turned away before State or a register changes.
  if (hdma2d->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hdma2d->Lock = HAL_LOCKED;
  hdma2d->State = HAL_DMA2D_STATE_BUSY;

  const DMA2D_LayerCfgTypeDef& cfg = hdma2d->LayerCfg[LayerIdx];
  const bool alpha_only = cfg.InputColorMode == DMA2D_INPUT_A4 || cfg.InputColorMode == DMA2D_INPUT_A8;
  // An A4 or A8 layer takes its alpha from the top byte of InputAlpha and its colour from the rest; any other
  // format takes InputAlpha as the alpha value itself.
  const uint32_t alpha =
      alpha_only ? (cfg.InputAlpha & DMA2D_xGPFCCR_ALPHA) : (cfg.InputAlpha << DMA2D_xGPFCCR_ALPHA_Pos);
  // For example, A8 (9) with DMA2D_REPLACE_ALPHA and InputAlpha 0x80FF0000 gives 0x80010009 here,
  // and 0xFF0000 goes to the colour register below.
  const uint32_t value = (cfg.InputColorMode & DMA2D_xGPFCCR_CM) |
                         ((cfg.AlphaMode << DMA2D_xGPFCCR_AM_Pos) & DMA2D_xGPFCCR_AM) | (alpha & DMA2D_xGPFCCR_ALPHA);
  constexpr uint32_t mask = DMA2D_xGPFCCR_CM | DMA2D_xGPFCCR_AM | DMA2D_xGPFCCR_ALPHA;

  DMA2D_TypeDef* const dma2d = hdma2d->Instance;
  // The index check above leaves only 0 and 1, so whatever is not background is foreground.
  volatile uint32_t& pfccr = LayerIdx == DMA2D_BACKGROUND_LAYER ? dma2d->BGPFCCR : dma2d->FGPFCCR;
  volatile uint32_t& offset = LayerIdx == DMA2D_BACKGROUND_LAYER ? dma2d->BGOR : dma2d->FGOR;
  volatile uint32_t& colour = LayerIdx == DMA2D_BACKGROUND_LAYER ? dma2d->BGCOLR : dma2d->FGCOLR;
  pfccr = (pfccr & ~mask) | value;
  offset = cfg.InputOffset & DMA2D_OOR_LO;
  if (alpha_only) {
    colour = cfg.InputAlpha & DMA2D_xGCOLR_RGB;
  }

  hdma2d->State = HAL_DMA2D_STATE_READY;
  hdma2d->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

void HAL_DMA2D_IRQHandler(DMA2D_HandleTypeDef* hdma2d) {
  DMA2D_TypeDef* const dma2d = hdma2d->Instance;
  // Flags and enables are sampled once: a source that a call-back enables again waits for the next
  // interrupt.
  const uint32_t flags = dma2d->ISR;
  const uint32_t sources = dma2d->CR;

  // IFCR: a written 1 clears its flag, a 0 does nothing, so each flag is cleared on its own.
  struct Error {
    uint32_t flag;
    uint32_t source;
    uint32_t code;
  };
  constexpr Error errors[] = {
      {DMA2D_ISR_TEIF, DMA2D_CR_TEIE, HAL_DMA2D_ERROR_TE},
      {DMA2D_ISR_CEIF, DMA2D_CR_CEIE, HAL_DMA2D_ERROR_CE},
      {DMA2D_ISR_CAEIF, DMA2D_CR_CAEIE, HAL_DMA2D_ERROR_CAE},
  };
  for (const Error& error : errors) {
    if ((flags & error.flag) != 0 && (sources & error.source) != 0) {
      dma2d->CR = dma2d->CR & ~error.source;
      // Cleared before the call-back, so that an error raised while it runs stays flagged.
      dma2d->IFCR = error.flag;
      // Codes accumulate: a transfer and a configuration error together end as 0x03, with one
      // call-back for each.
      hdma2d->ErrorCode |= error.code;
      hdma2d->State = HAL_DMA2D_STATE_ERROR;
      hdma2d->Lock = HAL_UNLOCKED;
      if (hdma2d->XferErrorCallback != nullptr) {
        hdma2d->XferErrorCallback(hdma2d);
      }
    }
  }
  // State and Lock stay as they are, since a watermark does not end the transfer.
  if ((flags & DMA2D_ISR_TWIF) != 0 && (sources & DMA2D_CR_TWIE) != 0) {
    dma2d->CR = dma2d->CR & ~DMA2D_CR_TWIE;
    dma2d->IFCR = DMA2D_ISR_TWIF;
    HAL_DMA2D_LineEventCallback(hdma2d);
  }
  if ((flags & DMA2D_ISR_TCIF) != 0 && (sources & DMA2D_CR_TCIE) != 0) {
    dma2d->CR = dma2d->CR & ~DMA2D_CR_TCIE;
    dma2d->IFCR = DMA2D_ISR_TCIF;
    hdma2d->State = HAL_DMA2D_STATE_READY;
    hdma2d->Lock = HAL_UNLOCKED;
    if (hdma2d->XferCpltCallback != nullptr) {
      hdma2d->XferCpltCallback(hdma2d);
    }
  }
  if ((flags & DMA2D_ISR_CTCIF) != 0 && (sources & DMA2D_CR_CTCIE) != 0) {
    dma2d->CR = dma2d->CR & ~DMA2D_CR_CTCIE;
    dma2d->IFCR = DMA2D_ISR_CTCIF;
    hdma2d->State = HAL_DMA2D_STATE_READY;
    hdma2d->Lock = HAL_UNLOCKED;
    HAL_DMA2D_CLUTLoadingCpltCallback(hdma2d);
  }
}

// A non-weak definition elsewhere in the program replaces this one at link time, for all handles
// alike.
__attribute__((weak)) void HAL_DMA2D_MspInit(DMA2D_HandleTypeDef* hdma2d) {
  (void)hdma2d;
}

__attribute__((weak)) void HAL_DMA2D_LineEventCallback(DMA2D_HandleTypeDef* hdma2d) {
  (void)hdma2d;
}

__attribute__((weak)) void HAL_DMA2D_CLUTLoadingCpltCallback(DMA2D_HandleTypeDef* hdma2d) {
  (void)hdma2d;
}

}  // extern "C"
