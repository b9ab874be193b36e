// The clock tree of the STM32F746 (RM0385, "Clock tree" figure and the RCC register descriptions) as a pure
// function of the RCC registers, so the RCC model and its tests share one computation.
//
// Decided: an output whose PLL is not locked, or whose oscillator is not ready, counts as 0 Hz; a divider field
// holding a value the manual calls wrong (PLLQ 0 or 1, PLLM 0 or 1, R 0 or 1) also gives 0 Hz rather than a
// guess. The SAI and I2S external clock pin is not wired on this board model and counts as 0 Hz.

#include "periph/clock/clock_tree.hpp"

#include <array>

namespace vboard {
namespace {

constexpr uint32_t cr_hsirdy = 1U << 1;
constexpr uint32_t cr_hserdy = 1U << 17;
constexpr uint32_t cr_pllrdy = 1U << 25;
constexpr uint32_t cr_plli2srdy = 1U << 27;
constexpr uint32_t cr_pllsairdy = 1U << 29;
constexpr uint32_t bdcr_lserdy = 1U << 1;
constexpr uint32_t csr_lsirdy = 1U << 1;

constexpr std::array<unsigned, 16> ahb_shift{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr std::array<unsigned, 8> apb_shift{0, 0, 0, 0, 1, 2, 3, 4};

uint32_t field(uint32_t value, unsigned position, unsigned width) {
  return (value >> position) & ((1U << width) - 1U);
}

uint64_t divide(uint64_t hz, uint64_t divider) {
  return divider == 0 ? 0 : hz / divider;
}

struct PllOutputs {
  uint64_t p = 0;
  uint64_t q = 0;
  uint64_t r = 0;
};

// The VCO runs at input x N; P divides by 2, 4, 6 or 8 (a 2-bit code), Q and R by their value (2 or more).
PllOutputs pll_outputs(uint64_t vco_input_hz, uint32_t cfgr) {
  const uint64_t vco = vco_input_hz * field(cfgr, 6, 9);
  const uint32_t q = field(cfgr, 24, 4);
  const uint32_t r = field(cfgr, 28, 3);
  return {divide(vco, (field(cfgr, 16, 2) + 1U) * 2U), q < 2 ? 0 : vco / q, r < 2 ? 0 : vco / r};
}

uint64_t timer_clock(uint64_t hclk, uint64_t pclk, uint32_t ppre, bool timpre) {
  const unsigned shift = apb_shift[ppre];
  if (!timpre) {
    return shift == 0 ? pclk : 2 * pclk;
  }
  return shift <= 2 ? hclk : 4 * pclk;
}

}  // namespace

ClockTree compute_clock_tree(const RccClockRegisters& registers) {
  using namespace board_oscillator;
  const auto& r = registers;
  const uint64_t hsi = (r.cr & cr_hsirdy) != 0 ? hsi_hz : 0;
  const uint64_t hse = (r.cr & cr_hserdy) != 0 ? hse_hz : 0;
  const uint64_t lse = (r.bdcr & bdcr_lserdy) != 0 ? lse_hz : 0;
  const uint64_t lsi = (r.csr & csr_lsirdy) != 0 ? lsi_hz : 0;

  ClockTree tree;
  tree.hsi_hz = hsi;
  tree.hse_hz = hse;
  tree.lsi_hz = lsi;
  tree.lse_hz = lse;
  const uint32_t pllm = field(r.pllcfgr, 0, 6);
  const uint64_t pll_input = pllm < 2 ? 0 : ((r.pllcfgr & (1U << 22)) != 0 ? hse : hsi) / pllm;
  tree.pll_input_hz = pll_input;
  if ((r.cr & cr_pllrdy) != 0) {
    tree.pll_vco_hz = pll_input * field(r.pllcfgr, 6, 9);
    const PllOutputs main = pll_outputs(pll_input, r.pllcfgr);
    tree.pll_p_hz = main.p;
    tree.pll_q_hz = main.q;
  }
  if ((r.cr & cr_plli2srdy) != 0) {
    tree.plli2s_vco_hz = pll_input * field(r.plli2scfgr, 6, 9);
    const PllOutputs i2s = pll_outputs(pll_input, r.plli2scfgr);
    tree.plli2s_p_hz = i2s.p;
    tree.plli2s_q_hz = i2s.q;
    tree.plli2s_r_hz = i2s.r;
  }
  if ((r.cr & cr_pllsairdy) != 0) {
    tree.pllsai_vco_hz = pll_input * field(r.pllsaicfgr, 6, 9);
    const PllOutputs sai = pll_outputs(pll_input, r.pllsaicfgr);
    tree.pllsai_p_hz = sai.p;
    tree.pllsai_q_hz = sai.q;
    tree.pllsai_r_hz = sai.r;
  }

  switch (field(r.cfgr, 2, 2)) {
    case 1:
      tree.sysclk_source = "HSE";
      tree.sysclk_hz = hse;
      break;
    case 2:
      tree.sysclk_source = "PLL";
      tree.sysclk_hz = tree.pll_p_hz;
      break;
    default:
      tree.sysclk_source = "HSI";
      tree.sysclk_hz = hsi;
      break;
  }
  const uint32_t ppre1 = field(r.cfgr, 10, 3);
  const uint32_t ppre2 = field(r.cfgr, 13, 3);
  const bool timpre = (r.dckcfgr1 & (1U << 24)) != 0;
  tree.hclk_hz = tree.sysclk_hz >> ahb_shift[field(r.cfgr, 4, 4)];
  tree.pclk1_hz = tree.hclk_hz >> apb_shift[ppre1];
  tree.pclk2_hz = tree.hclk_hz >> apb_shift[ppre2];
  tree.apb1_timer_hz = timer_clock(tree.hclk_hz, tree.pclk1_hz, ppre1, timpre);
  tree.apb2_timer_hz = timer_clock(tree.hclk_hz, tree.pclk2_hz, ppre2, timpre);

  auto& kernel = tree.kernel_hz;
  const uint64_t sai_from_pllsai = tree.pllsai_q_hz / (field(r.dckcfgr1, 8, 5) + 1U);
  const uint64_t sai_from_plli2s = tree.plli2s_q_hz / (field(r.dckcfgr1, 0, 5) + 1U);
  const std::array<uint64_t, 4> sai_sources{sai_from_pllsai, sai_from_plli2s, 0, 0};
  kernel["SAI1"] = sai_sources[field(r.dckcfgr1, 20, 2)];
  kernel["SAI2"] = sai_sources[field(r.dckcfgr1, 22, 2)];
  kernel["LTDC"] = tree.pllsai_r_hz >> (field(r.dckcfgr1, 16, 2) + 1U);
  kernel["I2S"] = (r.cfgr & (1U << 23)) != 0 ? 0 : tree.plli2s_r_hz;
  kernel["SPDIFRX"] = tree.plli2s_p_hz;
  kernel["CLK48"] = (r.dckcfgr2 & (1U << 27)) != 0 ? tree.pllsai_p_hz : tree.pll_q_hz;
  kernel["SDMMC1"] = (r.dckcfgr2 & (1U << 28)) != 0 ? tree.sysclk_hz : kernel["CLK48"];

  // USART1 and USART6 sit on APB2, the others on APB1; each selects PCLK, SYSCLK, HSI or LSE.
  const std::array<const char*, 8> uarts{"USART1", "USART2", "USART3", "UART4", "UART5", "USART6", "UART7", "UART8"};
  for (unsigned i = 0; i < uarts.size(); ++i) {
    const uint64_t pclk = (i == 0 || i == 5) ? tree.pclk2_hz : tree.pclk1_hz;
    const std::array<uint64_t, 4> sources{pclk, tree.sysclk_hz, hsi, lse};
    kernel[uarts[i]] = sources[field(r.dckcfgr2, 2 * i, 2)];
  }
  const std::array<const char*, 4> i2cs{"I2C1", "I2C2", "I2C3", "I2C4"};
  for (unsigned i = 0; i < i2cs.size(); ++i) {
    const std::array<uint64_t, 4> sources{tree.pclk1_hz, tree.sysclk_hz, hsi, 0};
    kernel[i2cs[i]] = sources[field(r.dckcfgr2, 16 + 2 * i, 2)];
  }
  const std::array<uint64_t, 4> lptim_sources{tree.pclk1_hz, lsi, hsi, lse};
  kernel["LPTIM1"] = lptim_sources[field(r.dckcfgr2, 24, 2)];
  kernel["CEC"] = (r.dckcfgr2 & (1U << 26)) != 0 ? hsi / 488 : lse;

  tree.rtc_enabled = (r.bdcr & (1U << 15)) != 0;
  switch (field(r.bdcr, 8, 2)) {
    case 1:
      tree.rtc_source = "LSE";
      kernel["RTC"] = lse;
      break;
    case 2:
      tree.rtc_source = "LSI";
      kernel["RTC"] = lsi;
      break;
    case 3:
      tree.rtc_source = "HSE";
      kernel["RTC"] = divide(hse, field(r.cfgr, 16, 5) < 2 ? 0 : field(r.cfgr, 16, 5));
      break;
    default:
      tree.rtc_source = "none";
      kernel["RTC"] = 0;
      break;
  }
  return tree;
}

std::vector<std::pair<std::string, uint64_t>> clock_tree_entries(const ClockTree& tree) {
  std::vector<std::pair<std::string, uint64_t>> entries{
      {"SYSCLK", tree.sysclk_hz},
      {"HCLK", tree.hclk_hz},
      {"PCLK1", tree.pclk1_hz},
      {"PCLK2", tree.pclk2_hz},
      {"APB1 timers", tree.apb1_timer_hz},
      {"APB2 timers", tree.apb2_timer_hz},
      {"HSI", tree.hsi_hz},
      {"HSE", tree.hse_hz},
      {"LSI", tree.lsi_hz},
      {"LSE", tree.lse_hz},
      {"PLL input", tree.pll_input_hz},
      {"PLL VCO", tree.pll_vco_hz},
      {"PLL P", tree.pll_p_hz},
      {"PLL Q", tree.pll_q_hz},
      {"PLLI2S VCO", tree.plli2s_vco_hz},
      {"PLLI2S P", tree.plli2s_p_hz},
      {"PLLI2S Q", tree.plli2s_q_hz},
      {"PLLI2S R", tree.plli2s_r_hz},
      {"PLLSAI VCO", tree.pllsai_vco_hz},
      {"PLLSAI P", tree.pllsai_p_hz},
      {"PLLSAI Q", tree.pllsai_q_hz},
      {"PLLSAI R", tree.pllsai_r_hz},
  };
  for (const auto& [name, hz] : tree.kernel_hz) {
    entries.emplace_back(name + " kernel", hz);
  }
  return entries;
}

}  // namespace vboard
