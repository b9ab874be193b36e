#include "stm32f7xx_hal_sai.h"

#include "hal_wait.h"
#include "stm32f7xx_hal.h"
#include "stm32f7xx_hal_rcc_ex.h"

namespace {

// A block stops at the end of the frame under way; even the slowest legal frame ends well within this.
constexpr uint32_t SAI_DISABLE_TIMEOUT_VALUE = 5u;
// Master clock = 256 × frame rate while the divider is in use (xCR1 NODIV = 0).
constexpr uint64_t SAI_MCLK_PER_FRAME = 256u;
constexpr uint32_t SAI_MCKDIV_MAX = SAI_xCR1_MCKDIV >> SAI_xCR1_MCKDIV_POS;

bool belongs_to_sai1(const SAI_Block_TypeDef* block) {
  return block == SAI1_Block_A || block == SAI1_Block_B;
}

// Divider for the frame rate asked for. The kernel clock is divided by 2 × MCKDIV (MCKDIV 0 divides by 1);
// with the divider in use that gives the master clock (256 per frame), without it the bit clock (FrameLength
// per frame). Computed in tenths: rounded down unless the remainder reaches nine tenths.
uint32_t master_clock_divider(uint32_t kernel_hz, const SAI_HandleTypeDef& hsai) {
  const uint64_t clocks_per_frame =
      hsai.Init.NoDivider == SAI_MASTERDIVIDER_ENABLE ? SAI_MCLK_PER_FRAME : uint64_t{hsai.FrameInit.FrameLength};
  const uint64_t tenths = uint64_t{kernel_hz} * 10u / (uint64_t{hsai.Init.AudioFrequency} * 2u * clocks_per_frame);
  uint64_t divider = tenths / 10u;
  if (tenths % 10u > 8u) {
    ++divider;
  }
  return divider > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(divider);
}

uint32_t syncen_bits(uint32_t synchro) {
  switch (synchro) {
    case SAI_SYNCHRONOUS:
      return 1u << SAI_xCR1_SYNCEN_POS;
    case SAI_SYNCHRONOUS_EXT_SAI1:
    case SAI_SYNCHRONOUS_EXT_SAI2:
      return 2u << SAI_xCR1_SYNCEN_POS;
    default:
      return 0u;
  }
}

uint32_t gcr_value(const SAI_InitTypeDef& init) {
  uint32_t gcr = (init.SynchroExt << SAI_GCR_SYNCOUT_POS) & SAI_GCR_SYNCOUT;
  if (init.Synchro == SAI_SYNCHRONOUS_EXT_SAI2) {
    gcr |= 1u << SAI_GCR_SYNCIN_POS;
  }
  return gcr;
}

// CKSTR 0: signals change on the rising edge and are sampled on the falling edge (RM0385, SAI_xCR1).
uint32_t ckstr_bit(const SAI_InitTypeDef& init) {
  const bool transmitter = init.AudioMode == SAI_MODEMASTER_TX || init.AudioMode == SAI_MODESLAVE_TX;
  const bool falling = init.ClockStrobing == SAI_CLOCKSTROBING_FALLINGEDGE;
  return transmitter == falling ? SAI_xCR1_CKSTR : 0u;
}

constexpr uint32_t cr1_configured = SAI_xCR1_MODE | SAI_xCR1_PRTCFG | SAI_xCR1_DS | SAI_xCR1_LSBFIRST | SAI_xCR1_CKSTR |
                                    SAI_xCR1_SYNCEN | SAI_xCR1_MONO | SAI_xCR1_OUTDRIV | SAI_xCR1_NODIV |
                                    SAI_xCR1_MCKDIV;
constexpr uint32_t cr2_configured = SAI_xCR2_FTH | SAI_xCR2_TRIS | SAI_xCR2_COMP | SAI_xCR2_CPL;
constexpr uint32_t frcr_configured =
    SAI_xFRCR_FRL | SAI_xFRCR_FSALL | SAI_xFRCR_FSDEF | SAI_xFRCR_FSPOL | SAI_xFRCR_FSOFF;
constexpr uint32_t slotr_configured = SAI_xSLOTR_FBOFF | SAI_xSLOTR_SLOTSZ | SAI_xSLOTR_NBSLOT | SAI_xSLOTR_SLOTEN;

void program_block(SAI_Block_TypeDef* block, const SAI_HandleTypeDef& hsai) {
  const SAI_InitTypeDef& init = hsai.Init;
  const uint32_t cr1 = (init.AudioMode & SAI_xCR1_MODE) | (init.Protocol & SAI_xCR1_PRTCFG) |
                       (init.DataSize & SAI_xCR1_DS) | (init.FirstBit & SAI_xCR1_LSBFIRST) | ckstr_bit(init) |
                       syncen_bits(init.Synchro) | (init.MonoStereoMode & SAI_xCR1_MONO) |
                       (init.OutputDrive & SAI_xCR1_OUTDRIV) | (init.NoDivider & SAI_xCR1_NODIV) |
                       (init.Mckdiv << SAI_xCR1_MCKDIV_POS);
  block->CR1 = (block->CR1 & ~cr1_configured) | cr1;

  const uint32_t cr2 = (init.FIFOThreshold & SAI_xCR2_FTH) | (init.TriState & SAI_xCR2_TRIS) |
                       (init.CompandingMode & (SAI_xCR2_COMP | SAI_xCR2_CPL));
  block->CR2 = (block->CR2 & ~cr2_configured) | cr2;

  const SAI_FrameInitTypeDef& frame = hsai.FrameInit;
  const uint32_t frcr = ((frame.FrameLength - 1u) & SAI_xFRCR_FRL) |
                        (((frame.ActiveFrameLength - 1u) << SAI_xFRCR_FSALL_POS) & SAI_xFRCR_FSALL) |
                        (frame.FSDefinition & SAI_xFRCR_FSDEF) | (frame.FSPolarity & SAI_xFRCR_FSPOL) |
                        (frame.FSOffset & SAI_xFRCR_FSOFF);
  block->FRCR = (block->FRCR & ~frcr_configured) | frcr;

  const SAI_SlotInitTypeDef& slot = hsai.SlotInit;
  const uint32_t slotr = (slot.FirstBitOffset & SAI_xSLOTR_FBOFF) | (slot.SlotSize & SAI_xSLOTR_SLOTSZ) |
                         (((slot.SlotNumber - 1u) << SAI_xSLOTR_NBSLOT_POS) & SAI_xSLOTR_NBSLOT) |
                         ((slot.SlotActive << SAI_xSLOTR_SLOTEN_POS) & SAI_xSLOTR_SLOTEN);
  block->SLOTR = (block->SLOTR & ~slotr_configured) | slotr;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai) {
  if (hsai == nullptr) {
    return HAL_ERROR;
  }
  if (hsai->State == HAL_SAI_STATE_RESET) {
    hsai->Lock = HAL_UNLOCKED;
    HAL_SAI_MspInit(hsai);
  }
  hsai->State = HAL_SAI_STATE_BUSY;
  SAI_Block_TypeDef* block = hsai->Instance;

  // The configuration registers take writes only while the block is disabled.
  block->CR1 = block->CR1 & ~SAI_xCR1_SAIEN;
  if (HAL_WaitUntil([block] { return (block->CR1 & SAI_xCR1_SAIEN) == 0u; }, SAI_DISABLE_TIMEOUT_VALUE) != HAL_OK) {
    hsai->ErrorCode = HAL_SAI_ERROR_TIMEOUT;
    hsai->State = HAL_SAI_STATE_READY;
    return HAL_TIMEOUT;
  }

  const bool on_sai1 = belongs_to_sai1(block);
  if (hsai->Init.AudioFrequency != SAI_AUDIO_FREQUENCY_MCKDIV) {
    const uint32_t kernel_hz = HAL_RCCEx_GetPeriphCLKFreq(on_sai1 ? RCC_PERIPHCLK_SAI1 : RCC_PERIPHCLK_SAI2);
    hsai->Init.Mckdiv = master_clock_divider(kernel_hz, *hsai);
  }
  if (hsai->Init.Mckdiv > SAI_MCKDIV_MAX) {
    hsai->ErrorCode = HAL_SAI_ERROR_CLOCK;
    hsai->State = HAL_SAI_STATE_READY;
    return HAL_ERROR;
  }

  (on_sai1 ? SAI1 : SAI2)->GCR = gcr_value(hsai->Init);
  program_block(block, *hsai);

  hsai->ErrorCode = HAL_SAI_ERROR_NONE;
  hsai->State = HAL_SAI_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai) {
  (void)hsai;
}

}  // extern "C"
