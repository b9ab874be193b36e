// Registers that exist on the chip inside a modelled block but whose behaviour the board leaves out: they come
// out of reset with RM0385's value and store what their writable bits take, and every write to one is logged as
// unimplemented. The flash interface's option register lock, which is modelled.

#include <gtest/gtest.h>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830, rcc_ahb2enr = 0x40023834, rcc_ahb3enr = 0x40023838;
constexpr uint32_t fmc = 0xA0000000;
constexpr uint32_t otg_fs = 0x50000000, otg_hs = 0x40040000;
constexpr uint32_t flash_optkeyr = 0x40023C08, flash_optcr = 0x40023C14, flash_optcr1 = 0x40023C18;

class UnmodelledRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    board.debug_write(rcc_ahb1enr, 4, 1U << 29);  // OTGHSEN
    board.debug_write(rcc_ahb2enr, 4, 1U << 7);   // OTGFSEN
    board.debug_write(rcc_ahb3enr, 4, 1U << 0);   // FMCEN
  }
  uint32_t read(uint32_t address) { return board.bus().read(address, 4); }
  void write(uint32_t address, uint32_t value) { board.bus().write(address, 4, value); }

  Machine board;
};

struct ResetCase {
  const char* name;
  uint32_t address;
  uint32_t value;
};

class ResetValue : public UnmodelledRegisters, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetValue, IsWhatTheFirstReadReturns) {
  EXPECT_EQ(read(GetParam().address), GetParam().value);
  EXPECT_TRUE(board.log().unimplemented_features().empty()) << board.log().unimplemented_features()[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Rm0385, ResetValue,
    ::testing::Values(ResetCase{"FMC_BCR1", fmc + 0x00, 0x000030DB}, ResetCase{"FMC_BTR1", fmc + 0x04, 0x0FFFFFFF},
                      ResetCase{"FMC_BCR2", fmc + 0x08, 0x000030D2}, ResetCase{"FMC_BTR2", fmc + 0x0C, 0x0FFFFFFF},
                      ResetCase{"FMC_BCR3", fmc + 0x10, 0x000030D2}, ResetCase{"FMC_BTR3", fmc + 0x14, 0x0FFFFFFF},
                      ResetCase{"FMC_BCR4", fmc + 0x18, 0x000030D2}, ResetCase{"FMC_BTR4", fmc + 0x1C, 0x0FFFFFFF},
                      ResetCase{"FMC_PCR", fmc + 0x80, 0x00000018}, ResetCase{"FMC_SR", fmc + 0x84, 0x00000040},
                      ResetCase{"FMC_PMEM", fmc + 0x88, 0xFCFCFCFC}, ResetCase{"FMC_PATT", fmc + 0x8C, 0xFCFCFCFC},
                      ResetCase{"FMC_ECCR", fmc + 0x94, 0}, ResetCase{"FMC_BWTR1", fmc + 0x104, 0x0FFFFFFF},
                      ResetCase{"FMC_BWTR4", fmc + 0x11C, 0x0FFFFFFF},
                      ResetCase{"OTG_FS_DIEPTXF1", otg_fs + 0x104, 0x02000400},
                      ResetCase{"OTG_FS_DIEPTXF5", otg_fs + 0x114, 0x02000400},
                      ResetCase{"OTG_HS_DIEPTXF1", otg_hs + 0x104, 0x02000400},
                      ResetCase{"OTG_HS_DIEPTXF7", otg_hs + 0x11C, 0x02000400},
                      // The F74x/F75x layout: bits 29:24 are reserved (the F76x's nDBANK and nDBOOT are not there).
                      ResetCase{"FLASH_OPTCR", flash_optcr, 0xC0FFAAFD},
                      ResetCase{"FLASH_OPTCR1", flash_optcr1, 0x00400080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnmodelledRegisters, AWriteIsStoredThroughTheWritableBitsAndLoggedAsUnimplemented) {
  // BCR2: CCLKEN (bit 20) and the reserved bits keep their reset value (bit 7 set, the others clear).
  write(fmc + 0x08, 0xFFFFFFFF);
  EXPECT_EQ(read(fmc + 0x08), 0x002FFBFFU);
  write(fmc + 0x08, 0);
  EXPECT_EQ(read(fmc + 0x08), 0x00000080U);
  EXPECT_TRUE(board.log().has_unimplemented("FMC.BCR2: written"));
  write(fmc + 0x84, 0);  // SR: FEMPT is read-only
  EXPECT_EQ(read(fmc + 0x84), 0x40U);
  write(otg_hs + 0x104, 0x01000200);
  EXPECT_EQ(read(otg_hs + 0x104), 0x01000200U);
  EXPECT_TRUE(board.log().has_unimplemented("OTG_HS.DIEPTXF1: written"));
}

TEST_F(UnmodelledRegisters, TheFullSpeedCoreHasFiveInEndpointFifosAndTheHighSpeedCoreSeven) {
  EXPECT_EQ(read(otg_fs + 0x118), 0U);
  EXPECT_TRUE(board.log().has_unimplemented("OTG_FS: read of unmodelled register at offset 0x00000118"));
  EXPECT_EQ(read(otg_hs + 0x118), 0x02000400U);
}

TEST_F(UnmodelledRegisters, TheOptionRegisterIgnoresWritesUntilTheKeySequenceUnlocksIt) {
  write(flash_optcr, 0xC0FF55FC);
  EXPECT_EQ(read(flash_optcr), 0xC0FFAAFDU);
  EXPECT_TRUE(board.log().has_guest_error("FLASH.OPTCR: write of 0xc0ff55fc while OPTLOCK is set"));
  write(flash_optkeyr, 0x08192A3B);
  write(flash_optkeyr, 0x4C5D6E7F);
  EXPECT_EQ(read(flash_optcr), 0xC0FFAAFCU) << "OPTLOCK clear";
  write(flash_optcr, 0xFFFFAAEE);  // reserved bits 29:24, and OPTSTRT that ends at once
  EXPECT_EQ(read(flash_optcr), 0xC0FFAAECU);
  EXPECT_TRUE(board.log().has_unimplemented("FLASH.OPTCR: option bytes are not programmed"));
  write(flash_optcr, 0xC0FFAAED);
  EXPECT_EQ(read(flash_optcr) & 1U, 1U) << "a written OPTLOCK locks again";
}

TEST_F(UnmodelledRegisters, AWrongOptionKeyLocksTheOptionRegisterUntilReset) {
  write(flash_optkeyr, 0x08192A3B);
  write(flash_optkeyr, 0x12345678);
  write(flash_optkeyr, 0x08192A3B);
  write(flash_optkeyr, 0x4C5D6E7F);
  EXPECT_EQ(read(flash_optcr) & 1U, 1U);
  EXPECT_TRUE(board.log().has_guest_error("FLASH.OPTKEYR"));
  board.reset(ResetKind::system);
  write(flash_optkeyr, 0x08192A3B);
  write(flash_optkeyr, 0x4C5D6E7F);
  EXPECT_EQ(read(flash_optcr) & 1U, 0U);
}

}  // namespace
}  // namespace vboard::testing
