// Registers and fields by name, from the models' tables: lookups, suggestions, field writes, and the tables
// themselves as a debugger's register view reads them.
#include "board/register_names.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/error.hpp"
#include "board/machine.hpp"

namespace vboard {
namespace {

// One lookup and its expected result, in three shapes: error set means the lookup throws; error
// and canonical both null means it returns nothing without throwing; otherwise it returns
// canonical at address.
struct NameCase {
  const char* label;
  const char* text;
  const char* canonical;  // the name found, or nullptr
  // The register's address, also for a field: RCC.PLLCFGR.PLLN expects 0x40023804, that of
  // PLLCFGR.
  uint32_t address;
  const char* error;  // a part of the refusal, or nullptr
};

class RegisterNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegisterNameTest, FindsOrRefusesWithTheClosestNames) {
  const NameCase& c = GetParam();
  const Machine machine;
  const SymbolTable symbols;
  if (c.error != nullptr) {
    try {
      (void)find_register_name(machine, symbols, c.text, "--print");
      FAIL() << c.text << " was accepted";
    } catch (const BadInput& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      // rfind from position 0 matches at the start or not at all, so the message has to open with
      // the option passed in and the text as typed, such as "--print RCC.PLLCFG:".
      EXPECT_EQ(std::string(error.what()).rfind(std::string("--print ") + c.text + ":", 0), 0U) << error.what();
    }
    return;
  }
  const auto name = find_register_name(machine, symbols, c.text);
  // Text whose first part is no peripheral, such as huart1.Init, is not an error here: the empty
  // result leaves the caller free to read it as something else.
  if (c.canonical == nullptr) {
    EXPECT_FALSE(name) << c.text;
    return;
  }
  ASSERT_TRUE(name) << c.text;
  EXPECT_EQ(name->name(), c.canonical);
  EXPECT_EQ(name->address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterNameTest,
    ::testing::Values(NameCase{"Register", "RCC.CR", "RCC.CR", 0x40023800, nullptr},
                      NameCase{"FieldAnyCase", "rcc.pllcfgr.plln", "RCC.PLLCFGR.PLLN", 0x40023804, nullptr},
                      NameCase{"TimerRegister", "TIM2.ARR", "TIM2.ARR", 0x4000002C, nullptr},
                      // RM0385's name of RCC_CFGR bit 23, the I2S clock selection.
                      NameCase{"I2sSourceField", "RCC.CFGR.I2SSRC", "RCC.CFGR.I2SSRC", 0x40023808, nullptr},
                      NameCase{"CoreRegister", "scs.vtor", "SCS.VTOR", 0xE000ED08, nullptr},
                      NameCase{"NotAPeripheral", "huart1.Init", nullptr, 0, nullptr},
                      NameCase{"BadRegister", "RCC.PLLCFG", nullptr, 0, "did you mean RCC.PLLCFGR"},
                      NameCase{"FieldWithoutRegister", "RCC.HSION", nullptr, 0, "did you mean RCC.CR.HSION"},
                      NameCase{"BadField", "RCC.PLLCFGR.PLLNN", nullptr, 0, "did you mean RCC.PLLCFGR.PLLN"},
                      NameCase{"NothingClose", "RCC.XYZZYQ", nullptr, 0, "its registers are RCC.CR, RCC.PLLCFGR"},
                      NameCase{"PeripheralOnly", "RCC", nullptr, 0, "name a register of RCC"},
                      NameCase{"TooManyParts", "RCC.CR.HSION.X", nullptr, 0, "write PERIPH.REG or PERIPH.REG.FIELD"},
                      NameCase{"MemoryWindow", "SDRAM1.X", nullptr, 0, "no registers by name"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegisterNames, ASymbolOfTheImageWinsOverAPeripheralOfTheSameName) {
  const Machine machine;
  SymbolTable symbols;
  symbols.add(Symbol{.name = "crc", .demangled = "crc", .address = 0x20000000, .size = 4});
  // The symbol matches in its exact case only, while peripheral names match in any case: crc.CR
  // belongs to the image's variable, and CRC.CR still reaches the peripheral.
  EXPECT_FALSE(find_register_name(machine, symbols, "crc.CR"));
  EXPECT_TRUE(find_register_name(machine, symbols, "CRC.CR"));
}

TEST(RegisterNames, AnUnknownPeripheralGetsTheClosestFullNames) {
  const Machine machine;
  const auto names = closest_register_names(machine, "RC.CR");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "RCC.CR");
  // A name close to nothing gets an empty list, not a far-fetched suggestion.
  EXPECT_TRUE(closest_register_names(machine, "noSuchVariable").empty());
  EXPECT_EQ(did_you_mean({"A", "B", "C"}), "; did you mean A, B or C?");
}

TEST(RegisterNames, AFieldWriteChangesOnlyItsBitsAndRefusesWhatDoesNotFit) {
  Machine machine;
  const SymbolTable symbols;
  const auto plln = find_register_name(machine, symbols, "RCC.PLLCFGR.PLLN");
  ASSERT_TRUE(plln);
  // The whole word before the write is the reference for the bits outside the field, so the test
  // needs no reset value written into it.
  const uint32_t before = machine.debug_read(0x40023804, 4);
  EXPECT_EQ(read_register(machine, *plln), (before >> 6) & 0x1FFU);
  write_register(machine, *plln, 400);
  // PLLN is 9 bits from bit 6: the mask 0x1FF << 6 is 0x7FC0 and 400 << 6 is 0x6400. The other
  // bits must equal those read before.
  EXPECT_EQ(machine.debug_read(0x40023804, 4), (before & ~(0x1FFU << 6)) | (400U << 6));
  EXPECT_EQ(read_register(machine, *plln), 400U);

  // 511 is the largest value of 9 bits, 2^9 - 1, and 512 the first that needs a tenth, so the two
  // calls pin the limit from both sides.
  EXPECT_NO_THROW(check_register_write(*plln, 511, "--set RCC.PLLCFGR.PLLN"));
  try {
    check_register_write(*plln, 512, "--set RCC.PLLCFGR.PLLN");
    FAIL() << "512 fits no 9-bit field";
  } catch (const BadInput& error) {
    EXPECT_NE(std::string(error.what()).find("9 bits wide"), std::string::npos) << error.what();
  }
  const auto cpuid = find_register_name(machine, symbols, "SCS.CPUID");
  ASSERT_TRUE(cpuid);
  // Zero fits a field of whatever width, so this refusal is not about size: CPUID is a read-only
  // register.
  EXPECT_THROW(check_register_write(*cpuid, 0, "--set SCS.CPUID"), BadInput);
}

TEST(RegisterNames, FieldsDecodeMostSignificantFirst) {
  const Machine machine;
  const auto cr = find_register_name(machine, SymbolTable{}, "RCC.CR");
  ASSERT_TRUE(cr);
  // In 0x03036783, bits 15 to 8 hold 0x67 (HSICAL); the low byte 0x83 shifted right by 3 gives
  // 0x10 (HSITRIM).
  const auto fields = decode_fields(*cr->row, 0x03036783);
  ASSERT_GE(fields.size(), 3U);
  EXPECT_EQ(fields.front().name, "PLLSAIRDY");
  EXPECT_EQ(fields.back().name, "HSION");
  for (const auto& field : fields) {
    if (field.name == "HSICAL") {
      EXPECT_EQ(field.value, 0x67U);
    }
    if (field.name == "HSITRIM") {
      EXPECT_EQ(field.value, 0x10U);
    }
  }
}

// A debugger's register view needs one name per register and field, fields that fit and do not overlap, and
// registers at distinct word offsets inside the peripheral's window.
TEST(RegisterNames, EveryTableIsOneADebuggerCanRead) {
  const Machine machine;
  for (const auto& entry : board_registers(machine)) {
    // Entries without a register table have no rows to check.
    if (entry.block == nullptr) {
      continue;
    }
    const std::string periph(entry.info->name);
    std::set<std::string> names;
    std::set<uint32_t> offsets;
    for (const auto& row : entry.block->rows()) {
      EXPECT_TRUE(names.insert(row.name).second) << periph << "." << row.name << " twice";
      EXPECT_TRUE(offsets.insert(row.offset).second) << periph << "." << row.name << " shares its offset";
      EXPECT_EQ(row.offset % 4, 0U) << periph << "." << row.name;
      EXPECT_LT(row.offset, entry.info->size) << periph << "." << row.name;
      uint32_t used = 0;
      // Started afresh for each register, as is the used mask: a field name may come back in
      // another register, but not twice in the same one.
      std::set<std::string> fields;
      for (const auto& field : row.fields) {
        const std::string where = periph + "." + row.name + "." + field.name;
        EXPECT_TRUE(fields.insert(field.name).second) << where << " twice";
        ASSERT_GE(field.width, 1U) << where;
        // These two checks are ASSERTs because the mask below relies on them: with a width of at
        // least 1 and an end within 32, lsb is at most 31 and the shift is defined.
        ASSERT_LE(field.lsb + field.width, 32U) << where;
        // A 32-bit field is a case of its own because shifting a 32-bit value by 32 is undefined.
        // Otherwise a width of 9 at lsb 6 gives 0x1FF << 6 = 0x7FC0.
        const uint32_t mask = field.width == 32 ? 0xFFFFFFFFU : ((1U << field.width) - 1U) << field.lsb;
        EXPECT_EQ(used & mask, 0U) << where << " overlaps another field";
        used |= mask;
      }
    }
  }
}

}  // namespace
}  // namespace vboard
