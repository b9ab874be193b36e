/*
 * Programs the LCD-TFT controller from settings held in a handle and turns its interrupts into
 * call-backs. HAL_LTDC_Init has to come first, because layer placement reads the back porch back
 * out of BPCR. Layer settings then pass through set_layer into one layer's register block, and a
 * reload request makes them take effect. State and Lock in the handle are shared with the
 * interrupt handler, which sets State and unlocks the handle before each call-back.
 */
#include "stm32f7xx_hal_ltdc.h"

namespace {

// The top byte stays zero, so a caller can OR an alpha into it: red 0x12, green 0x34, blue 0x56
// give 0x123456.
uint32_t colour(const LTDC_ColorTypeDef& c) {
  return (static_cast<uint32_t>(c.Red) << 16) | (static_cast<uint32_t>(c.Green) << 8) | c.Blue;
}

// A count wider than its field silently loses its high bits.
uint32_t counts(uint32_t horizontal, uint32_t vertical) {
  return ((horizontal & LTDC_H_FIELD) << LTDC_H_Pos) | (vertical & LTDC_V_FIELD);
}

// L8 and AL44 reach the default, as does any unknown code.
uint32_t bytes_per_pixel(uint32_t format) {
  switch (format) {
    case LTDC_PIXEL_FORMAT_ARGB8888:
      return 4;
    case LTDC_PIXEL_FORMAT_RGB888:
      return 3;
    case LTDC_PIXEL_FORMAT_RGB565:
    case LTDC_PIXEL_FORMAT_ARGB1555:
    case LTDC_PIXEL_FORMAT_ARGB4444:
    case LTDC_PIXEL_FORMAT_AL88:
      return 2;
    default:
      return 1;
  }
}

// Index 0 is layer 1. The index is not checked here; HAL_LTDC_ConfigLayer has already rejected
// anything from MAX_LAYER up.
LTDC_Layer_TypeDef* layer_registers(const LTDC_TypeDef* ltdc, uint32_t index) {
  return reinterpret_cast<LTDC_Layer_TypeDef*>(reinterpret_cast<uintptr_t>(ltdc) + (LTDC_Layer1_BASE - LTDC_BASE) +
                                               index * (LTDC_Layer2_BASE - LTDC_Layer1_BASE));
}

void set_layer(LTDC_TypeDef* ltdc, const LTDC_LayerCfgTypeDef& cfg, uint32_t index) {
  LTDC_Layer_TypeDef* const layer = layer_registers(ltdc, index);
  // The window is given relative to the active area; the registers count from the start of the sync pulse, so
  // the active area begins one past the accumulated back porch.
  const uint32_t hbp = (ltdc->BPCR & LTDC_BPCR_AHBP) >> LTDC_H_Pos;
  const uint32_t vbp = ltdc->BPCR & LTDC_BPCR_AVBP;
  // Both register positions are inclusive, while WindowX1 is exclusive, so only the start gets the
  // extra one. With hbp 40, a window from 0 to 480 spans 41 to 520, which is 480 columns.
  layer->WHPCR = ((cfg.WindowX0 + hbp + 1u) & LTDC_H_FIELD) | (((cfg.WindowX1 + hbp) & LTDC_H_FIELD) << 16);
  layer->WVPCR = ((cfg.WindowY0 + vbp + 1u) & LTDC_V_FIELD) | (((cfg.WindowY1 + vbp) & LTDC_V_FIELD) << 16);
  layer->PFCR = cfg.PixelFormat & 0x7u;
  layer->DCCR = colour(cfg.Backcolor) | ((cfg.Alpha0 & 0xFFu) << 24);
  layer->CACR = cfg.Alpha & 0xFFu;
  // The factors are ORed in unshifted, so they must already sit at their BFCR bit positions.
  layer->BFCR = cfg.BlendingFactor1 | cfg.BlendingFactor2;
  layer->CFBAR = cfg.FBStartAdress;
  // Pitch in bytes from one line's start to the next; line length in bytes plus 3, as the controller wants it.
  const uint32_t bpp = bytes_per_pixel(cfg.PixelFormat);
  // The pitch follows the image and the length follows the window, so a window can show part of a
  // wider image. At 2 bytes per pixel, an 800-pixel image with a 480-pixel window gives 1600 and
  // 963.
  layer->CFBLR = ((cfg.ImageWidth * bpp) << LTDC_LxCFBLR_CFBP_Pos) | ((cfg.WindowX1 - cfg.WindowX0) * bpp + 3u);
  layer->CFBLNR = cfg.ImageHeight & LTDC_V_FIELD;
  layer->CR = layer->CR | LTDC_LxCR_LEN;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_LTDC_Init(LTDC_HandleTypeDef* hltdc) {
  if (hltdc == nullptr) {
    return HAL_ERROR;
  }
  // A zero-filled handle counts as reset. Later calls skip the hook and leave the lock as it is.
  if (hltdc->State == HAL_LTDC_STATE_RESET) {
    hltdc->Lock = HAL_UNLOCKED;
    HAL_LTDC_MspInit(hltdc);
  }
  hltdc->State = HAL_LTDC_STATE_BUSY;

  LTDC_TypeDef* const ltdc = hltdc->Instance;
  const LTDC_InitTypeDef& init = hltdc->Init;
  constexpr uint32_t polarities = LTDC_GCR_HSPOL | LTDC_GCR_VSPOL | LTDC_GCR_DEPOL | LTDC_GCR_PCPOL;
  ltdc->GCR = (ltdc->GCR & ~polarities) |
              ((init.HSPolarity | init.VSPolarity | init.DEPolarity | init.PCPolarity) & polarities);
  ltdc->SSCR = counts(init.HorizontalSync, init.VerticalSync);
  ltdc->BPCR = counts(init.AccumulatedHBP, init.AccumulatedVBP);
  ltdc->AWCR = counts(init.AccumulatedActiveW, init.AccumulatedActiveH);
  ltdc->TWCR = counts(init.TotalWidth, init.TotalHeigh);
  ltdc->BCCR = colour(init.Backcolor);
  // Only the two error sources are enabled here; the line and reload branches of the handler stay
  // idle until LIE or RRIE is set elsewhere.
  ltdc->IER = ltdc->IER | LTDC_IER_TERRIE | LTDC_IER_FUIE;
  ltdc->GCR = ltdc->GCR | LTDC_GCR_LTDCEN;

  hltdc->ErrorCode = HAL_LTDC_ERROR_NONE;
  hltdc->State = HAL_LTDC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_LTDC_ConfigLayer(LTDC_HandleTypeDef* hltdc, LTDC_LayerCfgTypeDef* pLayerCfg, uint32_t LayerIdx) {
  if (hltdc == nullptr || pLayerCfg == nullptr || LayerIdx >= MAX_LAYER) {
    return HAL_ERROR;
  }
  if (hltdc->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  hltdc->Lock = HAL_LOCKED;
  hltdc->State = HAL_LTDC_STATE_BUSY;

  hltdc->LayerCfg[LayerIdx] = *pLayerCfg;
  set_layer(hltdc->Instance, *pLayerCfg, LayerIdx);
  // SRCR is written whole: its bits are set-only strobes that the controller clears once the reload is done.
  hltdc->Instance->SRCR = LTDC_SRCR_IMR;

  hltdc->State = HAL_LTDC_STATE_READY;
  hltdc->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

void HAL_LTDC_IRQHandler(LTDC_HandleTypeDef* hltdc) {
  LTDC_TypeDef* const ltdc = hltdc->Instance;
  // Flags and sources are sampled once, so an event raised during a call-back waits for the next
  // interrupt.
  const uint32_t flags = ltdc->ISR;
  const uint32_t sources = ltdc->IER;

  // ICR is write-only: a written 1 clears its flag, a 0 does nothing, so each flag is cleared on its own.
  constexpr uint32_t errors[][2] = {{LTDC_ISR_TERRIF, HAL_LTDC_ERROR_TE}, {LTDC_ISR_FUIF, HAL_LTDC_ERROR_FU}};
  for (const auto& [flag, error] : errors) {
    // One mask serves ISR, IER and ICR, since an error has the same bit position in all three.
    if ((flags & flag) != 0 && (sources & flag) != 0) {
      ltdc->IER = ltdc->IER & ~flag;
      ltdc->ICR = flag;
      hltdc->ErrorCode |= error;
      hltdc->State = HAL_LTDC_STATE_ERROR;
      hltdc->Lock = HAL_UNLOCKED;
      HAL_LTDC_ErrorCallback(hltdc);
    }
  }
  // If an error was served in the same pass, State ends as ready, but ErrorCode still holds the
  // error bit. Disabling the source before the call-back lets the call-back arm it again.
  if ((flags & LTDC_ISR_LIF) != 0 && (sources & LTDC_IER_LIE) != 0) {
    ltdc->IER = ltdc->IER & ~LTDC_IER_LIE;
    ltdc->ICR = LTDC_ISR_LIF;
    hltdc->State = HAL_LTDC_STATE_READY;
    hltdc->Lock = HAL_UNLOCKED;
    HAL_LTDC_LineEventCallback(hltdc);
  }
  if ((flags & LTDC_ISR_RRIF) != 0 && (sources & LTDC_IER_RRIE) != 0) {
    ltdc->IER = ltdc->IER & ~LTDC_IER_RRIE;
    ltdc->ICR = LTDC_ISR_RRIF;
    hltdc->State = HAL_LTDC_STATE_READY;
    hltdc->Lock = HAL_UNLOCKED;
    HAL_LTDC_ReloadEventCallback(hltdc);
  }
}

__attribute__((weak)) void HAL_LTDC_MspInit(LTDC_HandleTypeDef* hltdc) {
  (void)hltdc;
}

__attribute__((weak)) void HAL_LTDC_ErrorCallback(LTDC_HandleTypeDef* hltdc) {
  (void)hltdc;
}

__attribute__((weak)) void HAL_LTDC_LineEventCallback(LTDC_HandleTypeDef* hltdc) {
  (void)hltdc;
}

__attribute__((weak)) void HAL_LTDC_ReloadEventCallback(LTDC_HandleTypeDef* hltdc) {
  (void)hltdc;
}

}  // extern "C"
