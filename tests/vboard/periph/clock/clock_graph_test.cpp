// The clock graph's edges from the RCC registers alone: each selection named by its RM0385 field and the
// source it picks, each divider by its field, a SYSCLK switch SW asks for that SWS does not show yet named so,
// and a reserved selection drawn as no edge instead of a guessed source.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "periph/clock/clock_graph.hpp"

namespace vboard::testing {
namespace {

struct EdgeCase {
  const char* name;
  RccClockRegisters registers;
  const char* to;
  // The edge into `to`: its source and label; no source: the graph has no edge into it.
  std::optional<std::string> from;
  std::string label;
};

RccClockRegisters reset_registers() {
  RccClockRegisters r;
  r.cr = 0x83;  // HSION, HSIRDY
  r.pllcfgr = 0x24003010;
  r.plli2scfgr = 0x24003000;
  r.pllsaicfgr = 0x24003000;
  return r;
}

RccClockRegisters with(void (*change)(RccClockRegisters&)) {
  RccClockRegisters r = reset_registers();
  change(r);
  return r;
}

class ClockGraphEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ClockGraphEdges, NameTheFieldAndWhatItPicks) {
  const EdgeCase& c = GetParam();
  const ClockGraph graph = clock_graph(c.registers, compute_clock_tree(c.registers));
  std::optional<ClockEdge> found;
  for (const auto& edge : graph.edges) {
    if (edge.to == c.to) {
      EXPECT_FALSE(found) << "two edges into " << c.to;
      found = edge;
    }
  }
  ASSERT_EQ(found.has_value(), c.from.has_value()) << (found ? found->from + " " + found->label : "no edge");
  if (found) {
    EXPECT_EQ(found->from, *c.from);
    EXPECT_EQ(found->label, c.label);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ClockGraphEdges,
    ::testing::Values(
        EdgeCase{"pll_input_at_reset", reset_registers(), "PLL input", "HSI", "PLLSRC = HSI, PLLM /16"},
        EdgeCase{"pll_multiplier_at_reset", reset_registers(), "PLL VCO", "PLL input", "PLLN x192"},
        EdgeCase{"pllsai_r_divider", reset_registers(), "PLLSAI R", "PLLSAI VCO", "PLLSAIR /2"},
        EdgeCase{"sysclk_at_reset", reset_registers(), "SYSCLK", "HSI", "SW = HSI"},
        EdgeCase{"sysclk_switch_not_done",
                 with([](RccClockRegisters& r) { r.cfgr = 0x2; }),  // SW PLL, SWS still HSI
                 "SYSCLK", "HSI", "SWS = HSI (SW asks for PLL)"},
        EdgeCase{"apb1_prescaler", with([](RccClockRegisters& r) { r.cfgr = 5U << 10; }), "PCLK1", "HCLK",
                 "PPRE1 /4"},
        EdgeCase{"i2c1_from_pclk1", reset_registers(), "I2C1 kernel", "PCLK1", "I2C1SEL = PCLK1"},
        EdgeCase{"i2c3_from_sysclk", with([](RccClockRegisters& r) { r.dckcfgr2 = 1U << 20; }), "I2C3 kernel",
                 "SYSCLK", "I2C3SEL = SYSCLK"},
        EdgeCase{"i2c1_reserved", with([](RccClockRegisters& r) { r.dckcfgr2 = 3U << 16; }), "I2C1 kernel",
                 std::nullopt, ""},
        EdgeCase{"usart1_from_pclk2", reset_registers(), "USART1 kernel", "PCLK2", "USART1SEL = PCLK2"},
        EdgeCase{"usart6_from_hsi", with([](RccClockRegisters& r) { r.dckcfgr2 = 2U << 10; }), "USART6 kernel",
                 "HSI", "USART6SEL = HSI"},
        EdgeCase{"clk48_from_pllsai", with([](RccClockRegisters& r) { r.dckcfgr2 = 1U << 27; }), "CLK48 kernel",
                 "PLLSAI P", "CK48MSEL = PLLSAI P"},
        EdgeCase{"sdmmc1_from_clk48", reset_registers(), "SDMMC1 kernel", "CLK48 kernel", "SDMMC1SEL = CLK48"},
        EdgeCase{"sai2_from_plli2s",
                 with([](RccClockRegisters& r) { r.dckcfgr1 = (1U << 22) | 2U; }),  // SAI2SEL 01, PLLI2SDIVQ 2
                 "SAI2 kernel", "PLLI2S Q", "SAI2SEL = PLLI2S Q, PLLI2SDIVQ /3"},
        EdgeCase{"ltdc_divider", with([](RccClockRegisters& r) { r.dckcfgr1 = 2U << 16; }), "LTDC kernel",
                 "PLLSAI R", "PLLSAIDIVR /8"},
        EdgeCase{"rtc_from_hse",
                 with([](RccClockRegisters& r) {
                   r.bdcr = 3U << 8;
                   r.cfgr = 25U << 16;
                 }),
                 "RTC kernel", "HSE", "RTCSEL = HSE, RTCPRE /25"},
        EdgeCase{"rtc_unselected", reset_registers(), "RTC kernel", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
