// The whole bring-up sequence of main on the real image, and every fault the board can inject: where each run
// stops (the routine owning the failing wait, the file and line _Error_Handler is given), that nothing after it
// was configured and that the self-test did not run; without a fault, the idle loop serving its interrupts.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/board_table.hpp"
#include "board_run.hpp"

namespace vboard::testing {
namespace {

// The bring-up steps of main, in their fixed order.
const std::vector<std::string> bring_up_order{"HAL_Init",
                                              "SystemClock_Config",
                                              "MX_GPIO_Init",
                                              "MX_ADC3_Init",
                                              "MX_CRC_Init",
                                              "MX_DCMI_Init",
                                              "MX_DMA2D_Init",
                                              "MX_FMC_Init",
                                              "MX_I2C1_Init",
                                              "MX_I2C3_Init",
                                              "MX_LTDC_Init",
                                              "MX_QUADSPI_Init",
                                              "MX_RTC_Init",
                                              "MX_SAI2_Init",
                                              "MX_SPDIFRX_Init",
                                              "MX_SPI2_Init",
                                              "MX_TIM1_Init",
                                              "MX_TIM2_Init",
                                              "MX_TIM3_Init",
                                              "MX_TIM5_Init",
                                              "MX_TIM8_Init",
                                              "MX_TIM12_Init",
                                              "MX_USART1_UART_Init",
                                              "MX_USART6_UART_Init",
                                              "MX_USB_OTG_HS_HCD_Init",
                                              "MX_USB_OTG_FS_HCD_Init"};

constexpr uint32_t rcc = 0x40023800;
// The RCC registers whose enable bits the bring-up sets, with their reset values.
const std::map<std::string, std::pair<uint32_t, uint32_t>> enable_registers{
    {"AHB1ENR", {0x30, 0x00100000}}, {"AHB2ENR", {0x34, 0}}, {"AHB3ENR", {0x38, 0}},
    {"APB1ENR", {0x40, 0}},          {"APB2ENR", {0x44, 0}}, {"BDCR", {0x70, 0}}};

std::vector<std::string> routines_of(const RunReport& report) {
  std::vector<std::string> names;
  for (const auto& step : report.timeline) {
    names.push_back(step.routine);
  }
  return names;
}

// The line of the one call `call` in the main source.
int line_of(const std::string& call) {
  std::ifstream source(MAIN_SOURCE);
  std::string text;
  int found = 0;
  for (int line = 1; std::getline(source, text); ++line) {
    if (text.find(call) != std::string::npos) {
      EXPECT_EQ(found, 0) << call << " appears twice in " << MAIN_SOURCE;
      found = line;
    }
  }
  EXPECT_NE(found, 0) << call << " not found in " << MAIN_SOURCE;
  return found;
}

std::string c_string_at(const Machine& machine, uint32_t address) {
  std::string text;
  for (uint32_t at = address; text.size() < 256; ++at) {
    const char c = static_cast<char>(machine.debug_read(at, 1));
    if (c == '\0') {
      break;
    }
    text.push_back(c);
  }
  return text;
}

// Which RCC enable bits each bring-up routine switches on, from a fault-free run's register trace: the bits a
// write during the routine set that were clear before it.
using EnableBits = std::map<std::string, std::map<std::string, uint32_t>>;  // routine -> register -> bits

const EnableBits& enable_bits_by_routine() {
  static const EnableBits bits = [] {
    RunOptions options;
    options.timeline = true;
    options.trace.mmio = true;
    options.trace.mmio_peripherals = {"RCC"};
    const RunReport report = boot(options);
    EXPECT_EQ(report.outcome, "idle");
    std::map<std::string, uint32_t> value;
    for (const auto& [name, reg] : enable_registers) {
      value[name] = reg.second;
    }
    EnableBits result;
    for (const auto& access : report.trace->mmio) {
      const auto reg = enable_registers.find(access.register_name);
      if (!access.write || reg == enable_registers.end()) {
        continue;
      }
      const uint32_t newly_set = access.value & ~value[access.register_name];
      value[access.register_name] |= access.value;
      for (const auto& step : report.timeline) {
        if (newly_set != 0 && access.time >= step.start && access.time <= step.start + step.duration) {
          result[step.routine][access.register_name] |= newly_set;
        }
      }
    }
    return result;
  }();
  return bits;
}

TEST(BringUpSequence, MainRunsEveryStepOnceInOrderThenTheSelfTestThenIdles) {
  RunOptions options;
  options.timeline = true;
  options.trace.calls = {"Fft_init", "Fft_process"};
  const RunReport report = boot(options);
  ASSERT_EQ(report.outcome, "idle");
  EXPECT_EQ(report.test_index, 213U);
  EXPECT_EQ(routines_of(report), bring_up_order);
  for (const auto& step : report.timeline) {
    EXPECT_TRUE(step.returned) << step.routine;
  }
  // The self-test starts after the last step has returned.
  ASSERT_FALSE(report.trace->calls.empty());
  const auto& last = report.timeline.back();
  EXPECT_EQ(report.trace->calls.front().function, "Fft_init");
  EXPECT_GE(report.trace->calls.front().time, last.start + last.duration);
}

TEST(BringUpSequence, EveryBringUpRoutineIsPrivateToTheMainModule) {
  for (const auto& symbol : firmware().symbols.all()) {
    if (symbol.kind == SymbolKind::function && symbol.demangled.rfind("MX_", 0) == 0) {
      EXPECT_EQ(symbol.binding, SymbolBinding::local) << symbol.demangled;
      EXPECT_NE(std::find(bring_up_order.begin(), bring_up_order.end(), symbol.demangled), bring_up_order.end())
          << symbol.demangled << " is not a step of main";
    }
  }
}

// Idle, the time base and SysTick keep ticking, and the lines the bring-up enabled are served: a pended
// interrupt of each returns to the idle loop.
TEST(BringUpSequence, IdleLoopKeepsServingTheEnabledInterruptLines) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  const uint32_t tick = run->read_value("uwTick");
  EXPECT_EQ(machine.debug_read(0xE000E010, 4) & 0x3U, 0x3U) << "SysTick on, with TICKINT";
  struct Line {
    const char* name;
    int irq;
    const char* enabled_by;  // the step whose MSP enables the line
  };
  const Line lines[] = {{"TIM6", 54, "HAL_Init"},
                        {"OTG_FS", 67, "MX_USB_OTG_FS_HCD_Init"},
                        {"OTG_HS", 77, "MX_USB_OTG_HS_HCD_Init"},
                        {"LTDC", 88, "MX_LTDC_Init"},
                        {"DMA2D", 90, "MX_DMA2D_Init"}};
  for (const Line& line : lines) {
    const uint32_t iser = machine.debug_read(0xE000E100 + 4 * (line.irq / 32), 4);
    EXPECT_NE(iser & (1U << (line.irq % 32)), 0U) << line.name << " not enabled by " << line.enabled_by;
    machine.exceptions().set_pending(exception_number::first_irq + line.irq, true);
  }
  ASSERT_EQ(run->run().outcome, "idle") << "a pended line must be served and return to the idle loop";
  EXPECT_GE(run->read_value("uwTick"), tick + 4) << "the time base keeps counting";
}

struct FaultCase {
  const char* fault;
  const char* owner;  // the routine whose HAL call fails; nullptr: the fault hits nothing the system uses
  const char* call;   // that call as written in the main source
};

// Every fault the board declares, with the step it stops.
const FaultCase fault_table[] = {
    {"no-hse", "SystemClock_Config", "HAL_RCC_OscConfig(&RCC_OscInitStruct)"},
    {"no-lsi", "SystemClock_Config", "HAL_RCC_OscConfig(&RCC_OscInitStruct)"},
    {"pll-no-lock", "SystemClock_Config", "HAL_RCC_OscConfig(&RCC_OscInitStruct)"},
    {"overdrive-stuck", "SystemClock_Config", "HAL_PWREx_EnableOverDrive()"},
    {"usart-no-teack", "MX_USART1_UART_Init", "HAL_UART_Init(&huart1)"},
    {"usart1-no-teack", "MX_USART1_UART_Init", "HAL_UART_Init(&huart1)"},
    {"usart2-no-teack", nullptr, nullptr},
    {"usart3-no-teack", nullptr, nullptr},
    {"uart4-no-teack", nullptr, nullptr},
    {"uart5-no-teack", nullptr, nullptr},
    {"usart6-no-teack", "MX_USART6_UART_Init", "HAL_UART_Init(&huart6)"},
    {"uart7-no-teack", nullptr, nullptr},
    {"uart8-no-teack", nullptr, nullptr},
    {"usb-fs-reset-stuck", "MX_USB_OTG_FS_HCD_Init", "HAL_HCD_Init(&hhcd_USB_OTG_FS)"},
    {"usb-hs-reset-stuck", "MX_USB_OTG_HS_HCD_Init", "HAL_HCD_Init(&hhcd_USB_OTG_HS)"},
    {"rtc-no-clock", "MX_RTC_Init", "HAL_RTC_Init(&hrtc)"},
    {"qspi-busy", "MX_QUADSPI_Init", "HAL_QSPI_Init(&hqspi)"},
};

const FaultCase* case_of(const std::string& fault) {
  for (const FaultCase& c : fault_table) {
    if (fault == c.fault) {
      return &c;
    }
  }
  return nullptr;
}

std::vector<std::string> board_fault_names() {
  std::vector<std::string> names;
  for (const auto& fault : board_faults()) {
    names.emplace_back(fault.name);
  }
  return names;
}

class EveryFault : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFault, StopsInErrorHandlerAtTheOwningCallWithNothingAfterItConfigured) {
  const FaultCase* c = case_of(GetParam());
  ASSERT_NE(c, nullptr) << "--fault " << GetParam() << " has no row in the fault table: add where it stops";
  RunOptions options;
  options.timeline = true;
  options.faults = {GetParam()};
  options.trace.calls = {"Fft_init"};
  if (c->owner == nullptr) {
    EXPECT_EQ(boot(options).outcome, "idle") << "no peripheral of the system suffers this fault";
    return;
  }
  options.until = "_Error_Handler";
  auto run = prepare(options);
  Machine& machine = run->machine();
  const RunReport stopped = run->run();
  ASSERT_EQ(stopped.outcome, "until") << "_Error_Handler never entered";
  // _Error_Handler(file, line): the main source and the line of the failing call.
  const std::string file = c_string_at(machine, machine.engine().reg(UC_ARM_REG_R0));
  EXPECT_TRUE(file.size() >= 12 && file.compare(file.size() - 12, 12, "Src/main.cpp") == 0) << file;
  EXPECT_EQ(static_cast<int>(machine.engine().reg(UC_ARM_REG_R1)), line_of(std::string("check_hal(") + c->call));

  // It never returns: run on from its entry, and the core spins inside it.
  const uint32_t entry = machine.pc();
  machine.remove_breakpoint(entry);
  const StopInfo stop = machine.run(RunLimits{.instructions = 1'000'000});
  EXPECT_EQ(stop.kind, StopKind::spin);
  const auto spinning_in = firmware().symbols.function_at(stop.pc);
  EXPECT_EQ(spinning_in ? spinning_in->demangled : "?", "_Error_Handler");

  // The report of the stop at its entry: the owner's call still open, nothing after it, no self-test.
  const RunReport& report = stopped;
  ASSERT_FALSE(report.timeline.empty());
  EXPECT_EQ(report.timeline.back().routine, c->owner);
  EXPECT_FALSE(report.timeline.back().returned);
  EXPECT_TRUE(report.trace->calls.empty()) << "the self-test must not run";
  EXPECT_EQ(report.test_index, 0U);

  // Every step after the owner left its clock enables at their reset values.
  const auto owner = std::find(bring_up_order.begin(), bring_up_order.end(), c->owner);
  ASSERT_NE(owner, bring_up_order.end());
  for (auto later = owner + 1; later != bring_up_order.end(); ++later) {
    const auto found = enable_bits_by_routine().find(*later);
    if (found == enable_bits_by_routine().end()) {
      continue;
    }
    for (const auto& [reg, bits] : found->second) {
      const auto& [offset, reset] = enable_registers.at(reg);
      EXPECT_EQ(machine.debug_read(rcc + offset, 4) & bits, reset & bits) << *later << " configured: RCC " << reg;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Board, EveryFault, ::testing::ValuesIn(board_fault_names()), [](const auto& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// The attribution the fault cases rely on finds the enables the MSP call-backs are known to set.
TEST(BringUpSequence, EnableBitsAreAttributedToTheRoutinesThatSetThem) {
  const EnableBits& bits = enable_bits_by_routine();
  EXPECT_EQ(bits.at("MX_GPIO_Init").at("AHB1ENR"), 0x7FFU);
  EXPECT_EQ(bits.at("MX_CRC_Init").at("AHB1ENR"), 1U << 12);
  EXPECT_EQ(bits.at("MX_RTC_Init").at("BDCR"), 1U << 15);
}

}  // namespace
}  // namespace vboard::testing
