// The serial bus models: the bus rates their registers give at a kernel clock, their enable rules, and the
// USART's transmitter in virtual time. The board runs on its reset clocks: HSI 16 MHz, PCLK1 = PCLK2 = 16 MHz.

#include <gtest/gtest.h>

#include "board/machine.hpp"
#include "periph/serial/i2c.hpp"
#include "periph/serial/spi.hpp"
#include "periph/serial/usart.hpp"

// A namespace of the file's own: its register addresses and helpers do not meet the other sources' of its unity
// group (cmake/unity_build.cmake).
namespace vboard::testing::serial_models {
namespace {

constexpr Picoseconds ps_per_us = 1'000'000;
// Time passes in whole core cycles: one cycle of the 16 MHz HSI is the smallest step before an event.
constexpr Picoseconds hclk_cycle = 62'500;
constexpr uint32_t rcc_apb1enr = 0x40023840;
constexpr uint32_t rcc_apb2enr = 0x40023844;
constexpr uint32_t i2c1 = 0x40005400;
constexpr uint32_t spi2 = 0x40003800;
constexpr uint32_t usart1 = 0x40011000;
constexpr uint32_t usart_cr1 = 0x00, usart_brr = 0x0C, usart_isr = 0x1C, usart_icr = 0x20, usart_tdr = 0x28;
constexpr uint32_t ue = 1U << 0, re = 1U << 2, te = 1U << 3;
constexpr uint32_t tc = 1U << 6, txe = 1U << 7, teack = 1U << 21, reack = 1U << 22;

struct I2cCase {
  const char* name;
  uint32_t timingr;
  uint64_t kernel_hz;
  bool analog_filter;
  uint32_t digital_filter;
  double scl_hz;          // the upper bound: no rise or fall time
  double scl_slowest_hz;  // with the mode's maximum rise and fall times; 0 where no mode applies
  const char* mode;
  bool fault;
};

class I2cTiming : public ::testing::TestWithParam<I2cCase> {};

TEST_P(I2cTiming, SclFromTimingrAndKernelClock) {
  const I2cCase& c = GetParam();
  const I2cBusTiming timing = i2c_bus_timing(c.timingr, c.kernel_hz, c.analog_filter, c.digital_filter);
  EXPECT_NEAR(timing.scl_hz, c.scl_hz, c.scl_hz * 1e-3);
  EXPECT_NEAR(timing.scl_slowest_hz, c.scl_slowest_hz, c.scl_slowest_hz * 1e-3);
  EXPECT_EQ(timing.mode, c.mode);
  EXPECT_EQ(!timing.fault.empty(), c.fault) << timing.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I2cTiming,
    ::testing::Values(
        // 235 + 256 units of 20 ns, two synchronisations of 50 ns + 2 clocks: 10 us; with standard mode's
        // slowest slopes (1000 ns rise, 300 ns fall) 11.3 us.
        I2cCase{"StandardAt50MHz", 0x00C0EAFF, 50'000'000, true, 0, 100'000.0, 88'495.6, "standard", false},
        // Without the analog filter's delay the same image runs just above 100 kHz: a fast-mode bus, whose
        // slopes take at most 300 ns each.
        I2cCase{"NoAnalogFilterAt50MHz", 0x00C0EAFF, 50'000'000, false, 0, 101'010.1, 95'238.1, "fast", false},
        // The 50 MHz image on a 100 MHz kernel clock: twice as fast.
        I2cCase{"FiftyMegahertzImageAt100MHz", 0x00C0EAFF, 100'000'000, true, 0, 198'019.8, 176'991.2, "fast", false},
        // Digital filter of 15 clocks adds 2 x 15 x 20 ns to the period.
        I2cCase{"DigitalFilterSlowsTheBus", 0x00C0EAFF, 50'000'000, true, 15, 94'339.6, 84'033.6, "standard", false},
        // SCLH 9 with PRESC 1: a 0.4 us high phase on a standard-rate bus.
        I2cCase{"HighPhaseTooShortForStandard", 0x100009FF, 50'000'000, true, 0, 92'421.4, 82'508.3, "standard", true},
        I2cCase{"AllZeroIsBeyondFastPlus", 0x00000000, 50'000'000, true, 0, 4'545'454.5, 0.0, "beyond fast-plus",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsartRateCase {
  const char* name;
  uint32_t brr;
  bool over8;
  uint64_t kernel_hz;
  double baud;
};

class UsartRate : public ::testing::TestWithParam<UsartRateCase> {};

TEST_P(UsartRate, BaudFromBrrAndOversampling) {
  const UsartRateCase& c = GetParam();
  EXPECT_NEAR(usart_baud(c.brr, c.over8, c.kernel_hz), c.baud, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsartRate,
                         ::testing::Values(UsartRateCase{"Brr868At100MHz", 868, false, 100'000'000, 115'207.37},
                                           // 8-times: USARTDIV 1736 = 0x6C8 is written 0x6C4 (low nibble halved).
                                           UsartRateCase{"Over8Brr6C4At100MHz", 0x6C4, true, 100'000'000, 115'207.37},
                                           UsartRateCase{"Brr139At16MHz", 139, false, 16'000'000, 115'107.91},
                                           UsartRateCase{"BrrBelow16CannotRun", 15, false, 16'000'000, 0.0},
                                           UsartRateCase{"NoKernelClock", 868, false, 0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsartTolerance, DependsOnWordSamplingAndFraction) {
  EXPECT_DOUBLE_EQ(usart_tolerance_percent(8, false, false, true), 3.75);
  EXPECT_DOUBLE_EQ(usart_tolerance_percent(8, false, false, false), 3.33);
  EXPECT_DOUBLE_EQ(usart_tolerance_percent(9, true, true, true), 3.41);
  EXPECT_DOUBLE_EQ(usart_tolerance_percent(7, false, true, false), 4.31);
}

class SerialModel : public ::testing::Test {
 protected:
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.debug_read(address, 4); }
  void advance(Picoseconds by) { board.idle_until(board.now() + by); }

  Machine board;
};

TEST_F(SerialModel, I2cTimingIsLockedWhileEnabledAndCheckedAtEnable) {
  write(rcc_apb1enr, 1U << 21);
  write(i2c1 + 0x10, 0x00000000);  // TIMINGR: SCL far beyond 1 MHz
  write(i2c1 + 0x00, 1);           // CR1 PE
  EXPECT_TRUE(board.log().has_guest_error("I2C1: enabled with TIMINGR 0x00000000"));
  write(i2c1 + 0x10, 0x00C0EAFF);
  EXPECT_EQ(read(i2c1 + 0x10), 0U) << "TIMINGR takes a write only while PE is 0";
  EXPECT_TRUE(board.log().has_guest_error("I2C1: TIMINGR write"));
  write(i2c1 + 0x00, 0);
  write(i2c1 + 0x10, 0x00C0EAFF);
  EXPECT_EQ(read(i2c1 + 0x10), 0x00C0EAFFU);
}

struct SpiCase {
  uint32_t br;
  int64_t sck_hz;
};

class SpiClock : public SerialModel, public ::testing::WithParamInterface<SpiCase> {};

TEST_P(SpiClock, SckIsTheBusClockOverTwoToTheBrPlusOne) {
  write(rcc_apb1enr, 1U << 14);
  write(spi2 + 0x00, 0x0304 | (GetParam().br << 3) | 0x40);  // master, SSM, SSI, SPE
  const auto* spi = dynamic_cast<const Spi*>(board.model("SPI2"));
  ASSERT_NE(spi, nullptr);
  EXPECT_EQ(static_cast<int64_t>(spi->sck_hz()), GetParam().sck_hz);
}

INSTANTIATE_TEST_SUITE_P(Prescalers, SpiClock,
                         ::testing::Values(SpiCase{0, 8'000'000}, SpiCase{1, 4'000'000}, SpiCase{7, 62'500}));

TEST_F(SerialModel, SpiMasterWithSoftwareNssLowIsAModeFault) {
  write(rcc_apb1enr, 1U << 14);
  write(spi2 + 0x00, 0x0244);  // MSTR, SPE, SSM; SSI low
  EXPECT_EQ(read(spi2 + 0x00) & 0x44U, 0U) << "SPE and MSTR cleared";
  EXPECT_NE(read(spi2 + 0x08) & (1U << 5), 0U) << "MODF";
  EXPECT_TRUE(board.log().has_warning("SPI2: enabled as master with software NSS low"));
  write(spi2 + 0x04, 0x0100);  // DS 0001 is reserved
  EXPECT_EQ((read(spi2 + 0x04) >> 8) & 0xFU, 7U) << "forced to 8 bits";
}

// USART1 on the 16 MHz PCLK2 at BRR 139: a bit is 139 / 16 MHz = 8.6875 us, a frame of 8N1 ten bits.
class UsartTiming : public SerialModel {
 protected:
  static constexpr Picoseconds bit = 8'687'500;
  void SetUp() override {
    write(rcc_apb2enr, 1U << 4);
    write(usart1 + usart_brr, 139);
    usart = dynamic_cast<Usart*>(board.model("USART1"));
    ASSERT_NE(usart, nullptr);
  }
  Usart* usart = nullptr;
};

TEST_F(UsartTiming, AcknowledgesComeTwoBitTimesAfterEnable) {
  write(usart1 + usart_cr1, ue | te | re);
  const Picoseconds enabled = board.now();
  board.idle_until(enabled + 2 * bit - hclk_cycle);
  EXPECT_EQ(read(usart1 + usart_isr) & (teack | reack), 0U);
  board.idle_until(enabled + 2 * bit);
  EXPECT_EQ(read(usart1 + usart_isr) & (teack | reack), teack | reack);
  write(usart1 + usart_cr1, ue | re);
  EXPECT_EQ(read(usart1 + usart_isr) & teack, 0U) << "TEACK follows TE";
}

TEST_F(UsartTiming, NoTeackFaultKeepsTheAcknowledgeAway) {
  usart->inject_fault("usart1-no-teack");
  write(usart1 + usart_cr1, ue | te | re);
  advance(1'000 * ps_per_us);
  EXPECT_EQ(read(usart1 + usart_isr) & (teack | reack), reack);
}

// Setting TE sends an idle frame (ten bits of ones for 8N1) before any data: a byte written as soon as TEACK
// is there waits in TDR until the idle frame has gone, so its TXE and TC come one frame later. The TDR write
// clears TC (set at reset) at once.
TEST_F(UsartTiming, TheFirstFrameFollowsTheIdleFrameThatTeSends) {
  std::vector<UartFrame> sent;
  usart->set_sink([&](const UartFrame& frame) { sent.push_back(frame); });
  write(usart1 + usart_cr1, ue | te);
  const Picoseconds enabled = board.now();
  board.idle_until(enabled + 2 * bit);
  ASSERT_NE(read(usart1 + usart_isr) & teack, 0U);
  ASSERT_NE(read(usart1 + usart_isr) & tc, 0U) << "TC at its reset value";
  write(usart1 + usart_tdr, 'A');
  EXPECT_EQ(read(usart1 + usart_isr) & tc, 0U) << "a TDR write clears TC";
  EXPECT_EQ(read(usart1 + usart_isr) & txe, 0U) << "the idle frame holds the shift register";
  board.idle_until(enabled + 10 * bit - hclk_cycle);
  EXPECT_EQ(read(usart1 + usart_isr) & txe, 0U);
  board.idle_until(enabled + 10 * bit);
  EXPECT_NE(read(usart1 + usart_isr) & txe, 0U) << "TDR moved on when the idle frame ended";
  board.idle_until(enabled + 20 * bit - hclk_cycle);
  EXPECT_EQ(read(usart1 + usart_isr) & tc, 0U);
  board.idle_until(enabled + 20 * bit);
  EXPECT_NE(read(usart1 + usart_isr) & tc, 0U);
  ASSERT_EQ(sent.size(), 1U) << "the idle frame is no data";
  EXPECT_EQ(sent[0].value, 'A');
  EXPECT_EQ(sent[0].start, enabled + 10 * bit);

  // TE cleared and set again: another idle frame before the next byte.
  write(usart1 + usart_cr1, ue);
  write(usart1 + usart_cr1, ue | te);
  const Picoseconds again = board.now();
  board.idle_until(again + 2 * bit);
  write(usart1 + usart_tdr, 'B');
  board.idle_until(again + 20 * bit);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[1].start, again + 10 * bit);
}

TEST_F(UsartTiming, BytesLeaveBackToBackAtTheBitRate) {
  std::vector<UartFrame> sent;
  usart->set_sink([&](const UartFrame& frame) { sent.push_back(frame); });
  write(usart1 + usart_cr1, ue | te);
  advance(10 * bit);  // the idle frame
  write(usart1 + usart_tdr, 'O');
  const Picoseconds first = board.now();
  EXPECT_NE(read(usart1 + usart_isr) & txe, 0U) << "the first byte went straight to the shift register";
  EXPECT_EQ(read(usart1 + usart_isr) & tc, 0U);
  write(usart1 + usart_tdr, 'K');
  EXPECT_EQ(read(usart1 + usart_isr) & txe, 0U) << "the second waits in TDR";
  board.idle_until(first + 10 * bit - hclk_cycle);
  EXPECT_TRUE(sent.empty());
  board.idle_until(first + 10 * bit);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NE(read(usart1 + usart_isr) & txe, 0U) << "TDR moved on when the first frame ended";
  board.idle_until(first + 20 * bit);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(usart->frames_sent(), 2U);
  EXPECT_EQ(sent[0].value, 'O');
  EXPECT_EQ(sent[1].value, 'K');
  EXPECT_EQ(sent[1].start, first + 10 * bit);
  EXPECT_EQ(sent[1].end, first + 20 * bit);
  EXPECT_NE(read(usart1 + usart_isr) & tc, 0U);
  write(usart1 + usart_icr, tc);
  EXPECT_EQ(read(usart1 + usart_isr) & tc, 0U);
}

TEST_F(UsartTiming, FrameFormatRegistersAreLockedWhileEnabled) {
  write(usart1 + usart_cr1, ue | te);
  write(usart1 + usart_brr, 868);
  EXPECT_EQ(read(usart1 + usart_brr), 139U);
  EXPECT_TRUE(board.log().has_guest_error("USART1: BRR write"));
  write(usart1 + usart_cr1, ue | te | (1U << 15));  // OVER8
  EXPECT_EQ(read(usart1 + usart_cr1) & (1U << 15), 0U);
}

TEST_F(UsartTiming, TdrWriteWithTheTransmitterOffSendsNothing) {
  write(usart1 + usart_cr1, ue);
  write(usart1 + usart_tdr, 'x');
  advance(100 * bit);
  EXPECT_EQ(usart->frames_sent(), 0U);
  EXPECT_TRUE(board.log().has_guest_error("USART1: TDR written while the transmitter is off"));
}

TEST_F(UsartTiming, EnablingWithBrrBelowSixteenIsAGuestError) {
  write(usart1 + usart_brr, 15);
  write(usart1 + usart_cr1, ue | te);
  advance(1'000 * ps_per_us);
  EXPECT_TRUE(board.log().has_guest_error("USART1: enabled (UE) with BRR 0x0000000f"));
  EXPECT_EQ(read(usart1 + usart_isr) & teack, 0U);
}

}  // namespace
}  // namespace vboard::testing::serial_models
