// The serial buses and the timers on the real image: the controllers' registers and the bus rates the models
// derive after bring-up, the pins that differ between the twins, the MSP call-backs' instance tests, the
// filter call's ready rule, the USART enable-acknowledge fault, a capture at 115200 baud, and the unwritten
// record fields.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "board_run.hpp"
#include "cli_run.hpp"
#include "periph/gpio/gpio.hpp"
#include "periph/gpio/gpio_fabric.hpp"

// A namespace of the file's own: its register addresses and helpers do not meet the other sources' of its unity
// group (cmake/unity_build.cmake).
namespace vboard::testing::serial_timers {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830, rcc_apb1enr = 0x40023840, rcc_apb2enr = 0x40023844;
constexpr uint32_t i2c1 = 0x40005400, i2c3 = 0x40005C00, spi2 = 0x40003800, usart1 = 0x40011000, usart6 = 0x40011400;
constexpr uint32_t tim1 = 0x40010000, tim2 = 0x40000000, tim3 = 0x40000400, tim5 = 0x40000C00, tim8 = 0x40010400,
                   tim12 = 0x40001800;
constexpr int port_a = 0, port_b = 1, port_c = 2, port_h = 7, port_i = 8;

std::optional<Figure> figure(const RunReport& report, const std::string& peripheral, const std::string& key) {
  for (const auto& [name, figures] : report.peripherals) {
    if (name != peripheral) {
      continue;
    }
    for (const auto& candidate : figures) {
      if (candidate.key == key) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

double number(const std::optional<Figure>& value) {
  if (!value) {
    return -1;
  }
  if (const auto* integer = std::get_if<int64_t>(&value->value)) {
    return static_cast<double>(*integer);
  }
  if (const auto* real = std::get_if<double>(&value->value)) {
    return *real;
  }
  return -1;
}

// One boot serves the checks of the state the bring-up leaves.
class SerialAndTimers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = prepare_after_bring_up();
    report_ = std::make_unique<RunReport>(run_->run());
  }
  static void TearDownTestSuite() {
    report_.reset();
    run_.reset();
  }
  static uint32_t read(uint32_t address) { return run_->machine().debug_read(address, 4); }
  static inline std::unique_ptr<FirmwareRun> run_;
  static inline std::unique_ptr<RunReport> report_;
};

struct RegisterCase {
  const char* name;
  uint32_t address;
  uint32_t mask;
  uint32_t value;
};

TEST_F(SerialAndTimers, ControllersHoldTheirBringUpRegisters) {
  ASSERT_EQ(report_->outcome, "idle");
  const std::vector<RegisterCase> table{
      // I2C: enabled, analog filter on, DNF 0; TIMINGR as given; own address 1 enabled at 0; AUTOEND and NACK.
      {"I2C1 CR1", i2c1 + 0x00, 0xFFFFFFFF, 0x00000001},
      {"I2C1 CR2", i2c1 + 0x04, 0xFFFFFFFF, 0x02008000},
      {"I2C1 OAR1", i2c1 + 0x08, 0xFFFFFFFF, 0x00008000},
      {"I2C1 OAR2", i2c1 + 0x0C, 0xFFFFFFFF, 0x00000000},
      {"I2C1 TIMINGR", i2c1 + 0x10, 0xFFFFFFFF, 0x00C0EAFF},
      {"I2C3 CR1", i2c3 + 0x00, 0xFFFFFFFF, 0x00000001},
      {"I2C3 TIMINGR", i2c3 + 0x10, 0xFFFFFFFF, 0x00C0EAFF},
      // SPI2: master with SSI and SSM, enabled, BR 0; 4-bit frames, FRXTH, NSS pulse.
      {"SPI2 CR1", spi2 + 0x00, 0xFFFFFFFF, 0x00000344},
      {"SPI2 CR2", spi2 + 0x04, 0xFFFFFFFF, 0x00001308},
      {"SPI2 CRCPR", spi2 + 0x10, 0xFFFFFFFF, 0x00000007},
      // USARTs: UE, RE, TE; 8N1, 16-times; BRR 868; both acknowledges.
      {"USART1 CR1", usart1 + 0x00, 0xFFFFFFFF, 0x0000000D},
      {"USART1 CR2", usart1 + 0x04, 0xFFFFFFFF, 0x00000000},
      {"USART1 CR3", usart1 + 0x08, 0xFFFFFFFF, 0x00000000},
      {"USART1 BRR", usart1 + 0x0C, 0xFFFFFFFF, 868},
      {"USART1 ISR acks", usart1 + 0x1C, 0x00600000, 0x00600000},
      {"USART6 CR1", usart6 + 0x00, 0xFFFFFFFF, 0x0000000D},
      {"USART6 BRR", usart6 + 0x0C, 0xFFFFFFFF, 868},
      // Timers: stopped, ARR 0; PWM mode 1 with preload on the one channel, output disabled.
      {"TIM1 CR1", tim1 + 0x00, 0xFFFFFFFF, 0x00000000},
      {"TIM1 ARR", tim1 + 0x2C, 0xFFFFFFFF, 0x00000000},
      {"TIM1 CCMR1", tim1 + 0x18, 0xFFFFFFFF, 0x00000068},
      {"TIM1 CCER", tim1 + 0x20, 0xFFFFFFFF, 0x00000000},
      // Both break polarity bits set although both inputs are off; MOE, AOE, LOCK and DTG clear.
      {"TIM1 BDTR", tim1 + 0x44, 0xFFFFFFFF, 0x02002000},
      {"TIM2 CCMR1", tim2 + 0x18, 0xFFFFFFFF, 0x00000068},
      {"TIM2 ARR", tim2 + 0x2C, 0xFFFFFFFF, 0x00000000},
      {"TIM3 CCMR1", tim3 + 0x18, 0xFFFFFFFF, 0x00000068},
      // TIM5 on channel 4: the upper half of CCMR2, nothing in CCMR1.
      {"TIM5 CCMR1", tim5 + 0x18, 0xFFFFFFFF, 0x00000000},
      {"TIM5 CCMR2", tim5 + 0x1C, 0xFFFFFFFF, 0x00006800},
      {"TIM8 CCMR1", tim8 + 0x18, 0xFFFFFFFF, 0x00000000},
      {"TIM8 SMCR", tim8 + 0x08, 0xFFFFFFFF, 0x00000000},
      {"TIM12 CCMR1", tim12 + 0x18, 0xFFFFFFFF, 0x00000068},
  };
  for (const auto& row : table) {
    EXPECT_EQ(read(row.address) & row.mask, row.value) << row.name;
  }
}

TEST_F(SerialAndTimers, ReportShowsTheKernelClocksAndBusRates) {
  EXPECT_EQ(number(figure(*report_, "I2C1", "kernel_hz")), 50e6);
  EXPECT_NEAR(number(figure(*report_, "I2C1", "scl_hz")), 100'000.0, 1.0);
  EXPECT_NEAR(number(figure(*report_, "I2C3", "scl_hz")), 100'000.0, 1.0);
  // The rate above leaves out the bus's slopes; with standard mode's slowest (1000 ns rise, 300 ns fall) it is
  // 88.5 kHz, and the label says which figure is which.
  EXPECT_NEAR(number(figure(*report_, "I2C1", "scl_slowest_hz")), 88'495.6, 1.0);
  EXPECT_EQ(figure(*report_, "I2C1", "scl_hz")->label, "SCL at most (rise and fall times left out)");
  EXPECT_EQ(figure(*report_, "I2C1", "scl_slowest_hz")->label,
            "SCL at least (standard-mode maximum rise 1000 ns, fall 300 ns)");
  EXPECT_EQ(number(figure(*report_, "SPI2", "kernel_hz")), 50e6);
  EXPECT_EQ(number(figure(*report_, "SPI2", "sck_hz")), 25e6);
  EXPECT_EQ(number(figure(*report_, "SPI2", "frame_bits")), 4);
  for (const char* usart : {"USART1", "USART6"}) {
    EXPECT_EQ(number(figure(*report_, usart, "kernel_hz")), 100e6) << usart;
    EXPECT_NEAR(number(figure(*report_, usart, "baud")), 115'207.37, 0.01) << usart;
  }
  // TIM1 counts from the 200 MHz APB2 timer clock, TIM2 from the 100 MHz APB1 one; with Period 0 (ARR 0) each
  // counter is blocked, so no PWM channel has a period.
  EXPECT_EQ(number(figure(*report_, "TIM1", "counter_clock_hz")), 200e6);
  EXPECT_EQ(number(figure(*report_, "TIM2", "counter_clock_hz")), 100e6);
  const std::vector<std::pair<const char*, const char*>> pwm_channels{
      {"TIM1", "ch1"}, {"TIM2", "ch1"}, {"TIM3", "ch1"}, {"TIM5", "ch4"}, {"TIM12", "ch1"}};
  for (const auto& [timer, channel] : pwm_channels) {
    const std::string key = std::string(channel) + "_pwm";
    EXPECT_FALSE(figure(*report_, timer, key + "_period_ns").has_value()) << timer;
    const auto blocked = figure(*report_, timer, key);
    ASSERT_TRUE(blocked.has_value()) << timer;
    EXPECT_EQ(std::get<std::string>(blocked->value), "none: counter blocked (ARR 0), output steady inactive") << timer;
  }
  EXPECT_FALSE(figure(*report_, "TIM8", "ch1_pwm").has_value()) << "TIM8 has no channel configured";
  for (const char* timer : {"TIM1", "TIM2", "TIM3", "TIM5", "TIM8", "TIM12"}) {
    const auto counter = figure(*report_, timer, "counter");
    ASSERT_TRUE(counter.has_value()) << timer;
    EXPECT_EQ(std::get<std::string>(counter->value), "blocked (ARR 0): no update event from counting") << timer;
  }
  EXPECT_FALSE(figure(*report_, "TIM6", "counter").has_value()) << "the time base counts";
  for (const auto& entry : report_->guest_errors) {
    ADD_FAILURE() << entry.message;
  }
}

TEST_F(SerialAndTimers, ClockEnablesAfterBringUp) {
  // TIM1, TIM8, USART1, USART6 on APB2; TIM2, TIM3, TIM5, TIM12 (from the PWM call-back), SPI2, I2C1, I2C3 on APB1.
  EXPECT_EQ(read(rcc_apb2enr) & 0x33U, 0x33U);
  constexpr uint32_t apb1 = 1U << 0 | 1U << 1 | 1U << 3 | 1U << 6 | 1U << 14 | 1U << 21 | 1U << 23;
  EXPECT_EQ(read(rcc_apb1enr) & apb1, apb1);
  EXPECT_EQ(read(rcc_apb1enr) & (1U << 2 | 1U << 22 | 1U << 24), 0U) << "TIM4, I2C2, I2C4 stay off";
}

struct PinCase {
  int port;
  int pin;
  uint32_t mode;
  uint32_t type;
  uint32_t pull;
  uint32_t speed;
  uint32_t alternate;
  const char* owner;
};

TEST_F(SerialAndTimers, PinsCarryTheirFunctionsWithTheTwinsDifferences) {
  const std::vector<PinCase> table{
      {port_b, 8, 2, 1, 1, 0, 4, "HAL_I2C_MspInit"},      {port_b, 9, 2, 1, 1, 0, 4, "HAL_I2C_MspInit"},
      {port_h, 7, 2, 1, 1, 3, 4, "HAL_I2C_MspInit"},      {port_h, 8, 2, 1, 1, 3, 4, "HAL_I2C_MspInit"},
      {port_i, 1, 2, 0, 0, 0, 5, "HAL_SPI_MspInit"},      {port_b, 14, 2, 0, 0, 0, 5, "HAL_SPI_MspInit"},
      {port_b, 15, 2, 0, 0, 0, 5, "HAL_SPI_MspInit"},     {port_b, 7, 2, 0, 0, 0, 7, "HAL_UART_MspInit"},
      {port_a, 9, 2, 0, 0, 0, 7, "HAL_UART_MspInit"},     {port_c, 6, 2, 0, 0, 3, 8, "HAL_UART_MspInit"},
      {port_c, 7, 2, 0, 0, 3, 8, "HAL_UART_MspInit"},     {port_a, 8, 2, 0, 0, 0, 1, "HAL_TIM_MspPostInit"},
      {port_a, 15, 2, 0, 0, 0, 1, "HAL_TIM_MspPostInit"}, {port_b, 4, 2, 0, 0, 0, 2, "HAL_TIM_MspPostInit"},
      {port_i, 0, 2, 0, 0, 0, 2, "HAL_TIM_MspPostInit"},  {port_h, 6, 2, 0, 0, 0, 9, "HAL_TIM_MspPostInit"},
  };
  GpioFabric& fabric = *run_->machine().context().gpio;
  for (const auto& c : table) {
    const std::string name = pin_name(c.port, c.pin);
    const GpioPort& port = *fabric.port(c.port);
    EXPECT_EQ(port.pin_field("MODER", c.pin), c.mode) << name;
    EXPECT_EQ(port.pin_field("OTYPER", c.pin), c.type) << name;
    EXPECT_EQ(port.pin_field("PUPDR", c.pin), c.pull) << name;
    EXPECT_EQ(port.pin_field("OSPEEDR", c.pin), c.speed) << name;
    EXPECT_EQ(port.pin_field(c.pin < 8 ? "AFRL" : "AFRH", c.pin), c.alternate) << name;
    EXPECT_EQ(fabric.ledger().pin(c.port, c.pin).owner, c.owner) << name;
  }
}

// Everything an MSP call-back may touch: the clock enables and every port's configuration registers.
std::vector<uint32_t> msp_state(Machine& machine) {
  std::vector<uint32_t> state{machine.debug_read(rcc_ahb1enr, 4), machine.debug_read(rcc_apb1enr, 4),
                              machine.debug_read(rcc_apb2enr, 4)};
  for (uint32_t port = 0; port < 11; ++port) {
    for (const uint32_t offset : {0x00U, 0x04U, 0x08U, 0x0CU, 0x20U, 0x24U}) {
      state.push_back(machine.debug_read(0x40020000U + 0x400U * port + offset, 4));
    }
  }
  return state;
}

struct Bits {
  uint32_t address;
  uint32_t bits;
};

// What each call-back sets up for the instances it serves: their clock enables, or for the post-init their
// pins' mode fields.
std::vector<Bits> served_by(const std::string& callback) {
  constexpr uint32_t gpioa_moder = 0x40020000, gpiob_moder = 0x40020400, gpioh_moder = 0x40021C00,
                     gpioi_moder = 0x40022000;
  if (callback == "HAL_I2C_MspInit") {
    return {{rcc_apb1enr, 1U << 21 | 1U << 23}};
  }
  if (callback == "HAL_SPI_MspInit") {
    return {{rcc_apb1enr, 1U << 14}};
  }
  if (callback == "HAL_UART_MspInit") {
    return {{rcc_apb2enr, 1U << 4 | 1U << 5}};
  }
  if (callback == "HAL_TIM_Base_MspInit") {
    return {{rcc_apb2enr, 1U << 0 | 1U << 1}, {rcc_apb1enr, 1U << 0 | 1U << 1 | 1U << 3}};
  }
  if (callback == "HAL_TIM_PWM_MspInit") {
    return {{rcc_apb1enr, 1U << 6}};
  }
  return {{gpioa_moder, 3U << 16 | 3U << 30}, {gpiob_moder, 3U << 8}, {gpioh_moder, 3U << 12}, {gpioi_moder, 3U}};
}

struct MspCase {
  const char* name;
  const char* callback;
  uint32_t instance;
  // For an instance the call-back serves: the register and bits it must set up again once they are cleared.
  uint32_t own_address = 0;
  uint32_t own_bits = 0;
};

// One boot for all cases; each case puts the booted state back.
class MspInstance : public ::testing::TestWithParam<MspCase> {
 protected:
  static void SetUpTestSuite() {
    run_ = prepare_after_bring_up();
    outcome_ = run_->run().outcome;
  }
  static void TearDownTestSuite() { run_.reset(); }
  static inline std::unique_ptr<FirmwareRun> run_;
  static inline std::string outcome_;
};

// A foreign handle finds everything the call-back serves cleared and must leave it so; a served one must set up
// its own part again.
TEST_P(MspInstance, ChangesOnlyWhatItsOwnInstancesNeed) {
  const MspCase& c = GetParam();
  ASSERT_EQ(outcome_, "idle");
  Machine& machine = run_->machine();
  const std::vector<uint32_t> booted = msp_state(machine);
  std::vector<Bits> cleared = c.own_bits != 0 ? std::vector<Bits>{{c.own_address, c.own_bits}} : served_by(c.callback);
  std::vector<uint32_t> saved;
  for (const auto& [address, bits] : cleared) {
    saved.push_back(machine.debug_read(address, 4));
    machine.debug_write(address, 4, saved.back() & ~bits);
  }
  const std::vector<uint32_t> before = msp_state(machine);
  ASSERT_NE(before, booted);
  // A handle on the stack's far side: its first word is Instance, the only member a call-back reads.
  const uint32_t handle = machine.engine().reg(UC_ARM_REG_SP) - 1024;
  machine.debug_write(handle, 4, c.instance);
  call_on_board(machine, symbol_address(c.callback), handle);
  EXPECT_EQ(msp_state(machine), c.own_bits != 0 ? booted : before);
  for (size_t i = 0; i < cleared.size(); ++i) {
    machine.debug_write(cleared[i].address, 4, saved[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, MspInstance,
    ::testing::Values(
        MspCase{"I2cWithI2c2", "HAL_I2C_MspInit", 0x40005800}, MspCase{"I2cWithI2c4", "HAL_I2C_MspInit", 0x40006000},
        MspCase{"I2cWithI2c3SetsItsClock", "HAL_I2C_MspInit", i2c3, rcc_apb1enr, 1U << 23},
        MspCase{"SpiWithSpi1", "HAL_SPI_MspInit", 0x40013000}, MspCase{"SpiWithSpi3", "HAL_SPI_MspInit", 0x40003C00},
        MspCase{"SpiWithSpi2SetsItsPins", "HAL_SPI_MspInit", spi2, 0x40022000, 3U << 2},
        MspCase{"UartWithUsart2", "HAL_UART_MspInit", 0x40004400},
        MspCase{"UartWithUart4", "HAL_UART_MspInit", 0x40004C00},
        MspCase{"UartWithUsart1SetsPa9", "HAL_UART_MspInit", usart1, 0x40020000, 3U << 18},
        MspCase{"BaseWithTim12", "HAL_TIM_Base_MspInit", tim12},
        MspCase{"BaseWithTim6", "HAL_TIM_Base_MspInit", 0x40001000},
        MspCase{"BaseWithTim8SetsItsClock", "HAL_TIM_Base_MspInit", tim8, rcc_apb2enr, 1U << 1},
        MspCase{"PwmWithTim1", "HAL_TIM_PWM_MspInit", tim1}, MspCase{"PwmWithTim2", "HAL_TIM_PWM_MspInit", tim2},
        MspCase{"PwmWithTim3", "HAL_TIM_PWM_MspInit", tim3}, MspCase{"PwmWithTim5", "HAL_TIM_PWM_MspInit", tim5},
        MspCase{"PwmWithTim12SetsItsClock", "HAL_TIM_PWM_MspInit", tim12, rcc_apb1enr, 1U << 6},
        MspCase{"PostInitWithTim8", "HAL_TIM_MspPostInit", tim8},
        MspCase{"PostInitWithTim6", "HAL_TIM_MspPostInit", 0x40001000},
        MspCase{"PostInitWithTim5SetsPi0", "HAL_TIM_MspPostInit", tim5, 0x40022000, 3U << 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter call on a handle that is not ready: hi2c1's state put back to reset at the analog filter call.
TEST(SerialBringUp, FilterCallOnAHandleNotReadyIsBusyAndStopsTheBringUp) {
  auto run = prepare();
  Machine& machine = run->machine();
  const uint32_t filter = symbol_address("HAL_I2CEx_ConfigAnalogFilter");
  machine.add_breakpoint(filter);
  StopInfo stop = machine.run(RunLimits{.instructions = 50'000'000});
  for (int polls = 0; stop.kind == StopKind::spin && polls < 100'000; ++polls) {
    stop = machine.run(RunLimits{.instructions = 50'000'000});
  }
  ASSERT_EQ(stop.kind, StopKind::breakpoint);
  machine.remove_breakpoint(filter);
  const uint32_t hi2c1 = symbol_address("hi2c1");
  ASSERT_EQ(machine.engine().reg(UC_ARM_REG_R0), hi2c1);
  constexpr uint32_t state_offset = 65;  // I2C_HandleTypeDef.State
  ASSERT_EQ(machine.debug_read(hi2c1 + state_offset, 1), 0x20U) << "ready after HAL_I2C_Init";
  machine.debug_write(hi2c1 + state_offset, 1, 0x00);

  const uint32_t caller = machine.engine().reg(UC_ARM_REG_LR) & ~1U;
  machine.add_breakpoint(caller);
  ASSERT_EQ(machine.run(RunLimits{.instructions = 1'000'000}).kind, StopKind::breakpoint);
  machine.remove_breakpoint(caller);
  EXPECT_EQ(machine.engine().reg(UC_ARM_REG_R0) & 0xFFU, 2U) << "HAL_BUSY";

  const RunReport report = run->run();
  EXPECT_EQ(report.outcome, "error_handler");
  EXPECT_EQ(machine.debug_read(rcc_apb1enr, 4) & (1U << 23), 0U) << "I2C3 never brought up";
}

struct FaultCase {
  const char* fault;
  bool usart1_up;  // USART1 acknowledged and brought up
};

class UsartFault : public ::testing::TestWithParam<FaultCase> {};

// The acknowledge never comes: the init times out after its 1000 ticks and the run ends in _Error_Handler with
// nothing after that routine brought up.
TEST_P(UsartFault, AcknowledgeThatNeverComesEndsInErrorHandler) {
  RunOptions options;
  options.faults = {GetParam().fault};
  auto run = prepare(options);
  const RunReport report = run->run();
  EXPECT_EQ(report.outcome, "error_handler");
  EXPECT_GT(report.sim_time_us, 1'000'000U) << "after the time-out";
  Machine& machine = run->machine();
  EXPECT_EQ((machine.debug_read(usart1 + 0x1C, 4) & (1U << 21)) != 0, GetParam().usart1_up);
  EXPECT_EQ(machine.debug_read(rcc_apb2enr, 4) & (1U << 5), GetParam().usart1_up ? 1U << 5 : 0U)
      << "USART6's clock only when its routine ran";
  EXPECT_EQ(machine.debug_read(rcc_ahb1enr, 4) & (1U << 29), 0U) << "the USB HS host never brought up";
  EXPECT_EQ(machine.debug_read(symbol_address("testIndex"), 4), 0U) << "no self-test";
}

INSTANTIATE_TEST_SUITE_P(Faults, UsartFault,
                         ::testing::Values(FaultCase{"usart-no-teack", false}, FaultCase{"usart1-no-teack", false},
                                           FaultCase{"usart6-no-teack", true}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name) {
                             ch = ch == '-' ? '_' : ch;
                           }
                           return name;
                         });

// Bytes written to USART1's TDR from the debugger leave at 115207 baud: ten bits of 868 / 100 MHz each.
TEST(SerialBringUp, CaptureOfBytesSentAt115200Baud) {
  const auto path = std::filesystem::temp_directory_path() / ("vboard_uart_" + std::to_string(::getpid()));
  RunOptions options;
  options.uarts = {UartCaptureRequest{"USART1", path.string()}};
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  machine.debug_write(usart1 + 0x28, 4, 'O');
  const Picoseconds first = machine.now();
  machine.debug_write(usart1 + 0x28, 4, 'K');
  const RunReport report = run->run();
  ASSERT_EQ(report.uarts.size(), 1U);
  const auto& frames = report.uarts[0].frames;
  ASSERT_EQ(frames.size(), 2U);
  constexpr Picoseconds frame = 86'800'000;  // 10 x 868 x 10 ns
  EXPECT_EQ(frames[0].value, 'O');
  EXPECT_EQ(frames[0].start, first);
  EXPECT_EQ(frames[0].end, first + frame);
  EXPECT_EQ(frames[1].value, 'K');
  EXPECT_EQ(frames[1].start, first + frame);
  EXPECT_EQ(frames[1].end, first + 2 * frame);
  EXPECT_EQ(slurp(path), "OK");
  std::filesystem::remove(path);
}

// A capture whose destination refuses the bytes says so: the transcript and the closing both name the loss.
TEST(SerialBringUp, ACaptureThatCannotBeWrittenIsLostNotSent) {
  RunOptions options;
  options.uarts = {UartCaptureRequest{"USART1", "/dev/full"}};
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "idle");
  run->machine().debug_write(usart1 + 0x28, 4, 'O');
  const RunReport report = run->run();
  ASSERT_EQ(report.uarts.size(), 1U);
  EXPECT_EQ(report.uarts[0].bytes, 1U);
  EXPECT_EQ(report.uarts[0].lost, "--uart USART1=/dev/full: No space left on device");
  EXPECT_EQ(run->close_outputs(), std::vector<std::string>{"--uart USART1=/dev/full: No space left on device"});
}

// The rate check reads what the firmware asked for from its handle: a handle asking for 9600 baud of a USART
// that its BRR runs at 115207 is far beyond the receiver's tolerance.
TEST(SerialBringUp, RateFarFromTheHandlesBaudRateIsAGuestError) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  run->machine().debug_write(symbol_address("huart6") + 4, 4, 9600);  // Init.BaudRate
  const RunReport report = run->run();
  ASSERT_EQ(report.guest_errors.size(), 1U);
  EXPECT_NE(report.guest_errors[0].message.find(
                "USART6: runs at 115207 baud, 1100.08% from the 9600 baud huart6.Init.BaudRate asks for"),
            std::string::npos)
      << report.guest_errors[0].message;
}

// The stack under each routine filled with a pattern before it runs: the unwritten record fields (TIM2's
// MasterOutputTrigger2, TIM12's OCIdleState, ...) must not show in any register.
std::vector<uint32_t> bring_up_state_with_records(uint32_t fill) {
  auto run = prepare();
  Machine& machine = run->machine();
  const std::vector<std::string> routines{"MX_I2C1_Init",        "MX_I2C3_Init",        "MX_SPI2_Init",
                                          "MX_TIM1_Init",        "MX_TIM2_Init",        "MX_TIM3_Init",
                                          "MX_TIM5_Init",        "MX_TIM8_Init",        "MX_TIM12_Init",
                                          "HAL_TIM_MspPostInit", "MX_USART1_UART_Init", "MX_USART6_UART_Init"};
  for (const auto& routine : routines) {
    machine.add_breakpoint(symbol_address(routine));
  }
  for (int hits = 0; hits < 40; ++hits) {
    StopInfo stop = machine.run(RunLimits{.instructions = 50'000'000});
    for (int polls = 0; stop.kind == StopKind::spin && polls < 100'000; ++polls) {
      if (stop.spin == SpinKind::self_branch) {
        break;
      }
      stop = machine.run(RunLimits{.instructions = 50'000'000});
    }
    if (stop.kind != StopKind::breakpoint) {
      break;
    }
    const uint32_t sp = machine.engine().reg(UC_ARM_REG_SP);
    for (uint32_t address = sp - 256; address < sp; address += 4) {
      machine.debug_write(address, 4, fill);
    }
  }
  for (const auto& routine : routines) {
    machine.remove_breakpoint(symbol_address(routine));
  }
  EXPECT_EQ(run->run().outcome, "idle");
  std::vector<uint32_t> state = msp_state(machine);
  for (const uint32_t timer : {tim1, tim2, tim3, tim5, tim8, tim12}) {
    for (uint32_t offset = 0; offset <= 0x5C; offset += 4) {
      state.push_back(machine.debug_read(timer + offset, 4));
    }
  }
  for (const uint32_t block : {i2c1, i2c3, spi2, usart1, usart6}) {
    for (uint32_t offset = 0; offset <= 0x28; offset += 4) {
      state.push_back(machine.debug_read(block + offset, 4));
    }
  }
  return state;
}

TEST(SerialBringUp, UnwrittenRecordFieldsDoNotChangeTheResult) {
  const auto cleared = bring_up_state_with_records(0);
  EXPECT_EQ(bring_up_state_with_records(0xFFFFFFFFU), cleared);
  EXPECT_EQ(bring_up_state_with_records(0xA5A5A5A5U), cleared);
}

TEST(SerialCli, UartCaptureAndTheBusRatesInTheJsonReport) {
  const auto path = std::filesystem::temp_directory_path() / ("vboard_uart_cli_" + std::to_string(::getpid()));
  const CliResult result = vboard("run " + std::string(FIRMWARE_ELF) + " --json --uart USART6=" + path.string());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["uart"]["USART6"]["destination"], path.string());
  EXPECT_EQ(report["uart"]["USART6"]["bytes"], 0);
  EXPECT_NEAR(report["peripherals"]["I2C1"]["scl_hz"].get<double>(), 100'000.0, 1.0);
  EXPECT_NEAR(report["peripherals"]["USART6"]["baud"].get<double>(), 115'207.37, 0.01);
  EXPECT_EQ(report["peripherals"]["SPI2"]["sck_hz"], 25'000'000);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  EXPECT_EQ(vboard("run " + std::string(FIRMWARE_ELF) + " --uart USART9=-").exit_code, 64);
}

}  // namespace
}  // namespace vboard::testing::serial_timers
