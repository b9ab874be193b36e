// The SDRAM device behind the FMC and the Quad-SPI controller, driven through their registers as a debugger's
// writes would: the device's start-up sequence and states, its geometry, and the controller's busy flag,
// FIFO level and abort.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/machine.hpp"
#include "periph/memory/quadspi.hpp"
#include "periph/memory/sdram_device.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb3enr = 0x40023838;
constexpr uint32_t sdcr1 = 0xA0000140, sdcmr = 0xA0000150, sdsr = 0xA0000158;
constexpr uint32_t sdram = 0xC0000000;
constexpr uint32_t pattern = 0xA5A5A5A5;
// SDCMR: MODE | CTB1 (bank 1).
constexpr uint32_t ctb1 = 1U << 4;
constexpr uint32_t clock_enable = 1 | ctb1, precharge_all = 2 | ctb1, auto_refresh = 3 | ctb1,
                   load_mode = 4 | ctb1 | (0x230U << 9), self_refresh = 5 | ctb1;

class MemoryModel : public ::testing::Test {
 protected:
  void SetUp() override { write(rcc_ahb3enr, 0x3); }  // FMC and QSPI clocks
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.bus().read(address, 4); }
  bool warned() { return board.log().has_warning("SDRAM bank 1, which was never started"); }

  Machine board;
};

struct StartCase {
  const char* name;
  std::vector<uint32_t> commands;
  bool started;
  const char* warning = nullptr;  // a warning the sequence itself earns
};

class SdramStartUp : public MemoryModel, public ::testing::WithParamInterface<StartCase> {};

// Only clock enable, precharge-all, auto-refresh and load mode register, in that order, start the device; an
// access to a device not started is carried out, and is a warning rather than a guest error.
TEST_P(SdramStartUp, StartsOnlyAfterTheWholeSequenceInOrder) {
  write(sdcr1, 0x19D4);
  for (uint32_t command : GetParam().commands) {
    write(sdcmr, command);
  }
  write(sdram + 0x100, 0x12345678);
  EXPECT_EQ(read(sdram + 0x100), 0x12345678U) << "written data is kept either way";
  EXPECT_EQ(warned(), !GetParam().started);
  EXPECT_TRUE(board.log().guest_errors().empty());
  if (GetParam().warning != nullptr) {
    EXPECT_TRUE(board.log().has_warning(GetParam().warning)) << GetParam().warning;
  }
  const auto sdram_model = board.context().sdram;
  ASSERT_NE(sdram_model, nullptr);
  EXPECT_EQ(sdram_model->started(), GetParam().started);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SdramStartUp,
    ::testing::Values(StartCase{"Complete", {clock_enable, precharge_all, auto_refresh, load_mode}, true},
                      StartCase{"NoCommand", {}, false},
                      StartCase{"NoPrecharge", {clock_enable, auto_refresh, load_mode}, false},
                      StartCase{"ModeBeforeRefresh", {clock_enable, precharge_all, load_mode, auto_refresh}, false},
                      // A precharge-all before the clock runs reaches no device: the later steps start nothing.
                      StartCase{"PrechargeBeforeClockEnable",
                                {precharge_all, clock_enable, auto_refresh, load_mode},
                                false,
                                "SDRAM bank 1: load mode register before clock enable, precharge-all and "
                                "auto-refresh; the device stays not started"},
                      StartCase{"OtherBankOnly",
                                {clock_enable & ~ctb1, precharge_all & ~ctb1, auto_refresh & ~ctb1, load_mode & ~ctb1},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryModel, NeverWrittenLocationsReadThePatternInEveryWidth) {
  EXPECT_EQ(read(sdram), pattern);
  EXPECT_EQ(board.bus().read(sdram + 2, 2), 0xA5A5U);
  write(sdram + 4, 0x11223344);
  EXPECT_EQ(board.bus().read(sdram + 5, 1), 0x33U) << "little-endian bytes";
  EXPECT_EQ(read(sdram + 8), pattern) << "the rest of the written page keeps the pattern";
}

struct GeometryCase {
  const char* name;
  uint32_t sdcr;
  uint32_t bytes;
};

class SdramGeometry : public MemoryModel, public ::testing::WithParamInterface<GeometryCase> {};

// The device size follows NC, NR, MWID and NB; the last word inside it works, the first word past it is a
// reserved-address access: a guest error, nothing stored, 0 read.
TEST_P(SdramGeometry, EndsWhereTheConfiguredSizeEnds) {
  write(sdcr1, GetParam().sdcr);
  const uint32_t end = sdram + GetParam().bytes;
  write(end - 4, 0xCAFEF00D);
  EXPECT_EQ(read(end - 4), 0xCAFEF00DU);
  EXPECT_TRUE(board.log().guest_errors().empty());
  write(end, 0xCAFEF00D);
  EXPECT_EQ(read(end), 0U);
  EXPECT_TRUE(board.log().has_guest_error("beyond the configured SDRAM bank 1"));
}

INSTANTIATE_TEST_SUITE_P(Configurations, SdramGeometry,
                         ::testing::Values(
                             // 8 columns, 12 rows, 16 bits, 4 banks: the board's 8 MB part.
                             GeometryCase{"Board", 0x19D4, 8U << 20},
                             // The reset value: 8 columns, 11 rows, 16 bits, 4 banks.
                             GeometryCase{"Reset", 0x02D0, 4U << 20},
                             // 9 columns, 13 rows, 32 bits, 2 banks.
                             GeometryCase{"Wide", 0x0029, 32U << 20},
                             // 8 columns, 11 rows, 8 bits, 2 banks.
                             GeometryCase{"Smallest", 0x0000, 1U << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryModel, SelfRefreshShowsInTheStatusAndNormalModeEndsIt) {
  write(sdcr1, 0x19D4);
  for (uint32_t command : {clock_enable, precharge_all, auto_refresh, load_mode, self_refresh}) {
    write(sdcmr, command);
  }
  EXPECT_EQ((read(sdsr) >> 1) & 3U, 1U) << "MODES1: self-refresh";
  write(sdcmr, ctb1);  // normal mode
  EXPECT_EQ((read(sdsr) >> 1) & 3U, 0U);
}

TEST_F(MemoryModel, ACommandWithoutSdramClockReachesNoDevice) {
  write(sdcr1, 0x11D4);  // SDCLK 0: clock off
  for (uint32_t command : {clock_enable, precharge_all, auto_refresh, load_mode}) {
    write(sdcmr, command);
  }
  EXPECT_TRUE(board.log().has_guest_error("no SDRAM clock"));
  read(sdram);
  EXPECT_TRUE(warned());
}

constexpr uint32_t qspi_cr = 0xA0001000, qspi_sr = 0xA0001008, qspi_fcr = 0xA000100C, qspi_ccr = 0xA0001014,
                   qspi_dr = 0xA0001020;
constexpr uint32_t sr_tcf = 1U << 1, sr_busy = 1U << 5;

// An indirect write: the command makes the controller busy, data fills the FIFO; abort empties it, ends the
// command with TCF and clears itself. Fields that may change only while idle keep their value meanwhile.
TEST_F(MemoryModel, QspiBusyUntilAbortWithFifoLevelAndLockedFields) {
  write(qspi_cr, 0x01000001);  // prescaler 1, enabled
  EXPECT_EQ(read(qspi_sr) & sr_busy, 0U);
  write(qspi_ccr, 0x01000106);  // indirect write, instruction on one line, data on one line
  EXPECT_NE(read(qspi_sr) & sr_busy, 0U);
  write(qspi_dr, 0xAABBCCDD);
  board.debug_write(qspi_dr, 1, 0xEE);
  EXPECT_EQ((read(qspi_sr) >> 8) & 0x3FU, 5U) << "FLEVEL counts the bytes written";

  write(qspi_cr, 0xFF000001);  // a new prescaler while busy
  EXPECT_EQ(read(qspi_cr) >> 24, 1U);
  EXPECT_TRUE(board.log().has_guest_error("while busy"));

  write(qspi_cr, 0x01000003);  // ABORT
  EXPECT_EQ(read(qspi_sr) & (sr_busy | 0x3F00U), 0U) << "idle, FIFO empty";
  EXPECT_NE(read(qspi_sr) & sr_tcf, 0U);
  EXPECT_EQ(read(qspi_cr) & 2U, 0U) << "ABORT clears itself";
  write(qspi_fcr, sr_tcf);
  EXPECT_EQ(read(qspi_sr) & sr_tcf, 0U);
  write(qspi_cr, 0xFF000001);
  EXPECT_EQ(read(qspi_cr) >> 24, 0xFFU) << "idle again: the prescaler takes the write";
}

TEST_F(MemoryModel, QspiBusyFaultKeepsBusyThroughAbort) {
  auto* qspi = const_cast<Quadspi*>(dynamic_cast<const Quadspi*>(board.model("QUADSPI")));
  ASSERT_NE(qspi, nullptr);
  qspi->inject_fault("qspi-busy");
  EXPECT_NE(read(qspi_sr) & sr_busy, 0U) << "busy from the start";
  write(qspi_cr, 0x00000003);
  EXPECT_NE(read(qspi_sr) & sr_busy, 0U);
}

TEST_F(MemoryModel, QspiClockIsHclkOverPrescalerPlusOneWhileEnabled) {
  const auto* qspi = dynamic_cast<const Quadspi*>(board.model("QUADSPI"));
  ASSERT_NE(qspi, nullptr);
  write(qspi_cr, 0xFF000000);
  EXPECT_EQ(qspi->clock_hz(), 0U) << "disabled";
  write(qspi_cr, 0xFF000001);
  EXPECT_EQ(qspi->clock_hz(), 16'000'000U / 256U) << "HSI after reset";
}

}  // namespace
}  // namespace vboard::testing
