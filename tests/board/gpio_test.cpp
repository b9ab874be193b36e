// The board's plain control lines on the real image: port clocks, start levels, the two EXTI event inputs and
// the pin ledger, checked through the models and the ledger after the boot.

#include "periph/gpio/gpio.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board_run.hpp"
#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio_fabric.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830;
constexpr uint32_t syscfg_exticr2 = 0x4001380C;
constexpr uint32_t syscfg_exticr4 = 0x40013814;
constexpr uint32_t exti_imr = 0x40013C00, exti_emr = 0x40013C04, exti_rtsr = 0x40013C08, exti_ftsr = 0x40013C0C,
                   exti_pr = 0x40013C14;
constexpr uint32_t port_register(int port, uint32_t offset) {
  return 0x40020000U + 0x400U * port + offset;
}
constexpr int port_c = 2, port_d = 3, port_g = 6, port_h = 7, port_i = 8, port_j = 9, port_k = 10;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

class BootedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    run = prepare_after_bring_up();
    report = run->run();
    ASSERT_EQ(report.outcome, "idle");
  }
  uint32_t read(uint32_t address) { return run->machine().debug_read(address, 4); }
  GpioFabric& fabric() { return *run->machine().context().gpio; }

  std::unique_ptr<FirmwareRun> run;
  RunReport report;
};

struct OutputCase {
  int port;
  int pin;
  bool level;
};

// Every output of the map: its data bit holds the start level, it was written before the pin became an output,
// and the ledger saw no transient.
TEST_F(BootedBoard, EachOutputComesUpAtItsStartLevelWithoutTransient) {
  const std::array<OutputCase, 9> outputs{{{port_d, 5, true},
                                           {port_i, 12, true},
                                           {port_k, 3, true},
                                           {port_i, 2, false},
                                           {port_i, 3, false},
                                           {port_h, 13, false},
                                           {port_g, 3, false},
                                           {port_g, 6, false},
                                           {port_g, 7, false}}};
  for (const auto& output : outputs) {
    const std::string name = pin_name(output.port, output.pin);
    const GpioPort& port = *fabric().port(output.port);
    EXPECT_EQ(port.pin_field("MODER", output.pin), 1U) << name;
    EXPECT_EQ(port.pin_field("OTYPER", output.pin), 0U) << name;
    EXPECT_EQ(port.pin_field("OSPEEDR", output.pin), 0U) << name;
    EXPECT_EQ(((read(port_register(output.port, 0x14)) >> output.pin) & 1U) != 0, output.level) << name;

    const auto& changes = fabric().ledger().pin(output.port, output.pin).changes;
    size_t level_at = changes.size();
    size_t output_at = changes.size();
    for (size_t at = 0; at < changes.size(); ++at) {
      if (level_at == changes.size() && changes[at].what.rfind("level", 0) == 0) {
        level_at = at;
      }
      if (output_at == changes.size() && changes[at].what == "MODER 0->1") {
        output_at = at;
      }
    }
    ASSERT_LT(output_at, changes.size()) << name << " never became an output";
    EXPECT_LT(level_at, output_at) << name << ": start level written after the pin became an output";
  }
  for (const auto& entry : report.guest_errors) {
    EXPECT_EQ(entry.message.find("pin "), std::string::npos) << entry.message;
  }
}

TEST_F(BootedBoard, EventLinesRouteToTheirPortsAndArmRisingEvents) {
  EXPECT_EQ((read(syscfg_exticr2) >> 8) & 0xFU, 3U) << "line 6 from port D";
  EXPECT_EQ((read(syscfg_exticr4) >> 4) & 0xFU, 8U) << "line 13 from port I";
  constexpr uint32_t lines = 1U << 6 | 1U << 13;
  EXPECT_EQ(read(exti_emr) & lines, lines);
  EXPECT_EQ(read(exti_rtsr) & lines, lines);
  EXPECT_EQ(read(exti_imr) & lines, 0U);
  EXPECT_EQ(read(exti_ftsr) & lines, 0U);
}

TEST_F(BootedBoard, ControlPinsAmongTheLcdPinsStayPlainGpio) {
  for (const auto& [port, pin, mode] : {std::tuple{port_j, 12, 0U}, std::tuple{port_k, 3, 1U}}) {
    const GpioPort& model = *fabric().port(port);
    EXPECT_EQ(model.pin_field("MODER", pin), mode) << pin_name(port, pin);
    EXPECT_EQ(model.pin_field(pin < 8 ? "AFRL" : "AFRH", pin), 0U) << pin_name(port, pin);
    EXPECT_EQ(fabric().ledger().pin(port, pin).owner, "MX_GPIO_Init") << pin_name(port, pin);
  }
}

struct EdgeCase {
  const char* name;
  int port;
  int pin;
  int line;
  uint64_t events;
};

class RisingEdge : public BootedBoard, public ::testing::WithParamInterface<EdgeCase> {};

// Edges come from the board side after the boot; the image must keep idling, no EXTI interrupt taken.
TEST_P(RisingEdge, RaisesAnEventAndNoInterrupt) {
  const EdgeCase& c = GetParam();

  fabric().drive(c.port, c.pin, true);
  const auto after = run->run();

  EXPECT_EQ(fabric().exti()->events(c.line), c.events);
  EXPECT_EQ(read(exti_pr), 0U);
  EXPECT_FALSE(run->machine().exceptions().pending(exception_number::first_irq + Exti::irq_of_line(c.line)));
  EXPECT_EQ(after.outcome, "idle");
}

INSTANTIATE_TEST_SUITE_P(EventInputs, RisingEdge,
                         ::testing::Values(EdgeCase{"PD6", port_d, 6, 6, 1}, EdgeCase{"PI13", port_i, 13, 13, 1},
                                           EdgeCase{"PC13_is_not_the_source", port_c, 13, 13, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Line 13 before PI13 is configured: PC13, configured earlier as a plain input on the same line number, must
// have left SYSCFG and EXTI alone.
TEST(GpioBringUp, PlainInputOnLine13DoesNotClaimTheLine) {
  auto run = prepare();
  Machine& machine = run->machine();
  const uint32_t hal_gpio_init = symbol_address("HAL_GPIO_Init");
  machine.add_breakpoint(hal_gpio_init);
  for (int call = 1; call <= 11; ++call) {
    // The clock bring-up before MX_GPIO_Init polls ready flags; those polls stop the run as spins.
    StopInfo stop = machine.run(RunLimits{.instructions = 50'000'000});
    for (int polls = 0; stop.kind == StopKind::spin && polls < 100'000; ++polls) {
      stop = machine.run(RunLimits{.instructions = 50'000'000});
    }
    ASSERT_EQ(stop.kind, StopKind::breakpoint) << "call " << call;
    ASSERT_EQ(stop.pc, hal_gpio_init);
  }
  // Now at the entry of call 11 (PI13).
  ASSERT_EQ(machine.engine().reg(UC_ARM_REG_R0), port_register(port_i, 0));
  EXPECT_EQ(machine.debug_read(syscfg_exticr4, 4), 0U);
  EXPECT_EQ(machine.debug_read(exti_emr, 4) & (1U << 13), 0U);
  EXPECT_EQ(machine.debug_read(exti_rtsr, 4) & (1U << 13), 0U);
}

class ClocksBefore : public ::testing::TestWithParam<uint32_t> {};

// AHB1ENR bits the MSP call-backs of the bring-up after MX_GPIO_Init set: CRCEN, DMA2DEN, OTGHSEN and
// OTGHSULPIEN.
constexpr uint32_t later_ahb1_enables = (1U << 12) | (1U << 23) | (1U << 29) | (1U << 30);

TEST_P(ClocksBefore, EveryPortClockEndsOnAndOtherEnablesStay) {
  RunOptions options;
  options.sets.push_back(Assignment{hex(rcc_ahb1enr), GetParam()});
  auto run = prepare_at_main(options);
  const auto report = run->run();

  ASSERT_EQ(report.outcome, "idle");
  const uint32_t after = run->machine().debug_read(rcc_ahb1enr, 4);
  EXPECT_EQ(after & 0x7FFU, 0x7FFU);
  EXPECT_EQ(after & ~0x7FFU, (GetParam() | later_ahb1_enables) & ~0x7FFU);
}

// Reset value (DTCM RAM only), some ports already on, all already on.
INSTANTIATE_TEST_SUITE_P(AnyStart, ClocksBefore, ::testing::Values(0x00100000U, 0x00100155U, 0x001007FFU));

// The register state MX_GPIO_Init leaves, with its record holding `fill` on entry.
std::vector<uint32_t> gpio_state_with_record(uint32_t fill) {
  RunOptions options;
  options.until = "MX_GPIO_Init";
  auto run = prepare(options);
  Machine& machine = run->machine();
  EXPECT_EQ(run->run().outcome, "until");
  const uint32_t sp = machine.engine().reg(UC_ARM_REG_SP);
  for (uint32_t address = sp - 256; address < sp; address += 4) {
    machine.debug_write(address, 4, fill);
  }
  EXPECT_EQ(run->run().outcome, "idle");
  std::vector<uint32_t> state;
  for (int port = 0; port < 11; ++port) {
    for (const uint32_t offset : {0x00U, 0x04U, 0x08U, 0x0CU, 0x14U, 0x20U, 0x24U}) {
      state.push_back(machine.debug_read(port_register(port, offset), 4));
    }
  }
  for (uint32_t address = 0x40013808; address <= 0x40013814; address += 4) {
    state.push_back(machine.debug_read(address, 4));
  }
  for (uint32_t address = 0x40013C00; address <= 0x40013C0C; address += 4) {
    state.push_back(machine.debug_read(address, 4));
  }
  return state;
}

TEST(GpioBringUp, RegisterStateDoesNotDependOnTheRecordsStartValue) {
  const auto cleared = gpio_state_with_record(0);
  EXPECT_EQ(gpio_state_with_record(0xFFFFFFFFU), cleared);
  EXPECT_EQ(gpio_state_with_record(0xA5A5A5A5U), cleared);
}

}  // namespace
}  // namespace vboard::testing
