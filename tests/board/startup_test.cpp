#include <gtest/gtest.h>

#include <vector>

#include "base/memory_map.hpp"
#include "board_run.hpp"

namespace vboard::testing {
namespace {

// RAM holds no zeros after power-on on a real chip; fill it so that only the start-up code can make the
// initialised and zero-initialised data right.
void scribble_sram(Machine& machine) {
  const std::vector<uint8_t> garbage(memory_map::sram_size, 0xA5);
  machine.engine().write_memory(memory_map::sram_base, garbage);
}

class AtMainEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions options;
    options.until = "main";
    run = prepare(options);
    scribble_sram(run->machine());
    report = run->run();
    ASSERT_EQ(report.outcome, "until");
    ASSERT_EQ(report.spin_symbol, "main");
  }
  std::unique_ptr<FirmwareRun> run;
  RunReport report;
};

TEST_F(AtMainEntry, InitialisedDataHoldItsValues) {
  EXPECT_EQ(run->read_value("doBitReverse"), 1U);
  EXPECT_EQ(run->read_value("refIndex"), 213U);
  EXPECT_EQ(run->read_value("SystemCoreClock"), 16000000U);
}

TEST_F(AtMainEntry, ZeroInitialisedDataIsZero) {
  EXPECT_EQ(run->read_value("testIndex"), 0U);
  EXPECT_EQ(run->read_value("ifftFlag"), 0U);
  const uint32_t start = symbol_address("_sbss");
  const uint32_t end = symbol_address("_ebss");
  ASSERT_LT(start, end);
  for (uint32_t address = start; address < end; address += 4) {
    ASSERT_EQ(run->machine().debug_read(address, 4), 0U) << "at " << std::hex << address;
  }
}

TEST_F(AtMainEntry, ClockControllerIsAtItsResetState) {
  EXPECT_EQ(run->read_value("0x40023800"), 0x00000083U);                // RCC CR: HSION, HSIRDY, HSITRIM 16
  EXPECT_EQ(run->read_value("0x40023804"), 0x24003010U);                // RCC PLLCFGR
  EXPECT_EQ(run->read_value("0x40023808"), 0U);                         // RCC CFGR
  EXPECT_EQ(run->read_value("0xE000ED08"), 0x08000000U);                // SCB VTOR
  EXPECT_EQ(run->read_value("0xE000ED88") & 0x00F00000U, 0x00F00000U);  // SCB CPACR: CP10 and CP11
}

TEST(Startup, NeverReachedUntilIsReportedWithTheNormalOutcome) {
  RunOptions options;
  options.until = "Default_Handler";
  const auto report = boot(options);
  EXPECT_EQ(report.outcome, "idle");
  EXPECT_EQ(report.until_not_reached, "Default_Handler");
}

// The break function malloc draws on: a request that would end inside the stack reservation below _estack is
// refused, one that ends where the reservation begins is granted.
struct BreakCase {
  const char* name;
  uint32_t increment;
  bool granted;
};

class BreakFunction : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakFunction, KeepsTheStackReservationFree) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  const uint32_t limit = symbol_address("_estack") - symbol_address("_Min_Stack_Size");
  const uint32_t start = limit - 0x100;
  machine.debug_write(symbol_address("sbrk_heap_end"), 4, start);
  const uint32_t result = call_on_board(machine, "_sbrk", GetParam().increment);
  EXPECT_EQ(result, GetParam().granted ? start : 0xFFFFFFFFU);
  EXPECT_EQ(run->read_value("sbrk_heap_end"), GetParam().granted ? start + GetParam().increment : start);
}

INSTANTIATE_TEST_SUITE_P(Requests, BreakFunction,
                         ::testing::Values(BreakCase{"EndingAtTheReservation", 0x100, true},
                                           BreakCase{"OneByteIntoTheReservation", 0x101, false},
                                           BreakCase{"EndingAtTheStackTop", 0x500, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
