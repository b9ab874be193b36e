/*
 * Checks a register block through its own read, write, peek and reset calls, then the same kind of
 * model behind a bus, and last the text made from two register values. The block tests share a
 * sample table whose rows differ in write mask, write-one-to-clear bits, backup domain and read
 * hook, and they look for refused accesses in the board log. The bus tests put a clock gate in
 * front of a one-register model and reach it both by direct bus calls and by an instruction run on
 * the engine. The last group is a table of before and after values with the exact strings
 * expected.
 */
#include "periph/register_block.hpp"

#include <gtest/gtest.h>

#include "base/board_log.hpp"
#include "board/bus.hpp"
#include "cpu/engine.hpp"

namespace vboard {
namespace {

// A small block that has one register of each kind the framework knows.
std::vector<RegisterRow> sample_table(int& post_reads) {
  // The FLAGS hook keeps a reference to the caller's counter, so that counter must outlive any
  // block built from this table.
  return {
      {.name = "CTRL", .offset = 0x00, .reset = 0x00000083, .writable = 0x0000FF01},
      {.name = "STATUS", .offset = 0x04, .reset = 0x000000F0, .writable = 0x00000001, .w1c = 0x000000F0},
      {.name = "ID", .offset = 0x08, .reset = 0x12345678, .writable = 0},
      {.name = "BACKUP", .offset = 0x0C, .reset = 0, .backup_domain = true},
      {.name = "FLAGS",
       .offset = 0x10,
       .reset = 0x1,
       .writable = 0,
       .w1c = 0x1,
       .post_read = [&post_reads](RegisterBlock&, uint32_t) { ++post_reads; }},
  };
}

class RegisterBlockTest : public ::testing::Test {
 protected:
  // The log and the counter are declared before the block because its initialiser uses both;
  // members are built in this order and destroyed in reverse.
  BoardLog log;
  int post_reads = 0;
  RegisterBlock block{"TEST", sample_table(post_reads), log};
};

TEST_F(RegisterBlockTest, ResetValuesAreWhatSoftwareReadsFirst) {
  EXPECT_EQ(block.read(0x00, 4), 0x00000083U);
  EXPECT_EQ(block.read(0x04, 4), 0x000000F0U);
  EXPECT_EQ(block.read(0x08, 4), 0x12345678U);
}

TEST_F(RegisterBlockTest, WriteChangesOnlyWritableBits) {
  // Only bits 15:8 and bit 0 accept the write, giving 0xFF01; the read-only bits 7 and 1 add 0x82,
  // hence 0xFF83.
  block.write(0x00, 4, 0xFFFFFFFF);
  EXPECT_EQ(block.read(0x00, 4), 0x0000FF83U);
  block.write(0x00, 4, 0x00000000);
  EXPECT_EQ(block.read(0x00, 4), 0x00000082U);  // bits 1 and 7 are read-only and keep their reset value
}

TEST_F(RegisterBlockTest, ByteWriteTouchesOnlyItsLane) {
  // Offset 1 is bits 15:8 of CTRL, so 0xAB lands as 0xAB00 and the low byte keeps 0x83.
  block.write(0x01, 1, 0xAB);
  EXPECT_EQ(block.read(0x00, 4), 0x0000AB83U);
  EXPECT_EQ(block.read(0x01, 1), 0xABU);
}

TEST_F(RegisterBlockTest, WriteOneClearsAndWriteZeroKeepsW1cBits) {
  // 0x30 clears bits 4 and 5 of 0xF0 and leaves 0xC0. The second write has no ones, so it clears
  // nothing.
  block.write(0x04, 4, 0x00000030);
  EXPECT_EQ(block.read(0x04, 4), 0x000000C0U);
  block.write(0x04, 4, 0x00000000);
  EXPECT_EQ(block.read(0x04, 4), 0x000000C0U);
}

TEST_F(RegisterBlockTest, WriteToReadOnlyRegisterIsDroppedAndLogged) {
  block.write(0x08, 4, 0);
  EXPECT_EQ(block.read(0x08, 4), 0x12345678U);
  EXPECT_TRUE(log.has_guest_error("TEST.ID"));
}

TEST_F(RegisterBlockTest, UnmodelledOffsetReadsZeroAndIsLoggedAsUnimplemented) {
  // The last row of the table is at 0x10, so no register answers here. The access counts as a gap
  // in the model and not as a guest error.
  EXPECT_EQ(block.read(0x40, 4), 0U);
  EXPECT_TRUE(log.has_unimplemented("TEST"));
  EXPECT_TRUE(log.guest_errors().empty());
}

TEST_F(RegisterBlockTest, PeekHasNoSideEffects) {
  EXPECT_EQ(block.peek(0x10, 4), 1U);
  EXPECT_EQ(post_reads, 0);
  // The value is still 1, so a read runs the hook but does not clear a write-one-to-clear bit.
  EXPECT_EQ(block.read(0x10, 4), 1U);
  EXPECT_EQ(post_reads, 1);
}

TEST_F(RegisterBlockTest, WarmResetKeepsTheBackupDomainAndPowerOnResetClearsIt) {
  block.write(0x00, 4, 0x0000FF01);
  block.write(0x0C, 4, 0xCAFE);
  // CTRL falls back to 0x83 while BACKUP, the row marked as backup domain, holds 0xCAFE until the
  // power-on reset.
  block.reset(ResetKind::system);
  EXPECT_EQ(block.read(0x00, 4), 0x00000083U);
  EXPECT_EQ(block.read(0x0C, 4), 0xCAFEU);
  block.reset(ResetKind::power_on);
  EXPECT_EQ(block.read(0x0C, 4), 0U);
}

TEST_F(RegisterBlockTest, RepeatedMistakesAreCountedOnce) {
  block.write(0x08, 4, 1);
  block.write(0x08, 4, 1);
  // This has to be an ASSERT, since the next line indexes the first entry.
  ASSERT_EQ(log.guest_errors().size(), 1U);
  EXPECT_EQ(log.guest_errors()[0].count, 2U);
}

// A gated model on the real engine's bus: the clock gate decides whether accesses reach it.
class GatedBusTest : public ::testing::Test {
 protected:
  GatedBusTest() {
    // The model is declared after the bus, yet it can be attached here because the constructor
    // body runs once all members exist.
    bus.attach("TIMX", 0x40000000, 0x400, ClockGate{RccEnableRegister::apb1enr, 0}, model);
    // The check reads clock_on at every call, so a test can switch the clock by assigning the
    // flag.
    bus.set_gate_check([this](const ClockGate&) { return clock_on; });
  }
  Engine engine;
  BoardLog log;
  Bus bus{engine, log};
  RegisterPeripheral model{"TIMX", {{.name = "ARR", .offset = 0x2C, .reset = 0xFFFF, .writable = 0xFFFF}}, log};
  bool clock_on = false;
};

TEST_F(GatedBusTest, UnclockedPeripheralIgnoresWritesReadsZeroAndLogs) {
  bus.write(0x4000002C, 4, 0x1234);
  // ARR resets to 0xFFFF, so a 0 here comes from the closed gate and not from the register.
  EXPECT_EQ(bus.read(0x4000002C, 4), 0U);
  EXPECT_TRUE(log.has_guest_error("TIMX: write"));
  EXPECT_TRUE(log.has_guest_error("TIMX: read"));
  clock_on = true;
  EXPECT_EQ(bus.read(0x4000002C, 4), 0xFFFFU);  // the write above never arrived
}

TEST_F(GatedBusTest, ClockedPeripheralTakesGuestWritesThroughTheEngine) {
  clock_on = true;
  // str r1, [r0, #0x2c]; b .
  const uint8_t code[] = {0xC1, 0x62, 0xFE, 0xE7};
  engine.map_ram(0x20000000, 0x1000, UC_PROT_ALL);
  engine.write_memory(0x20000000, code);
  // With r0 at the model's base, the store goes to 0x40000000 + 0x2C, which is ARR.
  engine.set_reg(UC_ARM_REG_R0, 0x40000000);
  engine.set_reg(UC_ARM_REG_R1, 0xBEEF);
  ASSERT_EQ(engine.run(0x20000000, 1), UC_ERR_OK);
  EXPECT_EQ(bus.peek(0x4000002C, 4), 0xBEEFU);
  EXPECT_TRUE(log.guest_errors().empty());
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

struct ChangeCase {
  const char* what;
  uint32_t before;
  uint32_t after;
  // Compared as a whole vector, so the order of the strings matters and an empty list means no
  // change is reported.
  std::vector<std::string> expected;
};

class DescribeChanges : public ::testing::TestWithParam<ChangeCase> {};

// Fields as the flight recorder names them: PLLN-like multi-bit fields in decimal, flags 0/1, other bits by
// number in runs.
TEST_P(DescribeChanges, NamesEveryChangedFieldAndEveryOtherChangedBitRun) {
  // The numbers are the lowest bit and the width: DIV is nine bits from bit 4, bits 12:4, which is
  // why 400 fits. A field without a width is a single bit.
  const std::vector<RegisterField> fields{{"EN", 0}, {"DIV", 4, 9}, {"RDY", 17}};
  const auto& c = GetParam();
  EXPECT_EQ(describe_changes(fields, c.before, c.after), c.expected) << c.what;
}

// Bits 24 and 25 change side by side and share one hex entry, while bits 14 and 31 are apart and
// get one each, lowest first. In the mixed case DIV goes from 3 to 5 and RDY from 1 to 0, in the
// order of the field table.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeChanges,
    ::testing::Values(ChangeCase{"nothing", 0x1234, 0x1234, {}}, ChangeCase{"a flag", 0, 1, {"EN 0->1"}},
                      ChangeCase{"a field in decimal", 192U << 4, 400U << 4, {"DIV 192->400"}},
                      ChangeCase{
                          "flag and field in table order", (1U << 17) | (3U << 4), 5U << 4, {"DIV 3->5", "RDY 1->0"}},
                      ChangeCase{"an unnamed bit", 0, 1U << 20, {"bit 20 0->1"}},
                      ChangeCase{"an unnamed run in hex", 0, 0x3U << 24, {"bits 25:24 0x0->0x3"}},
                      ChangeCase{"two separate unnamed runs", 1U << 31, 1U << 14, {"bit 14 0->1", "bit 31 1->0"}}));

}  // namespace
}  // namespace vboard
