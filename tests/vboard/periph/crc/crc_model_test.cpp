// The CRC unit model computes real CRCs: published check values (CRC catalogue: the CRC of the nine bytes
// "123456789") for every polynomial size and reversal mode, fed as bytes and as a mix of widths.

#include <gtest/gtest.h>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830;
constexpr uint32_t dr = 0x40023000;
constexpr uint32_t cr = 0x40023008;
constexpr uint32_t init = 0x40023010;
constexpr uint32_t pol = 0x40023014;

struct CheckCase {
  const char* name;
  uint32_t pol;
  uint32_t polysize;  // CR POLYSIZE field
  uint32_t init;
  bool reflected;   // REV_IN by byte and REV_OUT
  uint32_t xorout;  // applied by software after reading DR
  uint32_t check;
};

class CrcCheckValue : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    board.debug_write(rcc_ahb1enr, 4, 1U << 12);
    const CheckCase& c = GetParam();
    board.debug_write(pol, 4, c.pol);
    board.debug_write(init, 4, c.init);
    cr_value = (c.polysize << 3) | (c.reflected ? (1U << 5) | (1U << 7) : 0U);
    board.debug_write(cr, 4, cr_value | 1U);  // RESET
  }
  uint32_t result() { return (board.bus().read(dr, 4) ^ GetParam().xorout); }

  Machine board;
  uint32_t cr_value = 0;
};

TEST_P(CrcCheckValue, ByteWrites) {
  for (const char byte : std::string("123456789")) {
    board.debug_write(dr, 1, static_cast<uint8_t>(byte));
  }
  EXPECT_EQ(result(), GetParam().check);
}

// "1234" as one word (first byte most significant), "56" as a half-word, "789" as a half-word and a byte: the
// unit takes the stream in the same order.
TEST_P(CrcCheckValue, WordHalfWordAndByteWritesOfTheSameStream) {
  board.debug_write(dr, 4, 0x31323334);
  board.debug_write(dr, 2, 0x3536);
  board.debug_write(dr, 2, 0x3738);
  board.debug_write(dr, 1, 0x39);
  EXPECT_EQ(result(), GetParam().check);
  board.debug_write(cr, 4, cr_value | 1U);
  EXPECT_EQ(board.bus().read(dr, 4), GetParam().init & (GetParam().polysize == 0 ? 0xFFFFFFFFU : 0xFFFFU) &
                                         (GetParam().polysize >= 2 ? 0xFFU : 0xFFFFFFFFU) &
                                         (GetParam().polysize == 3 ? 0x7FU : 0xFFFFFFFFU))
      << "RESET loads INIT, as wide as the polynomial";
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CrcCheckValue,
    ::testing::Values(CheckCase{"crc32_mpeg2", 0x04C11DB7, 0, 0xFFFFFFFF, false, 0, 0x0376E6E7},
                      CheckCase{"crc32_bzip2", 0x04C11DB7, 0, 0xFFFFFFFF, false, 0xFFFFFFFF, 0xFC891918},
                      CheckCase{"crc32_iso_hdlc", 0x04C11DB7, 0, 0xFFFFFFFF, true, 0xFFFFFFFF, 0xCBF43926},
                      CheckCase{"crc32_iscsi", 0x1EDC6F41, 0, 0xFFFFFFFF, true, 0xFFFFFFFF, 0xE3069283},
                      CheckCase{"crc16_arc", 0x8005, 1, 0, true, 0, 0xBB3D},
                      CheckCase{"crc16_ibm_3740", 0x1021, 1, 0xFFFF, false, 0, 0x29B1},
                      CheckCase{"crc16_xmodem", 0x1021, 1, 0, false, 0, 0x31C3},
                      CheckCase{"crc8_smbus", 0x07, 2, 0, false, 0, 0xF4},
                      CheckCase{"crc7_mmc", 0x09, 3, 0, false, 0, 0x75}),
    [](const auto& info) { return std::string(info.param.name); });

// A write to INIT loads DR with it at once (CRC_INIT), with no RESET: the next datum starts from it. A CRC-16
// unit takes the low half. "123456789" from 0xFFFF with polynomial 0x1021 is CRC-16/IBM-3740.
TEST(CrcModel, InitWriteLoadsTheDataRegister) {
  Machine board;
  board.debug_write(rcc_ahb1enr, 4, 1U << 12);
  board.debug_write(dr, 1, 0x31);
  ASSERT_NE(board.bus().read(dr, 4), 0x12345678U);
  board.debug_write(init, 4, 0x12345678);
  EXPECT_EQ(board.bus().read(dr, 4), 0x12345678U);
  board.debug_write(pol, 4, 0x1021);
  board.debug_write(cr, 4, 1U << 3);  // POLYSIZE 16, no RESET
  board.debug_write(init, 4, 0xABCDFFFF);
  EXPECT_EQ(board.bus().read(dr, 4), 0xFFFFU) << "as wide as the polynomial";
  for (const char byte : std::string("123456789")) {
    board.debug_write(dr, 1, static_cast<uint8_t>(byte));
  }
  EXPECT_EQ(board.bus().read(dr, 4), 0x29B1U);
}

TEST(CrcModel, AnUnclockedUnitIgnoresWritesAndIdrKeepsEightBits) {
  Machine board;
  board.debug_write(dr, 4, 0x12345678);
  EXPECT_TRUE(board.log().has_guest_error("CRC: write of 0x12345678"));
  board.debug_write(rcc_ahb1enr, 4, 1U << 12);
  EXPECT_EQ(board.bus().read(dr, 4), 0xFFFFFFFFU) << "nothing was fed";
  board.debug_write(0x40023004, 4, 0x1FF);
  EXPECT_EQ(board.bus().read(0x40023004, 4), 0xFFU);
}

}  // namespace
}  // namespace vboard::testing
