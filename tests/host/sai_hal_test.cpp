// Our HAL's SAI initialisation on plain memory at the register addresses: the master-clock divider it derives
// from the requested frame rate and the SAI kernel clock the RCC registers select, stored back in the handle.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "hal_host.hpp"
#include "rcc.h"
#include "sai.h"
#include "stm32f7xx_hal_sai.h"

namespace sai_hal {
namespace {

constexpr uintptr_t kRegisterWindow = APB1PERIPH_BASE;
constexpr size_t kRegisterWindowSize = (RCC_BASE + 0x400u) - APB1PERIPH_BASE;

struct DividerCase {
  const char* name;
  uint32_t sai2sel;  // 0: PLLSAI Q (192 MHz here), 1: PLLI2S Q (48 MHz here)
  uint32_t audio_frequency;
  uint32_t no_divider;
  uint32_t frame_length;
  uint32_t preset_mckdiv;
  HAL_StatusTypeDef status;
  uint32_t mckdiv;
};

class SaiDivider : public ::testing::TestWithParam<DividerCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindow::map(kRegisterWindow, kRegisterWindowSize))
        << "the register window is taken on this host";
  }
  static void TearDownTestSuite() { RegisterWindow::unmap(); }
  void SetUp() override {
    std::memset(reinterpret_cast<void*>(kRegisterWindow), 0, kRegisterWindowSize);
    // HSE / 25 = 1 MHz into both auxiliary PLLs; PLLSAI x384 / Q2 = 192 MHz; PLLI2S x192 / Q2 / DIVQ 2 = 48 MHz.
    RCC->PLLCFGR = RCC_PLLCFGR_PLLSRC | 25u;
    RCC->PLLSAICFGR = (384u << RCC_PLLxCFGR_N_POS) | (2u << RCC_PLLxCFGR_Q_POS);
    RCC->PLLI2SCFGR = (192u << RCC_PLLxCFGR_N_POS) | (2u << RCC_PLLxCFGR_Q_POS);
    RCC->DCKCFGR1 = (1u << RCC_DCKCFGR1_PLLI2SDIVQ_POS) | (GetParam().sai2sel << 22);
  }
};

TEST_P(SaiDivider, IsDerivedFromTheKernelClockAndStoredInTheHandle) {
  const DividerCase& c = GetParam();
  SAI_HandleTypeDef hsai{};
  hsai.State = HAL_SAI_STATE_READY;  // no MSP call-back here
  hsai.Instance = SAI2_Block_A;
  hsai.Init.AudioMode = SAI_MODEMASTER_TX;
  hsai.Init.NoDivider = c.no_divider;
  hsai.Init.AudioFrequency = c.audio_frequency;
  hsai.Init.Mckdiv = c.preset_mckdiv;
  hsai.Init.DataSize = SAI_DATASIZE_24;
  hsai.FrameInit.FrameLength = c.frame_length;
  hsai.FrameInit.ActiveFrameLength = 1;
  hsai.SlotInit.SlotNumber = 1;
  ASSERT_EQ(HAL_SAI_Init(&hsai), c.status);
  if (c.status != HAL_OK) {
    EXPECT_EQ(hsai.ErrorCode, HAL_SAI_ERROR_CLOCK);
    EXPECT_EQ(SAI2_Block_A->CR1, 0u) << "nothing programmed";
    return;
  }
  EXPECT_EQ(hsai.Init.Mckdiv, c.mckdiv);
  EXPECT_EQ((SAI2_Block_A->CR1 & SAI_xCR1_MCKDIV) >> SAI_xCR1_MCKDIV_POS, c.mckdiv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaiDivider,
    ::testing::Values(
        // 192 MHz / (512 x fs) in tenths, rounded down unless the remainder reaches nine tenths.
        DividerCase{"fs_192k_1_95_gives_2", 0, 192000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_OK, 2},
        DividerCase{"fs_96k_3_90_gives_4", 0, 96000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_OK, 4},
        DividerCase{"fs_48k_7_81_gives_7", 0, 48000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_OK, 7},
        DividerCase{"fs_32k_11_71_gives_11", 0, 32000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_OK, 11},
        // Without the divider the bit clock is FrameLength x fs: 192 MHz / (2 x 64 x 192 kHz) = 7.8.
        DividerCase{"no_divider_counts_the_frame_length", 0, 192000, SAI_MASTERDIVIDER_DISABLE, 64, 0, HAL_OK, 7},
        // PLLI2S Q after its SAI divider: 48 MHz / (512 x 48 kHz) = 1.95.
        DividerCase{"kernel_clock_from_plli2s", 1, 48000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_OK, 2},
        DividerCase{"frequency_0_keeps_the_handles_divider", 0, 0, SAI_MASTERDIVIDER_ENABLE, 8, 5, HAL_OK, 5},
        // 192 MHz / (512 x 16 kHz) = 23.4 does not fit the 4-bit MCKDIV field.
        DividerCase{"divider_above_15_is_refused", 0, 16000, SAI_MASTERDIVIDER_ENABLE, 8, 0, HAL_ERROR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sai_hal
