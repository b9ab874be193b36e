// The ADC model's clock: PCLK2 through the common prescaler, checked against the 36 MHz maximum; the common
// registers clocked by any converter.

#include "periph/capture/adc.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "standalone_context.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t adc3_cr2 = 0x208;
constexpr uint32_t ccr = 0x304;
constexpr uint32_t adon = 1U << 0;

class AdcModel : public ::testing::Test {
 protected:
  // The body runs after `adc` is built, and tests change the context later still, so the model has
  // to look at the context on each use.
  AdcModel() {
    board.context.clocks.tree.pclk2_hz = 100'000'000;
    board.context.clock_enabled = [this](const ClockGate& gate) {
      // Every gate counts as on except bit 10 of APB2ENR, which follows `adc3_clocked`.
      return gate.enable_register != RccEnableRegister::apb2enr || gate.bit != 10 || adc3_clocked;
    };
  }
  StandaloneContext board;
  bool adc3_clocked = true;
  // Declared after `board`, so it is built after the context it uses and destroyed before it.
  Adc adc{board.context};
};

struct PrescalerCase {
  uint32_t adcpre;
  int64_t adc_clock_hz;
  bool within;
};

class AdcPrescaler : public AdcModel, public ::testing::WithParamInterface<PrescalerCase> {};

// The figures show a clock above the maximum at once, but the warning waits until a converter is
// powered by ADON.
TEST_P(AdcPrescaler, DividesPclk2AndChecksTheMaximumWhenPowered) {
  const PrescalerCase& c = GetParam();
  adc.write(ccr, 4, c.adcpre << 16);
  const auto figures = adc.figures();
  EXPECT_EQ(std::get<int64_t>(find_figure(figures, "adc_clock_hz")->value), c.adc_clock_hz);
  EXPECT_EQ(std::get<bool>(find_figure(figures, "adc_clock_within_maximum")->value), c.within);
  EXPECT_FALSE(board.log.has_warning("above the 36 MHz maximum")) << "nothing runs yet";
  adc.write(adc3_cr2, 4, adon);
  EXPECT_EQ(board.log.has_warning("ADC3: powered with an ADC clock of"), !c.within);
}

// The field selects division by 2, 4, 6 or 8; 100 MHz / 6 is cut to 16,666,666.
INSTANTIATE_TEST_SUITE_P(Cases, AdcPrescaler,
                         ::testing::Values(PrescalerCase{0, 50'000'000, false}, PrescalerCase{1, 25'000'000, true},
                                           PrescalerCase{2, 16'666'666, true}, PrescalerCase{3, 12'500'000, true}));

TEST_F(AdcModel, CommonRegistersNeedAConverterClock) {
  adc3_clocked = false;
  // Switches off all APB2 gates, so no converter can clock the common registers.
  board.context.clock_enabled = [](const ClockGate& gate) {
    return gate.enable_register != RccEnableRegister::apb2enr;
  };
  adc.write(ccr, 4, 1U << 16);
  EXPECT_TRUE(board.log.has_guest_error("while its clock is off"));
  // With the clocks back on, the 0 read next shows that the write was dropped, not that the read
  // was blocked.
  board.context.clock_enabled = [](const ClockGate&) { return true; };
  EXPECT_EQ(adc.read(ccr, 4), 0U) << "the write was ignored";
}

}  // namespace
}  // namespace vboard::testing
