// The OTG controller models on their own: the core soft reset and the PHY clock it needs, forced host mode and
// its delay, the interrupt line, the port power bit.

#include "periph/usb/usb_otg.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "standalone_context.hpp"

namespace vboard::testing {
namespace {

constexpr Picoseconds us = 1'000'000;
constexpr Picoseconds ms = 1000 * us;
constexpr uint32_t gahbcfg = 0x008;
constexpr uint32_t gusbcfg = 0x00C;
constexpr uint32_t grstctl = 0x010;
constexpr uint32_t gintsts = 0x014;
constexpr uint32_t gintmsk = 0x018;
constexpr uint32_t hprt = 0x440;
constexpr uint32_t csrst = 1U << 0;
constexpr uint32_t physel = 1U << 6;
constexpr uint32_t fhmod = 1U << 29;
constexpr uint32_t cmod = 1U << 0;
constexpr uint32_t nptxfe = 1U << 5;
constexpr uint32_t ppwr = 1U << 12;
constexpr int otg_hs_exception = exception_number::first_irq + 77;

// The core is built by make() inside each test, not by the fixture, because the test chooses the
// controller variant. Nothing moves on its own: delays elapse only through board.advance().
class UsbOtgModel : public ::testing::Test {
 protected:
  void make(bool high_speed) {
    // The callback captures the fixture and reads ulpi_clock on each call, so a test can switch
    // that clock after make(). Gates other than AHB1ENR bit 30 always report enabled.
    board.context.clock_enabled = [this](const ClockGate& gate) {
      const bool ulpi = gate.enable_register == RccEnableRegister::ahb1enr && gate.bit == 30;
      return !ulpi || ulpi_clock;
    };
    core = high_speed ? make_otg_hs(board.context) : make_otg_fs(board.context);
  }
  // The rate goes straight into the context's clock tree; the cases use 0 for a stopped clock.
  void set_clk48(uint64_t hz) { board.context.clocks.tree.kernel_hz["CLK48"] = hz; }
  void write(uint32_t offset, uint32_t value) { core->write(offset, 4, value); }
  uint32_t read(uint32_t offset) { return core->read(offset, 4); }

  StandaloneContext board;
  bool ulpi_clock = false;
  // Declared after board, so it is destroyed first: the model was built on board.context.
  std::unique_ptr<Peripheral> core;
};

struct ResetCase {
  const char* name;
  bool high_speed;
  bool embedded_phy_on_hs;  // GUSBCFG PHYSEL written 1 on OTG_HS before the reset
  bool ulpi_clock;
  uint64_t clk48_hz;
  const char* fault;  // nullptr: none
  bool completes;
  // Kept apart from completes: a missing clock leaves the reset stuck with a warning, an injected
  // fault leaves it stuck without one.
  bool warns;
};

class CoreReset : public UsbOtgModel, public ::testing::WithParamInterface<ResetCase> {};

// The clocks, the fault and PHYSEL must all be in place before CSRST is written, since the request
// samples the PHY clock.
TEST_P(CoreReset, CompletesOnlyWithTheClockOfTheSelectedPhy) {
  const ResetCase& c = GetParam();
  ulpi_clock = c.ulpi_clock;
  make(c.high_speed);
  set_clk48(c.clk48_hz);
  if (c.fault != nullptr) {
    core->inject_fault(c.fault);
  }
  if (c.embedded_phy_on_hs) {
    write(gusbcfg, read(gusbcfg) | physel);
  }
  write(grstctl, csrst);
  // No time has passed since the write, so the bit must still be set even in the cases that
  // complete.
  EXPECT_NE(read(grstctl) & csrst, 0U) << "a reset takes time";
  board.advance(10 * us);
  EXPECT_EQ((read(grstctl) & csrst) == 0, c.completes);
  EXPECT_EQ(board.log.has_warning("never completes"), c.warns);
  EXPECT_NE(read(grstctl) & (1U << 31), 0U) << "AHBIDL";
}

// The cases without the needed clock supply the other one where it could mislead:
// hs_embedded_phy_needs_48mhz has ULPI on and CLK48 at 0, and must stay stuck.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreReset,
    ::testing::Values(ResetCase{"hs_ulpi_with_its_clock", true, false, true, 0, nullptr, true, false},
                      ResetCase{"hs_ulpi_without_its_clock", true, false, false, 48'000'000, nullptr, false, true},
                      ResetCase{"hs_embedded_phy_needs_48mhz", true, true, true, 0, nullptr, false, true},
                      ResetCase{"hs_embedded_phy_with_48mhz", true, true, false, 48'000'000, nullptr, true, false},
                      ResetCase{"fs_with_48mhz", false, false, false, 48'000'000, nullptr, true, false},
                      ResetCase{"fs_without_48mhz", false, false, true, 0, nullptr, false, true},
                      ResetCase{"fs_stuck_fault", false, false, false, 48'000'000, "usb-fs-reset-stuck", false, false},
                      ResetCase{"hs_stuck_fault", true, false, true, 0, "usb-hs-reset-stuck", false, false},
                      ResetCase{"fs_ignores_the_hs_fault", false, false, false, 48'000'000, "usb-hs-reset-stuck", true,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The PHY clock is sampled when the reset is requested: switching it on later does not complete that reset, a
// new request does.
TEST_F(UsbOtgModel, AResetRequestedWithoutItsClockStaysStuckUntilRequestedAgain) {
  make(true);
  write(grstctl, csrst);
  // 10 us is enough for a clocked reset in CoreReset, so a bit still set after this wait means
  // stuck, not slow.
  board.advance(10 * us);
  ulpi_clock = true;
  board.advance(10 * us);
  EXPECT_NE(read(grstctl) & csrst, 0U);
  write(grstctl, csrst);
  board.advance(10 * us);
  EXPECT_EQ(read(grstctl) & csrst, 0U);
}

TEST_F(UsbOtgModel, FullSpeedCoreKeepsItsEmbeddedPhySelected) {
  make(false);
  write(gusbcfg, 0);
  EXPECT_NE(read(gusbcfg) & physel, 0U);
}

TEST_F(UsbOtgModel, ForcedHostModeTakesEffectAfter25ms) {
  make(false);
  EXPECT_EQ(read(gintsts) & cmod, 0U) << "a B-device without a cable starts in device mode";
  write(gusbcfg, read(gusbcfg) | fhmod);
  // The two steps bracket the delay: 24 ms is just short of 25 ms, and 2 ms more makes 26 ms.
  board.advance(24 * ms);
  EXPECT_EQ(read(gintsts) & cmod, 0U);
  board.advance(2 * ms);
  EXPECT_NE(read(gintsts) & cmod, 0U);
  write(gusbcfg, read(gusbcfg) & ~fhmod);
  board.advance(26 * ms);
  EXPECT_EQ(read(gintsts) & cmod, 0U) << "without the force bit, back to a B-device";
}

TEST_F(UsbOtgModel, InterruptLineNeedsTheGlobalEnableAndAnUnmaskedFlag) {
  make(true);
  // An assertion, because the rest of the test uses this flag as its interrupt source.
  ASSERT_NE(read(gintsts) & nptxfe, 0U) << "the non-periodic transmit FIFO is empty from reset";
  write(gintmsk, nptxfe);
  EXPECT_FALSE(board.exceptions.pending(otg_hs_exception)) << "GAHBCFG GINT clear";
  write(gahbcfg, 1);
  // The flag was already up and unmasked, so setting the global enable alone pends the exception,
  // with no time advanced.
  EXPECT_TRUE(board.exceptions.pending(otg_hs_exception));
}

TEST_F(UsbOtgModel, PortPowerIsSetBySoftwareAndTheChangeBitsAreNot) {
  make(true);
  // 0x2E is bits 1, 2, 3 and 5. The write is 0x102E and must read back as 0x1000, so none of those
  // bits is stored as written.
  write(hprt, ppwr | 0x2E);  // PPWR with every write-1-to-clear bit
  EXPECT_EQ(read(hprt), ppwr);
  // Held in a local because find_figure returns a pointer into this vector.
  const auto figures = core->figures();
  const Figure* power = find_figure(figures, "port_power");
  ASSERT_NE(power, nullptr);
  EXPECT_TRUE(std::get<bool>(power->value));
  // PHYSEL was left alone after make(true), so the high-speed core reports the external PHY.
  EXPECT_EQ(std::get<std::string>(find_figure(figures, "phy")->value), "ULPI");
}

}  // namespace
}  // namespace vboard::testing
