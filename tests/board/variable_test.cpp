// --print and --set by the image's typed variables: members, nested members, array elements and slices, pointers
// followed on the board, floats as floats, enumerators by name; values that do not fit the variable's type and
// paths that name nothing are refused before the run. One booted board answers every print.

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "board_run.hpp"

namespace vboard {
namespace {

using testing::firmware;
using testing::symbol_address;

// Tests typed printing and setting of firmware variables through the run's options and report. The
// print tests share one run: suite setup requests the paths of all their cases together, runs the
// board, and keeps the run and its report in static members. Free helpers then look up a path's
// typed value in the report, or read the same memory raw for an independent expected value. The
// refusal cases need no finished run, since constructing one must already throw. The final test
// makes its own run, stopped at main, to read back what it set.
struct PrintCase {
  const char* name;
  std::string path;
  std::string text;  // the text report's rendering, or the start of it when it ends with "..."
};

class VariablePrintTest : public ::testing::TestWithParam<PrintCase> {
 public:
  static std::vector<std::string> paths();
  // The paths must be in the options before the run, because tests can look up only what the
  // report already holds. release() hands ownership to the raw static pointer, so
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() {
    RunOptions options;
    options.prints = paths();
    run_ = testing::prepare(options).release();
    report_ = new RunReport(run_->run());
  }
  static void TearDownTestSuite() {
    delete report_;
    delete run_;
  }
  // Static because GoogleTest builds a new fixture object for each test, and public because the
  // free functions input_sample and value_of read them.
  static FirmwareRun* run_;
  static RunReport* report_;
};

FirmwareRun* VariablePrintTest::run_ = nullptr;
RunReport* VariablePrintTest::report_ = nullptr;

// Takes the expected value from board memory as raw bits, bypassing the variable printing under
// test. Elements are 4 bytes apart, so index 3 is read at the array's address plus 12.
float input_sample(unsigned index) {
  const uint32_t bits =
      VariablePrintTest::run_->machine().debug_read(symbol_address("testInput_f32_10khz") + 4 * index, 4);
  return testing::as_float(bits);
}

// to_chars without a precision gives the fewest digits that parse back to the same float. It
// writes no terminating null, so the string is built from the buffer's start and the returned end.
std::string shortest(float value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// A row added here is both requested from the shared run, through paths(), and checked by
// ReadsAsItsType. The function-local static is built on first use, so neither caller depends on
// static initialization order.
const std::vector<PrintCase>& print_cases() {
  static const std::vector<PrintCase> cases{
      {"StructMember", "huart1.Init.BaudRate", "115200"},
      {"NestedArrayMember", "hltdc.LayerCfg[0].WindowX1", "480"},
      {"Enumerator", "huart1.gState", "HAL_UART_STATE_READY"},
      {"PointerMember", "huart1.Instance", "0x40011000"},
      {"Struct", "huart1.Init", "{ BaudRate = 115200, WordLength = ..."},
      {"WholeStruct", "huart1", "{ Instance = 0x40011000, Init = { BaudRate = 115200, ..."},
      {"FloatArrayBounded", "testInput_f32_10khz", "[ ..."},
  };
  return cases;
}

std::vector<std::string> VariablePrintTest::paths() {
  std::vector<std::string> names;
  for (const auto& c : print_cases()) {
    names.push_back(c.path);
  }
  // Paths that the TEST_F cases look up themselves, with no fixed text to compare. A new lookup in
  // those tests needs its path here or in print_cases().
  for (const char* extra :
       {"testInput_f32_10khz[3]", "testInput_f32_10khz[0:8]", "huart1.Instance->BRR", "0x4001100C"}) {
    names.emplace_back(extra);
  }
  return names;
}

// A missing path records a failure and yields an empty static value, so the caller's reference
// stays valid and the end iterator is not dereferenced.
const VariableValue& value_of(const std::string& path) {
  const auto found = VariablePrintTest::report_->variable_values.find(path);
  EXPECT_NE(found, VariablePrintTest::report_->variable_values.end()) << path << " was not read as a variable";
  static const VariableValue none;
  return found == VariablePrintTest::report_->variable_values.end() ? none : found->second;
}

TEST_P(VariablePrintTest, ReadsAsItsType) {
  const auto& param = GetParam();
  ASSERT_EQ(report_->outcome, "idle");
  const std::string text = format_variable(value_of(param.path));
  // Drops the three dots and compares only that many leading characters: "[ ..." has 5, so just "[
  // " must match.
  if (param.text.size() > 3 && param.text.ends_with("...")) {
    EXPECT_EQ(text.substr(0, param.text.size() - 3), param.text.substr(0, param.text.size() - 3)) << text;
  } else {
    EXPECT_EQ(text, param.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VariablePrintTest, ::testing::ValuesIn(print_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VariablePrintTest, FloatsRoundTripAndSlicesAreLists) {
  const auto& element = value_of("testInput_f32_10khz[3]");
  ASSERT_EQ(element.kind, VariableValue::Kind::scalar);
  EXPECT_EQ(element.text, shortest(input_sample(3)));
  // The JSON value is a double, so it is narrowed before comparing; std::get also throws if the
  // value was stored as another type.
  EXPECT_EQ(static_cast<float>(std::get<double>(element.json)), input_sample(3));
  EXPECT_EQ(std::stof(element.text), input_sample(3)) << "the printed digits must give back the same float";

  const auto& slice = value_of("testInput_f32_10khz[0:8]");
  ASSERT_EQ(slice.kind, VariableValue::Kind::array);
  // Fatal, because the loop below indexes eight elements. The slice's end is exclusive: 0:8 covers
  // 0 to 7.
  ASSERT_EQ(slice.elements.size(), 8U);
  EXPECT_EQ(slice.more, 0U);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(slice.elements[i].text, shortest(input_sample(i))) << i;
  }

  const auto& whole = value_of("testInput_f32_10khz");
  EXPECT_EQ(whole.elements.size(), max_printed_elements);
  // Elements shown and elements left out must add up to the array's 2048.
  EXPECT_EQ(whole.more, 2048 - max_printed_elements);
  EXPECT_TRUE(format_variable(whole).ends_with(", ... (" + std::to_string(2048 - max_printed_elements) + " more) ]"));
}

TEST_F(VariablePrintTest, PointerIntoAPeripheralReadsTheRegister) {
  const auto& brr = value_of("huart1.Instance->BRR");
  ASSERT_EQ(brr.kind, VariableValue::Kind::scalar) << brr.text;
  // Zero also stands for "not found", so the check after the loop catches both a missing entry and
  // a register that reads zero.
  uint32_t by_address = 0;
  for (const auto& [name, value] : report_->values) {
    if (name == "0x4001100C") {
      by_address = value;
    }
  }
  EXPECT_NE(by_address, 0U) << "HAL_UART_Init programs BRR";
  EXPECT_EQ(std::get<uint64_t>(brr.json), by_address);
}

// Paths and values refused when the run is set up, before anything runs: one line naming the cause.
struct RefusalCase {
  const char* name;
  std::vector<std::string> prints;
  std::vector<Assignment> sets;
  std::string message;  // a part of the message
};

class VariableRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VariableRefusalTest, RefusedWithTheCause) {
  const auto& param = GetParam();
  RunOptions options;
  options.prints = param.prints;
  options.sets = param.sets;
  try {
    // The constructor itself must throw; run() is not called.
    FirmwareRun run(firmware(), options);
    FAIL() << "accepted";
  } catch (const BadInput& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(param.message), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Passes the value as text with the numeric field left at 0. RawBitsTooWide fills the numeric
// field instead, to reach the check on raw bits.
Assignment set(const std::string& target, const std::string& text) {
  return Assignment{target, 0, text, {}};
}

// Limits are probed just past the edge: index 2048 of 2048 elements, 65536 for 16 bits, 256 for 8.
// 1e39 exceeds the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariableRefusalTest,
    ::testing::Values(
        RefusalCase{"BadMember", {"huart1.Init.BaudRat"}, {}, "has no member BaudRat; did you mean BaudRate?"},
        RefusalCase{
            "BadNestedMember", {"hltdc.LayerCfg[0].WindowX"}, {}, "did you mean WindowX0, WindowX1 or WindowY0?"},
        RefusalCase{"IndexOutOfRange", {"testInput_f32_10khz[2048]"}, {}, "has 2048 elements (0 to 2047)"},
        RefusalCase{"SliceOutOfRange", {"testInput_f32_10khz[2040:2049]"}, {}, "out of range"},
        RefusalCase{"EmptySlice", {"testInput_f32_10khz[4:4]"}, {}, "END must be larger than FIRST"},
        RefusalCase{"DotOnPointer", {"huart1.Instance.BRR"}, {}, "follow it with huart1.Instance->BRR"},
        RefusalCase{"ArrowOnStruct", {"huart1->Init"}, {}, "not a pointer; write huart1.Init"},
        RefusalCase{"IndexOnScalar", {"refIndex[0]"}, {}, "which has no elements"},
        RefusalCase{"FloatIntoInteger", {}, {set("refIndex", "1.5")}, "1.5 does not fit refIndex, a uint32_t"},
        RefusalCase{"NegativeIntoUnsigned", {}, {set("refIndex", "-1")}, "whole numbers from 0 to 4294967295"},
        RefusalCase{"WiderThan32Bits", {}, {set("refIndex", "0x1FFFFFFFF")}, "does not fit refIndex, a uint32_t"},
        RefusalCase{"WiderThan16Bits", {}, {set("huart1.TxXferSize", "65536")}, "whole numbers from 0 to 65535"},
        RefusalCase{"NotAnEnumerator", {}, {set("huart1.gState", "HAL_UART_STATE_READX")}, "HAL_UART_STATE_RESET"},
        RefusalCase{"EnumeratorWidth", {}, {set("huart1.gState", "256")}, "whole numbers from 0 to 255"},
        RefusalCase{"FloatOverflow", {}, {set("testInput_f32_10khz[0]", "1e39")}, "a float (at most"},
        RefusalCase{"HexIntoFloat", {}, {set("testInput_f32_10khz[0]", "0x10")}, "a decimal number"},
        RefusalCase{"Struct", {}, {set("huart1.Init", "1")}, "set one of its members (BaudRate"},
        RefusalCase{"RawBitsTooWide", {}, {Assignment{"huart1.gState", 0x100}}, "of 8 bits"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes at main's entry in the variable's own type, read back where the run stops.
TEST(VariableSet, WritesInTheVariablesType) {
  RunOptions options;
  options.until = "main";
  options.sets = {set("testInput_f32_10khz[3]", "-1.25"), set("huart1.gState", "HAL_UART_STATE_BUSY_TX"),
                  set("huart1.TxXferSize", "65535"), set("refIndex", "0xFFFFFFFF"),
                  set("testInput_f32_10khz[4]", "0.1")};
  // TxXferCount is printed though not set, as the witness that the 16-bit write to TxXferSize did
  // not spill over.
  options.prints = {"testInput_f32_10khz[3:5]", "huart1.gState", "huart1.TxXferSize", "huart1.TxXferCount"};
  auto run = testing::prepare(options);
  const auto report = run->run();
  ASSERT_EQ(report.outcome, "until");
  // Slice 3:5 covers the two elements set above. 0.1 has no exact float, yet prints as 0.1 because
  // the shortest digits are used.
  EXPECT_EQ(format_variable(report.variable_values.at("testInput_f32_10khz[3:5]")), "[ -1.25, 0.1 ]");
  EXPECT_EQ(format_variable(report.variable_values.at("huart1.gState")), "HAL_UART_STATE_BUSY_TX");
  EXPECT_EQ(format_variable(report.variable_values.at("huart1.TxXferSize")), "65535");
  // Read straight from memory, so this checks all 32 bits without relying on the printing.
  EXPECT_EQ(run->machine().debug_read(symbol_address("refIndex"), 4), 0xFFFFFFFFU);
  // The member after a narrow one is left alone (the handle is in .bss, zero at main's entry).
  EXPECT_EQ(format_variable(report.variable_values.at("huart1.TxXferCount")), "0");
}

}  // namespace
}  // namespace vboard
