// Registers by name through the command: --print and --set, `vboard regs` and `vboard svd`, on the real image
// stopped at main (the bring-up has not run, so every value below is a reset value or what --set wrote).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/machine.hpp"
#include "board/register_names.hpp"
#include "cli_run.hpp"

namespace {

using vboard::testing::vboard;

// Checks register names through the command's run, regs and svd subcommands, matching exit codes
// and text or parsed output against fixed values. Each test makes its own runs, so no order
// between tests is needed. The svd test instead takes its expected values from the register tables
// of a Machine built in the test process, and uses two helpers to run xmllint and split its
// output. The image string starts with a space so that it can follow a subcommand directly.
const std::string image = std::string(" ") + FIRMWARE_ELF;

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// made of letters and digits only.
struct PrintCase {
  const char* name;
  std::string arguments;
  int exit_code;
  const char* says;  // in the report's text, or on standard error when the exit code is 64
};

class RegisterByNameTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(RegisterByNameTest, ReadsWritesOrRefuses) {
  const PrintCase& c = GetParam();
  const auto result = vboard("run" + image + " --until main " + c.arguments);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  // Exit code 64 puts the message on standard error; for other codes the text is looked for in the
  // report.
  const std::string& where = c.exit_code == 64 ? result.err : result.out;
  EXPECT_NE(where.find(c.says), std::string::npos) << where;
}

// The numbers follow from the reset value 0x24003010 of PLLCFGR, where PLLN is bits 6 to 14:
// 0x3000 >> 6 = 192. Writing 300 replaces only those bits, 300 << 6 = 0x4b00, so PLLM=16 and
// PLLQ=4 survive and the register reads 0x24004b10. Nine bits end at 511, which makes 512 the
// first value refused. Likewise 0x83 in RCC.CR is HSION, HSIRDY and 16 << 3 for HSITRIM.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterByNameTest,
    ::testing::Values(
        PrintCase{"RegisterWithItsFields", "--print RCC.CR", 0,
                  "RCC.CR = 0x00000083 (PLLSAIRDY=0 PLLSAION=0 PLLI2SRDY=0 PLLI2SON=0 PLLRDY=0 PLLON=0 CSSON=0 "
                  "HSEBYP=0 HSERDY=0 HSEON=0 HSICAL=0 HSITRIM=16 HSIRDY=1 HSION=1)"},
        PrintCase{"Field", "--print rcc.pllcfgr.plln", 0, "RCC.PLLCFGR.PLLN = 192 (0x000000c0)"},
        PrintCase{"FieldWriteIsReadModifyWrite", "--set RCC.PLLCFGR.PLLN=300 --print RCC.PLLCFGR", 0,
                  "RCC.PLLCFGR = 0x24004b10 (PLLQ=4 PLLSRC=0 PLLP=0 PLLN=300 PLLM=16)"},
        PrintCase{"RegisterWrite", "--set RCC.PLLCFGR=0x24003011 --print RCC.PLLCFGR.PLLM", 0, "RCC.PLLCFGR.PLLM = 17"},
        PrintCase{"BadRegister", "--print RCC.PLLCFG", 64,
                  "--print RCC.PLLCFG: RCC has no register PLLCFG; did you "
                  "mean RCC.PLLCFGR"},
        PrintCase{"BadPeripheral", "--set RC.CR=1", 64,
                  "unknown symbol; use a variable name from the image or a "
                  "0x address; did you mean RCC.CR"},
        PrintCase{"BadField", "--set RCC.CR.HSIONN=1", 64, "RCC.CR has no field HSIONN; did you mean RCC.CR.HSION"},
        PrintCase{"FieldValueTooWide", "--set RCC.PLLCFGR.PLLN=512", 64,
                  "RCC.PLLCFGR.PLLN is 9 bits wide, so it holds 0 to 511; 512 does not fit"},
        PrintCase{"ReadOnlyRegister", "--set SCS.CPUID=0", 64, "SCS.CPUID is read-only"}),
    [](const auto& info) { return std::string(info.param.name); });

// One --print takes several names separated by commas. A whole register becomes an object with its
// value and fields, while a single field is a bare number.
TEST(RegisterByName, JsonGivesTheValueAndAnObjectOfFields) {
  const auto result = vboard("run" + image + " --until main --json --print RCC.CR,RCC.PLLCFGR.PLLN");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto values = nlohmann::json::parse(result.out)["values"];
  EXPECT_EQ(values["RCC.CR"]["value"], 0x83);
  EXPECT_EQ(values["RCC.CR"]["fields"]["HSITRIM"], 16);
  EXPECT_EQ(values["RCC.CR"]["fields"]["PLLRDY"], 0);
  EXPECT_EQ(values["RCC.PLLCFGR.PLLN"], 192);
}

TEST(RegsCommand, ListsThePeripheralsFromTheBoardTable) {
  const auto result = vboard("regs" + image + " --json");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto list = nlohmann::json::parse(result.out);
  // Without this flag a list that lacks TIM1 would pass, since the checks in the loop would not
  // run.
  bool tim1 = false;
  for (const auto& periph : list) {
    if (periph["name"] == "TIM1") {
      tim1 = true;
      EXPECT_EQ(periph["base"], 0x40010000);
      EXPECT_EQ(periph["size"], 0x400);
      EXPECT_EQ(periph["interrupts"], nlohmann::json({24, 25, 26, 27}));
      EXPECT_NE(periph["clock"].get<std::string>().find("APB2ENR"), std::string::npos);
    }
  }
  EXPECT_TRUE(tim1);
  const auto text = vboard("regs" + image);
  // The match includes the column spacing, so a change to the table's layout fails here too.
  EXPECT_NE(text.out.find("RCC      0x40023800  0x400"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("no-hse,no-lsi,pll-no-lock"), std::string::npos) << text.out;
}

TEST(RegsCommand, GivesOnePeripheralsRegistersAfterTheRun) {
  const auto result = vboard("regs" + image + " RCC --until main --set RCC.PLLCFGR.PLLN=300 --json");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["outcome"], "until");
  bool found = false;
  uint32_t last_offset = 0;
  for (const auto& reg : json["registers"]) {
    // Checked before the name filter below, so the order is tested over the whole list and not
    // just at PLLCFGR. Equal offsets are allowed.
    EXPECT_GE(reg["offset"].get<uint32_t>(), last_offset) << "registers in address order";
    last_offset = reg["offset"].get<uint32_t>();
    if (reg["name"] != "PLLCFGR") {
      continue;
    }
    found = true;
    EXPECT_EQ(reg["address"], 0x40023804);
    EXPECT_EQ(reg["reset"], 0x24003010);
    EXPECT_EQ(reg["access"], "read-write");
    // The value shows what --set wrote while the reset column keeps 0x24003010, so the listing
    // must take the two from different places.
    EXPECT_EQ(reg["value"], 0x24004b10);
    for (const auto& field : reg["fields"]) {
      if (field["name"] == "PLLN") {
        EXPECT_EQ(field["lsb"], 6);
        EXPECT_EQ(field["width"], 9);
        EXPECT_EQ(field["reset"], 192);
        EXPECT_EQ(field["value"], 300);
      }
    }
  }
  EXPECT_TRUE(found);

  // A lower-case name with a register part narrows the listing to that register, so PLLCFGR must
  // not appear in it.
  const auto one = vboard("regs" + image + " rcc.cr --until main");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("CR          reset 0x00000083  read-write = 0x00000083"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("[25]    PLLRDY      r     = 0"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("PLLCFGR"), std::string::npos) << one.out;

  const auto bad = vboard("regs" + image + " RCCC --until main");
  EXPECT_EQ(bad.exit_code, 64);
  EXPECT_NE(bad.err.find("did you mean RCC"), std::string::npos) << bad.err;
  // Options whose work the listing would not do are refused, not dropped: a state it would not save or resume.
  for (const std::string option : {"--gdb 0", "--save-state regs.state", "--load-state regs.state", "--log guest",
                                    "--log-file regs.log"}) {
    // The message names the option without its argument: "--gdb 0" is cut at the space to "--gdb".
    const auto refused = vboard("regs" + image + " RCC " + option);
    EXPECT_EQ(refused.exit_code, 64) << option;
    EXPECT_NE(refused.err.find("regs does not take " + option.substr(0, option.find(' '))), std::string::npos)
        << refused.err;
  }
  // A dump it cannot write is a lost output, as for vboard run: the listing, one line, exit 74.
  const auto lost = vboard("regs" + image + " RCC.CR --until main --vcd /dev/full");
  // On Linux each write to /dev/full fails for lack of space, which gives a write error without
  // filling a disk.
  EXPECT_EQ(lost.exit_code, 74) << lost.err;
  EXPECT_EQ(lost.err.rfind("vboard: ", 0), 0U) << lost.err;
  EXPECT_NE(lost.err.find("/dev/full"), std::string::npos) << lost.err;
  // The listing still reaches standard output although the dump failed.
  EXPECT_NE(lost.out.find("CR          reset 0x00000083"), std::string::npos) << lost.out;
}

// Runs a shell command and returns its standard output.
std::string shell(const std::string& command, int& status) {
  // The pointer closes the pipe if appending to the string throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    out.append(buffer, got);
  }
  // Release hands the pipe over so that it is closed once, here, where the wait status can be
  // kept. The status is 0 only when the command exited with 0.
  status = ::pclose(pipe.release());
  return out;
}

// Splits at newlines. A final newline adds no empty last entry, but empty lines in between are
// kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // With no newline left, end is npos and the count is huge; substr cuts it to the rest of the
    // text.
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// The description is well-formed XML (xmllint), and read back with XPath it has every modelled register at its
// address with its reset value, as the models' tables give them.
TEST(SvdCommand, WritesEveryModelledRegisterAtItsAddressWithItsResetValue) {
  const auto directory = vboard::testing::scratch_directory();
  const auto svd = (directory / "board.svd").string();
  const int code = std::system((std::string(VBOARD_EXE) + " svd > " + svd).c_str());
  ASSERT_EQ(code, 0);
  int status = 0;
  shell("xmllint --noout " + svd + " 2>&1", status);
  ASSERT_EQ(status, 0) << "xmllint finds the description malformed";
  // The XPath sits inside double quotes on the shell's command line, so expressions must quote
  // their strings with single quotes. The one newline that ends the output is dropped to allow
  // exact comparison.
  const auto query = [&](const std::string& xpath) {
    int rc = 0;
    std::string out = shell("xmllint --xpath \"" + xpath + "\" " + svd + " 2>/dev/null", rc);
    if (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return out;
  };
  EXPECT_EQ(query("string(/device/cpu/name)"), "CM7");
  EXPECT_EQ(query("string(/device/cpu/fpuPresent)"), "true");
  EXPECT_EQ(query("string(/device/cpu/fpuDP)"), "false");
  EXPECT_EQ(query("//peripheral[name='TIM1']/interrupt/value/text()"), "24\n25\n26\n27");
  EXPECT_EQ(query("string(//peripheral[name='TIM1']/interrupt[value='24']/name)"), "TIM1_BRK_TIM9");
  EXPECT_EQ(query("string(//peripheral[name='RCC']/registers/register[name='PLLCFGR']/fields/field[name='PLLN']/"
                  "bitWidth)"),
            "9");
  EXPECT_EQ(query("string(//peripheral[name='RCC']/registers/register[name='CR']/fields/field[name='PLLRDY']/"
                  "access)"),
            "read-only");

  // Every peripheral's name (as its element), base address and registers' name, offset and reset value, in
  // document order, from one query: a peripheral's lines run from its name to the next one's.
  struct Described {
    std::string base;
    std::vector<std::string> registers;
  };
  std::map<std::string, Described> described;
  // Points into the map, whose elements stay in place when others are inserted.
  Described* current = nullptr;
  for (const auto& line : lines(query("//peripheral/name | //peripheral/baseAddress/text() | "
                                      "//peripheral/registers/register/*[self::name or self::addressOffset or "
                                      "self::resetValue]/text()"))) {
    // The tags take 6 + 7 = 13 characters, so "<name>RCC</name>", 16 long, gives the 3 characters
    // from position 6. Only peripheral names come as elements; register names come as bare text
    // and cannot be mistaken for them.
    if (line.rfind("<name>", 0) == 0 && line.size() > 13) {
      current = &described[line.substr(6, line.size() - 13)];
    } else if (current != nullptr && current->base.empty()) {
      // The first line after a name is taken as the base address, which relies on baseAddress
      // coming before the registers in the description.
      current->base = line;
    } else if (current != nullptr) {
      current->registers.push_back(line);
    }
  }
  const vboard::Machine machine;
  size_t registers = 0;
  for (const auto& entry : vboard::board_registers(machine)) {
    // A peripheral without a register block has no rows to compare.
    if (entry.block == nullptr) {
      continue;
    }
    const std::string periph(entry.info->name);
    // Must come before the lookups by operator[], which would add an empty entry for a missing
    // name.
    ASSERT_TRUE(described.count(periph)) << periph << " is not described";
    EXPECT_EQ(std::stoul(described[periph].base, nullptr, 16), entry.info->base) << periph;
    const auto& found = described[periph].registers;
    std::vector<std::string> expected;
    for (const auto* row : vboard::rows_by_offset(*entry.block)) {
      char offset[16];
      char reset[16];
      // The comparison is of text, so the formats must match the description's: an offset without
      // padding, such as 0x4, and a reset value of eight digits, such as 0x24003010.
      std::snprintf(offset, sizeof offset, "0x%x", row->offset);
      std::snprintf(reset, sizeof reset, "0x%08x", row->reset);
      expected.insert(expected.end(), {row->name, offset, reset});
      ++registers;
    }
    // Comparing whole lists also catches an extra, missing or misplaced register.
    EXPECT_EQ(found, expected) << periph;
  }
  // Guards against a pass in which the tables gave few or no rows to compare.
  EXPECT_GT(registers, 500U);
  std::filesystem::remove_all(directory);
}

}  // namespace
