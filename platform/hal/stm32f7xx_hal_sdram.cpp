/*
 * Programs one FMC SDRAM bank from the handle's settings and a timing record, the control register
 * first, then the timing register. The two banks are not independent: some fields of both kinds
 * count only in the first bank's registers. Setting up bank 2 therefore rewrites those fields
 * there as well, and the bank set up last decides them for both.
 */
#include "stm32f7xx_hal_sdram.h"

namespace {

// SDCR fields that only SDCR1 holds; for bank 2 they are don't-care in SDCR2.
constexpr uint32_t kSharedControl = FMC_SDCR_SDCLK | FMC_SDCR_RBURST | FMC_SDCR_RPIPE;
// SDTR fields that only SDTR1 holds.
constexpr uint32_t kSharedTiming = (FMC_SDTR_FIELD << FMC_SDTR_TRC_Pos) | (FMC_SDTR_FIELD << FMC_SDTR_TRP_Pos);

// A delay of 1 to 16 cycles as its 4-bit field; masked so that a value out of range cannot spill into the
// neighbouring field.
constexpr uint32_t timing_field(uint32_t cycles, uint32_t position) {
  // 7 cycles become field value 6 and 16 become 15; 0 wraps round and is masked to 15 too, while
  // 17 gives 0.
  return ((cycles - 1u) & FMC_SDTR_FIELD) << position;
}

void write_control(FMC_Bank5_6_TypeDef* fmc, const FMC_SDRAM_InitTypeDef& init) {
  const uint32_t own = init.ColumnBitsNumber | init.RowBitsNumber | init.MemoryDataWidth | init.InternalBankNumber |
                       init.CASLatency | init.WriteProtection;
  const uint32_t shared = init.SDClockPeriod | init.ReadBurst | init.ReadPipeDelay;
  if (init.SDBank == FMC_SDRAM_BANK1) {
    fmc->SDCR[0] = (fmc->SDCR[0] & ~FMC_SDCR_ALL) | ((own | shared) & FMC_SDCR_ALL);
    return;
  }
  // Reached for any bank value other than FMC_SDRAM_BANK1; bank 1's own fields are kept.
  fmc->SDCR[0] = (fmc->SDCR[0] & ~kSharedControl) | (shared & kSharedControl);
  fmc->SDCR[1] = (fmc->SDCR[1] & ~FMC_SDCR_ALL) | (own & (FMC_SDCR_ALL & ~kSharedControl));
}

void write_timing(FMC_Bank5_6_TypeDef* fmc, const FMC_SDRAM_TimingTypeDef& timing, uint32_t bank) {
  const uint32_t own = timing_field(timing.LoadToActiveDelay, FMC_SDTR_TMRD_Pos) |
                       timing_field(timing.ExitSelfRefreshDelay, FMC_SDTR_TXSR_Pos) |
                       timing_field(timing.SelfRefreshTime, FMC_SDTR_TRAS_Pos) |
                       timing_field(timing.WriteRecoveryTime, FMC_SDTR_TWR_Pos) |
                       timing_field(timing.RCDDelay, FMC_SDTR_TRCD_Pos);
  const uint32_t shared =
      timing_field(timing.RowCycleDelay, FMC_SDTR_TRC_Pos) | timing_field(timing.RPDelay, FMC_SDTR_TRP_Pos);
  if (bank == FMC_SDRAM_BANK1) {
    fmc->SDTR[0] = (fmc->SDTR[0] & ~FMC_SDTR_ALL) | own | shared;
    return;
  }
  fmc->SDTR[0] = (fmc->SDTR[0] & ~kSharedTiming) | shared;
  // The shared fields are left out of the cleared mask, so SDTR2 keeps whatever it held in them.
  fmc->SDTR[1] = (fmc->SDTR[1] & ~(FMC_SDTR_ALL & ~kSharedTiming)) | own;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_SDRAM_Init(SDRAM_HandleTypeDef* hsdram, FMC_SDRAM_TimingTypeDef* Timing) {
  if (hsdram == nullptr || Timing == nullptr) {
    return HAL_ERROR;
  }
  // The MSP call-back runs only from the reset state; a later call on a ready handle reprograms
  // the registers without it.
  if (hsdram->State == HAL_SDRAM_STATE_RESET) {
    hsdram->Lock = HAL_UNLOCKED;
    HAL_SDRAM_MspInit(hsdram);
  }
  hsdram->State = HAL_SDRAM_STATE_BUSY;
  write_control(hsdram->Instance, hsdram->Init);
  write_timing(hsdram->Instance, *Timing, hsdram->Init.SDBank);
  hsdram->State = HAL_SDRAM_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_SDRAM_MspInit(SDRAM_HandleTypeDef* hsdram) {
  (void)hsdram;
}

}  // extern "C"
