// The SDRAM controller, the LCD-TFT controller, the DMA2D and the Quad-SPI interface on the real image: the
// registers after bring-up, the handles, clocks, pins and interrupt lines, the figures the report derives, the
// MSP call-backs' instance tests and one-time guard, the order of the calls in main and the Quad-SPI busy fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_run.hpp"
#include "periph/gpio/gpio.hpp"
#include "periph/gpio/gpio_fabric.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830, rcc_ahb3enr = 0x40023838, rcc_apb2enr = 0x40023844;
constexpr uint32_t fmc_sdcr1 = 0xA0000140, fmc_sdtr1 = 0xA0000148, fmc_sdcmr = 0xA0000150, fmc_sdrtr = 0xA0000154;
constexpr uint32_t qspi_cr = 0xA0001000, qspi_dcr = 0xA0001004;
constexpr uint32_t ltdc = 0x40016800, ltdc_layer1 = ltdc + 0x84, ltdc_layer2 = ltdc + 0x104;
constexpr uint32_t dma2d = 0x4002B000;
constexpr uint32_t nvic_iser = 0xE000E100, nvic_icer = 0xE000E180;
constexpr uint32_t ahb3_fmc = 1U << 0, ahb3_qspi = 1U << 1, apb2_ltdc = 1U << 26, ahb1_dma2d = 1U << 23;
constexpr int port_b = 1, port_c = 2, port_d = 3, port_e = 4, port_f = 5, port_g = 6, port_h = 7, port_i = 8,
              port_j = 9, port_k = 10;

// Where the firmware's 32-bit handle layouts keep State and ErrorCode (checked against the symbol sizes below).
struct HandleLayout {
  const char* handle;
  uint32_t size;
  uint32_t state;
  int error_code;  // -1: the handle has none
};
constexpr HandleLayout sdram_handle{"hsdram1", 52, 44, -1};
constexpr HandleLayout qspi_handle{"hqspi", 76, 65, 68};
constexpr HandleLayout ltdc_handle{"hltdc", 168, 161, 164};
constexpr HandleLayout dma2d_handle{"hdma2d", 64, 57, 60};
constexpr uint32_t qspi_timeout_offset = 72;

uint32_t gpio_register(int port, uint32_t offset) {
  return 0x40020000U + 0x400U * static_cast<uint32_t>(port) + offset;
}

const Figure* find_figure(const RunReport& report, const std::string& peripheral, const std::string& key) {
  for (const auto& [name, figures] : report.peripherals) {
    if (name != peripheral) {
      continue;
    }
    for (const auto& figure : figures) {
      if (figure.key == key) {
        return &figure;
      }
    }
  }
  return nullptr;
}

class MemoryAndDisplay : public ::testing::Test {
 protected:
  // One boot for every check that only reads the state after bring-up.
  static void SetUpTestSuite() {
    run_ = prepare_after_bring_up().release();
    report_ = new RunReport(run_->run());
  }
  static void TearDownTestSuite() {
    delete report_;
    delete run_;
    report_ = nullptr;
    run_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(report_->outcome, "idle"); }

  static uint32_t read(uint32_t address) { return run_->machine().debug_read(address, 4); }
  static uint32_t byte_of(const HandleLayout& handle, uint32_t offset) {
    return run_->machine().debug_read(symbol_address(handle.handle) + offset, 1);
  }

  static FirmwareRun* run_;
  static RunReport* report_;
};

FirmwareRun* MemoryAndDisplay::run_ = nullptr;
RunReport* MemoryAndDisplay::report_ = nullptr;

TEST_F(MemoryAndDisplay, SdramBankOneIsConfiguredAndTheDeviceIsSentNoCommand) {
  // 8 column bits, 12 row bits, 16-bit bus, 4 banks, CAS 3, HCLK / 2, read burst, no read pipe delay.
  EXPECT_EQ(read(fmc_sdcr1) & 0x7FFFU, 0x19D4U);
  // Each timing value minus one: TMRD 2, TXSR 7, TRAS 4, TRC 7, TWR 3, TRP 2, TRCD 2.
  EXPECT_EQ(read(fmc_sdtr1) & 0x0FFFFFFFU, 0x1126361U);
  EXPECT_EQ(read(fmc_sdcmr), 0U) << "no command sent";
  EXPECT_EQ(read(fmc_sdrtr), 0U) << "no refresh rate set";
}

struct RegisterCase {
  const char* name;
  uint32_t address;
  uint32_t mask;
  uint32_t value;
};

class AfterBringUpRegister : public MemoryAndDisplay, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(AfterBringUpRegister, HoldsWhatTheBringUpWrote) {
  EXPECT_EQ(read(GetParam().address) & GetParam().mask, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, AfterBringUpRegister,
    ::testing::Values(
        // LTDC: each count is the accumulated interval minus one, horizontal in bits 27:16.
        RegisterCase{"LtdcSync", ltdc + 0x08, 0xFFFFFFFF, (40U << 16) | 9U},
        RegisterCase{"LtdcBackPorch", ltdc + 0x0C, 0xFFFFFFFF, (53U << 16) | 11U},
        RegisterCase{"LtdcActive", ltdc + 0x10, 0xFFFFFFFF, (533U << 16) | 283U},
        RegisterCase{"LtdcTotal", ltdc + 0x14, 0xFFFFFFFF, (565U << 16) | 285U},
        // Enabled, every polarity active low / not inverted.
        RegisterCase{"LtdcEnabledActiveLow", ltdc + 0x18, 0xF0000001, 0x00000001},
        RegisterCase{"LtdcBlackBackground", ltdc + 0x2C, 0x00FFFFFF, 0},
        RegisterCase{"LtdcErrorSourcesOnly", ltdc + 0x34, 0xF, 0x6},
        // Layer 1: the window is exactly the active area, columns 54-533 and lines 12-283.
        RegisterCase{"Layer1Enabled", ltdc_layer1 + 0x00, 0x13, 0x1},
        RegisterCase{"Layer1Columns", ltdc_layer1 + 0x04, 0xFFFFFFFF, (533U << 16) | 54U},
        RegisterCase{"Layer1Lines", ltdc_layer1 + 0x08, 0xFFFFFFFF, (283U << 16) | 12U},
        RegisterCase{"Layer1Argb8888", ltdc_layer1 + 0x10, 0x7, 0},
        RegisterCase{"Layer1Opaque", ltdc_layer1 + 0x14, 0xFF, 255},
        RegisterCase{"Layer1TransparentBlackDefault", ltdc_layer1 + 0x18, 0xFFFFFFFF, 0},
        // Pixel alpha x constant alpha (0x600 | 7), not constant alpha alone (0x400 | 5).
        RegisterCase{"Layer1Blending", ltdc_layer1 + 0x1C, 0x707, 0x607},
        RegisterCase{"Layer1FrameBuffer", ltdc_layer1 + 0x28, 0xFFFFFFFF, 0xC0000000},
        RegisterCase{"Layer1PitchAndLength", ltdc_layer1 + 0x2C, 0x1FFF1FFF, (1920U << 16) | 1923U},
        RegisterCase{"Layer1LineCount", ltdc_layer1 + 0x30, 0x7FF, 272},
        RegisterCase{"Layer2Unconfigured", ltdc_layer2 + 0x00, 0x13, 0},
        // DMA2D: memory to memory, ARGB8888 out, no output offset; foreground ARGB8888, alpha as it is.
        RegisterCase{"Dma2dMode", dma2d + 0x00, 0x30000, 0}, RegisterCase{"Dma2dOutput", dma2d + 0x34, 0x7, 0},
        RegisterCase{"Dma2dOutputOffset", dma2d + 0x40, 0x3FFF, 0},
        RegisterCase{"Dma2dForeground", dma2d + 0x1C, 0xFF03000F, 0},
        RegisterCase{"Dma2dForegroundOffset", dma2d + 0x10, 0x3FFF, 0},
        // Quad-SPI: prescaler 255, threshold 1 (field 0), no sample shift, flash 1, no dual flash, enabled.
        RegisterCase{"QspiControl", qspi_cr, 0xFF001FD1, 0xFF000001},
        // 4-byte flash (FSIZE 1), chip select high for 1 cycle, clock mode 0.
        RegisterCase{"QspiDeviceConfiguration", qspi_dcr, 0x001F0701, 0x00010000},
        // The clocks: FMC, QSPI, LTDC, DMA2D.
        RegisterCase{"ClockFmcAndQspi", rcc_ahb3enr, ahb3_fmc | ahb3_qspi, ahb3_fmc | ahb3_qspi},
        RegisterCase{"ClockLtdc", rcc_apb2enr, apb2_ltdc, apb2_ltdc},
        RegisterCase{"ClockDma2d", rcc_ahb1enr, ahb1_dma2d, ahb1_dma2d},
        // Interrupt lines: LTDC (88) and DMA2D (90) only; not the LTDC error line (89), FMC (48) or QSPI (92).
        RegisterCase{"LinesLtdcAndDma2d", nvic_iser + 8, (1U << 24) | (1U << 25) | (1U << 26) | (1U << 28),
                     (1U << 24) | (1U << 26)},
        RegisterCase{"NoFmcLine", nvic_iser + 4, 1U << 16, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryAndDisplay, HandlesEndReadyWithTheQspiTimeOut) {
  for (const HandleLayout& handle : {sdram_handle, qspi_handle, ltdc_handle, dma2d_handle}) {
    const auto symbol = firmware().symbols.find(handle.handle);
    ASSERT_TRUE(symbol.has_value()) << handle.handle;
    ASSERT_EQ(symbol->size, handle.size) << handle.handle << ": the layout these offsets assume";
    EXPECT_EQ(byte_of(handle, handle.state), 1U) << handle.handle << " State: ready";
    if (handle.error_code >= 0) {
      EXPECT_EQ(read(symbol->address + static_cast<uint32_t>(handle.error_code)), 0U) << handle.handle;
    }
  }
  EXPECT_EQ(read(symbol_address("hqspi") + qspi_timeout_offset), 5000U);
}

struct FigureCase {
  const char* peripheral;
  const char* key;
  double value;
};

class ReportFigure : public MemoryAndDisplay, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(ReportFigure, IsDerivedFromTheRegistersAndClocks) {
  const Figure* figure = find_figure(*report_, GetParam().peripheral, GetParam().key);
  ASSERT_NE(figure, nullptr) << GetParam().peripheral << " " << GetParam().key;
  const double value = std::visit(
      [](const auto& v) -> double {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) {
          return static_cast<double>(v);
        } else {
          return -1.0;
        }
      },
      figure->value);
  EXPECT_NEAR(value, GetParam().value, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, ReportFigure,
    ::testing::Values(FigureCase{"FMC", "sdram_clock_hz", 100e6}, FigureCase{"FMC", "cas_latency", 3},
                      FigureCase{"FMC", "sdram_bytes", 8 * 1024 * 1024}, FigureCase{"FMC", "tmrd_ns", 20},
                      FigureCase{"FMC", "txsr_ns", 70}, FigureCase{"FMC", "tras_ns", 40},
                      FigureCase{"FMC", "trc_ns", 70}, FigureCase{"FMC", "twr_ns", 30}, FigureCase{"FMC", "trp_ns", 20},
                      FigureCase{"FMC", "trcd_ns", 20}, FigureCase{"QUADSPI", "clock_hz", 781250},
                      FigureCase{"LTDC", "pixel_clock_hz", 9.6e6}, FigureCase{"LTDC", "total_width", 566},
                      FigureCase{"LTDC", "total_height", 286}, FigureCase{"LTDC", "active_width", 480},
                      FigureCase{"LTDC", "active_height", 272},
                      FigureCase{"LTDC", "frames_per_second", 9.6e6 / (566.0 * 286.0)}),
    [](const auto& info) { return std::string(info.param.peripheral) + "_" + info.param.key; });

TEST_F(MemoryAndDisplay, TheLayerScanningTheUnstartedSdramIsAWarningNotAGuestError) {
  bool warned = false;
  for (const auto& entry : report_->warnings) {
    warned = warned || entry.message.find("LTDC layer 1 accesses SDRAM bank 1, which was never started") == 0;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(report_->guest_errors.empty());
  const Figure* device = find_figure(*report_, "FMC", "device");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(std::get<std::string>(device->value), "not started");
}

struct PinGroup {
  int port;
  uint16_t pins;
  const char* owner;
  uint32_t alternate;
  uint32_t speed;
};

// Every pin of the three call-backs' tables: alternate function push-pull, no pull, its speed and function,
// owned by the call-back that configured it.
TEST_F(MemoryAndDisplay, EveryPinOfTheTablesBelongsToItsCallBack) {
  const std::vector<PinGroup> groups{
      {port_e, 0xFF83, "HAL_FMC_MspInit", 12, 3},  {port_g, 0x8133, "HAL_FMC_MspInit", 12, 3},
      {port_d, 0xC703, "HAL_FMC_MspInit", 12, 3},  {port_f, 0xF83F, "HAL_FMC_MspInit", 12, 3},
      {port_h, 0x0028, "HAL_FMC_MspInit", 12, 3},  {port_c, 0x0008, "HAL_FMC_MspInit", 12, 3},
      {port_e, 0x0004, "HAL_QSPI_MspInit", 9, 3},  {port_b, 0x0040, "HAL_QSPI_MspInit", 10, 3},
      {port_b, 0x0004, "HAL_QSPI_MspInit", 9, 3},  {port_d, 0x3800, "HAL_QSPI_MspInit", 9, 3},
      {port_e, 0x0010, "HAL_LTDC_MspInit", 14, 0}, {port_j, 0xEFFF, "HAL_LTDC_MspInit", 14, 0},
      {port_k, 0x00F7, "HAL_LTDC_MspInit", 14, 0}, {port_g, 0x1000, "HAL_LTDC_MspInit", 9, 0},
      {port_i, 0xC600, "HAL_LTDC_MspInit", 14, 0},
  };
  const GpioFabric& fabric = *run_->machine().context().gpio;
  int pins = 0;
  for (const auto& group : groups) {
    const GpioPort& port = *fabric.port(group.port);
    for (int pin = 0; pin < 16; ++pin) {
      if ((group.pins & (1U << pin)) == 0) {
        continue;
      }
      ++pins;
      const std::string name = pin_name(group.port, pin);
      EXPECT_EQ(fabric.ledger().pin(group.port, pin).owner, group.owner) << name;
      EXPECT_EQ(port.pin_field("MODER", pin), 2U) << name;
      EXPECT_EQ(port.pin_field("OTYPER", pin), 0U) << name;
      EXPECT_EQ(port.pin_field("PUPDR", pin), 0U) << name;
      EXPECT_EQ(port.pin_field("OSPEEDR", pin), group.speed) << name;
      EXPECT_EQ(port.pin_field(pin < 8 ? "AFRL" : "AFRH", pin), group.alternate) << name;
    }
  }
  EXPECT_EQ(pins, 38 + 6 + 28) << "the tables' own totals: 38 FMC, 6 Quad-SPI and 28 LTDC pins";
}

// Calls `function` with r0 = `argument` from the idle loop, as a debugger's call does, and runs it to its return.
void call_from_idle(Machine& machine, const std::string& function, uint32_t argument) {
  const uint32_t back = machine.pc();
  Engine& engine = machine.engine();
  engine.set_reg(UC_ARM_REG_R0, argument);
  engine.set_reg(UC_ARM_REG_LR, back | 1U);
  engine.set_reg(UC_ARM_REG_PC, symbol_address(function) & ~1U);
  machine.add_breakpoint(back);
  StopInfo stop = machine.run(RunLimits{.instructions = 10'000'000});
  machine.remove_breakpoint(back);
  ASSERT_EQ(stop.kind, StopKind::breakpoint) << function;
  ASSERT_EQ(stop.pc, back) << function;
}

struct MspCase {
  const char* function;
  const char* foreign;  // a handle of another peripheral
  const char* own;
  uint32_t enable_register;
  uint32_t enable_bit;
  int irq;  // -1: none
  int port;
  int pin;  // -1: no pins
};

class MspInstanceTest : public ::testing::TestWithParam<MspCase> {};

// With the clock, the interrupt line and a pin of the call-back undone after bring-up, a call with a foreign
// handle leaves all three undone; the same call with its own handle does them again.
TEST_P(MspInstanceTest, ForeignHandleChangesNoClockPinOrInterrupt) {
  const MspCase& c = GetParam();
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  auto undo = [&] {
    machine.debug_write(c.enable_register, 4, machine.debug_read(c.enable_register, 4) & ~c.enable_bit);
    if (c.irq >= 0) {
      machine.debug_write(nvic_icer + 4 * (c.irq / 32), 4, 1U << (c.irq % 32));
    }
    if (c.pin >= 0) {
      const uint32_t moder = gpio_register(c.port, 0x00);
      machine.debug_write(moder, 4, machine.debug_read(moder, 4) & ~(3U << (2 * c.pin)));
    }
  };
  auto state = [&] {
    const bool clock = (machine.debug_read(c.enable_register, 4) & c.enable_bit) != 0;
    const bool line = c.irq >= 0 && (machine.debug_read(nvic_iser + 4 * (c.irq / 32), 4) & (1U << (c.irq % 32))) != 0;
    const uint32_t mode = c.pin >= 0 ? (machine.debug_read(gpio_register(c.port, 0x00), 4) >> (2 * c.pin)) & 3U : 0U;
    return std::tuple{clock, line, mode};
  };
  undo();
  call_from_idle(machine, c.function, symbol_address(c.foreign));
  EXPECT_EQ(state(), std::make_tuple(false, false, 0U)) << "foreign handle";

  call_from_idle(machine, c.function, symbol_address(c.own));
  EXPECT_EQ(state(), std::make_tuple(true, c.irq >= 0, c.pin >= 0 ? 2U : 0U)) << "own handle";
}

INSTANTIATE_TEST_SUITE_P(
    CallBacks, MspInstanceTest,
    ::testing::Values(MspCase{"HAL_LTDC_MspInit", "hqspi", "hltdc", rcc_apb2enr, apb2_ltdc, 88, port_e, 4},
                      MspCase{"HAL_DMA2D_MspInit", "hltdc", "hdma2d", rcc_ahb1enr, ahb1_dma2d, 90, 0, -1},
                      MspCase{"HAL_QSPI_MspInit", "hdma2d", "hqspi", rcc_ahb3enr, ahb3_qspi, -1, port_b, 6}),
    [](const auto& info) { return std::string(info.param.function); });

// The FMC set-up runs once: a further entry, whatever the handle, leaves an undone clock and pin undone. A
// second HAL_SDRAM_Init on the ready handle does not reach the call-back at all.
TEST(FmcGuard, FurtherEntriesOfTheSdramCallBackDoNothing) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  EXPECT_EQ(machine.debug_read(symbol_address("FMC_Initialized"), 4), 1U);
  machine.debug_write(rcc_ahb3enr, 4, machine.debug_read(rcc_ahb3enr, 4) & ~ahb3_fmc);
  const uint32_t moder_e = gpio_register(port_e, 0x00);
  machine.debug_write(moder_e, 4, machine.debug_read(moder_e, 4) & ~3U);  // PE0 back to input

  call_from_idle(machine, "HAL_SDRAM_MspInit", symbol_address("hsdram1"));
  call_from_idle(machine, "HAL_SDRAM_MspInit", symbol_address("hqspi"));
  EXPECT_EQ(machine.debug_read(rcc_ahb3enr, 4) & ahb3_fmc, 0U);
  EXPECT_EQ(machine.debug_read(moder_e, 4) & 3U, 0U);
}

// A second init call on a ready handle does not run the call-back again: the undone clock stays off while the
// peripheral is programmed again.
TEST(SecondInit, OnAReadyHandleSkipsTheCallBack) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  machine.debug_write(rcc_apb2enr, 4, machine.debug_read(rcc_apb2enr, 4) & ~apb2_ltdc);
  call_from_idle(machine, "HAL_LTDC_Init", symbol_address("hltdc"));
  EXPECT_EQ(machine.debug_read(rcc_apb2enr, 4) & apb2_ltdc, 0U);
}

struct OrderCase {
  const char* until;
  uint32_t address;
  uint32_t mask;
  uint32_t value;
  const char* what;
};

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

// Stopped at the entry of each routine, the previous one has done its work and this one has not.
TEST_P(CallOrder, EachRoutineFindsThePreviousOneDone) {
  RunOptions options;
  options.until = GetParam().until;
  const auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "until");
  EXPECT_EQ(run->machine().debug_read(GetParam().address, 4) & GetParam().mask, GetParam().value) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Main, CallOrder,
    ::testing::Values(OrderCase{"MX_DMA2D_Init", rcc_ahb1enr, 0x7FFU | ahb1_dma2d, 0x7FFU,
                                "GPIO ports on, DMA2D clock off"},
                      OrderCase{"MX_FMC_Init", rcc_ahb1enr, ahb1_dma2d, ahb1_dma2d, "DMA2D clock on"},
                      OrderCase{"MX_FMC_Init", rcc_ahb3enr, ahb3_fmc, 0, "FMC clock still off"},
                      OrderCase{"MX_LTDC_Init", fmc_sdcr1, 0x7FFF, 0x19D4, "SDRAM configured"},
                      OrderCase{"MX_LTDC_Init", rcc_apb2enr, apb2_ltdc, 0, "LTDC clock still off"},
                      OrderCase{"MX_QUADSPI_Init", ltdc + 0x18, 1, 1, "LTDC enabled"},
                      OrderCase{"MX_QUADSPI_Init", rcc_ahb3enr, ahb3_qspi, 0, "QSPI clock still off"},
                      OrderCase{"Fft_init", qspi_cr, 1, 1, "QSPI enabled before the self-test"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + info.param.until; });

// A busy flag that never clears: the init's wait runs out after the handle's 5000 ms, the handle ends in its
// error state with the time-out code, CR keeps only the FIFO threshold (0) and DCR its reset value, and the
// self-test never runs. What came before the Quad-SPI stays configured.
TEST(QspiBusyFault, InitTimesOutIntoTheErrorHandler) {
  RunOptions options;
  options.faults = {"qspi-busy"};
  options.time_limit_ms = 8000;
  options.timeline = true;
  const auto run = prepare(options);
  const RunReport report = run->run();
  ASSERT_EQ(report.outcome, "error_handler");
  Machine& machine = run->machine();
  // The routine that never returned lasts to the end of the run.
  ASSERT_FALSE(report.timeline.empty());
  EXPECT_EQ(report.timeline.back().routine, "MX_QUADSPI_Init");
  EXPECT_FALSE(report.timeline.back().returned);
  EXPECT_EQ(report.timeline.back().start + report.timeline.back().duration, machine.now());
  const uint32_t hqspi = symbol_address("hqspi");
  EXPECT_EQ(machine.debug_read(hqspi + qspi_handle.state, 1), 4U) << "HAL_QSPI_STATE_ERROR";
  EXPECT_EQ(machine.debug_read(hqspi + static_cast<uint32_t>(qspi_handle.error_code), 4), 1U)
      << "HAL_QSPI_ERROR_TIMEOUT";
  EXPECT_EQ(machine.debug_read(qspi_cr, 4), 0U) << "not enabled, prescaler not written";
  EXPECT_EQ(machine.debug_read(qspi_dcr, 4), 0U);
  EXPECT_GE(machine.debug_read(symbol_address("uwTick"), 4), 5000U) << "the wait lasted the whole time-out";
  EXPECT_EQ(report.test_index, 0U) << "no self-test";
  EXPECT_EQ(machine.debug_read(ltdc + 0x18, 4) & 1U, 1U) << "the LTDC before it stays enabled";
}

}  // namespace
}  // namespace vboard::testing
