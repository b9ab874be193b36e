// The bring-up of the USB hosts, the audio interfaces, the camera interface and ADC3 on the real image: the
// registers each block holds afterwards, the order inside the USB MSP call-back from the board's trace of
// register writes, the shared SAI2 clock, the handles' fields the HAL fills in, the MSP call-backs' instance
// tests, the ADC trigger rule and the USB reset faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board_run.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc_ahb1enr = 0x40023830;
constexpr uint32_t rcc_ahb2enr = 0x40023834;
constexpr uint32_t rcc_apb1enr = 0x40023840;
constexpr uint32_t rcc_apb2enr = 0x40023844;
constexpr uint32_t otg_fs = 0x50000000;
constexpr uint32_t otg_hs = 0x40040000;
constexpr uint32_t sai2_block_a = 0x40015C04;
constexpr uint32_t sai2_block_b = 0x40015C24;
constexpr uint32_t adc3 = 0x40012200;
// Handle layouts: HCD_HandleTypeDef is Instance, a 13-word Init, 15 channel records of 40 bytes, Lock, State,
// pData; SAI_HandleTypeDef has Init.Mckdiv as its eighth Init word; ADC_HandleTypeDef's Init.ExternalTrigConv
// is its tenth.
constexpr uint32_t hcd_handle_size = 664;
constexpr uint32_t hcd_use_external_vbus = 4 + 12 * 4;
constexpr uint32_t hcd_state = 657;
constexpr uint32_t sai_mckdiv = 4 + 7 * 4;
constexpr uint32_t adc_external_trig_conv = 4 + 9 * 4;
constexpr uint32_t adc_external_trig_conv_edge = 4 + 10 * 4;
constexpr uint32_t hcd_state_ready = 1;
constexpr uint32_t hcd_state_timeout = 4;
// Free SRAM above the heap and below the stack, for handles the tests make up.
constexpr uint32_t scratch_handle = 0x20040000;

uint32_t word_of(FirmwareRun& run, const std::string& symbol, uint32_t offset) {
  return run.machine().debug_read(symbol_address(symbol) + offset, 4);
}

uint8_t byte_of(FirmwareRun& run, const std::string& symbol, uint32_t offset) {
  return static_cast<uint8_t>(run.machine().debug_read(symbol_address(symbol) + offset, 1));
}

// Calls a firmware function with one argument from wherever the core stands, as a debugger's call does, and
// runs until it returns.
void call_on_board(Machine& machine, const std::string& function, uint32_t argument) {
  const uint32_t back = machine.pc();
  machine.engine().set_reg(UC_ARM_REG_R0, argument);
  machine.engine().set_reg(UC_ARM_REG_LR, back | 1U);
  machine.engine().set_reg(UC_ARM_REG_PC, symbol_address(function));
  machine.add_breakpoint(back);
  StopInfo stop;
  for (int slice = 0; slice < 1000 && stop.kind != StopKind::breakpoint; ++slice) {
    stop = machine.run(RunLimits{.instructions = 1'000'000});
  }
  machine.remove_breakpoint(back);
  EXPECT_EQ(stop.kind, StopKind::breakpoint) << function << " did not return";
}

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

// One traced boot serves the checks of the state the bring-up leaves; the tests that call into it come last.
class AfterPeripheralBringUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RunOptions options;
    options.pins = true;
    options.trace.mmio = true;
    options.trace.mmio_peripherals = {"RCC", "SCS", "GPIOA", "GPIOB", "GPIOC", "GPIOH", "OTG_FS", "OTG_HS"};
    options.trace.calls = {"HAL_HCD_MspInit", "HAL_SAI_MspInit"};
    run_ = prepare(options);
    report_ = std::make_unique<RunReport>(run_->run());
  }
  static void TearDownTestSuite() {
    report_.reset();
    run_.reset();
  }
  static uint32_t read(uint32_t address) { return run_->machine().debug_read(address, 4); }

  // The register writes made while the n-th call of `function` ran.
  static std::vector<MmioTraceEntry> writes_during(const std::string& function, size_t call) {
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    for (const auto& entry : report_->trace->calls) {
      if (entry.function != function) {
        continue;
      }
      if (entry.entry) {
        windows.emplace_back(entry.instructions, UINT64_MAX);
      } else if (!windows.empty()) {
        windows.back().second = entry.instructions;
      }
    }
    std::vector<MmioTraceEntry> writes;
    if (call >= windows.size()) {
      ADD_FAILURE() << function << " ran " << windows.size() << " times";
      return writes;
    }
    for (const auto& access : report_->trace->mmio) {
      if (access.write && access.instructions >= windows[call].first && access.instructions <= windows[call].second) {
        writes.push_back(access);
      }
    }
    return writes;
  }

  static inline std::unique_ptr<FirmwareRun> run_;
  static inline std::unique_ptr<RunReport> report_;
};

TEST_F(AfterPeripheralBringUp, EndsIdleWithoutGuestErrorsOrWarnings) {
  ASSERT_EQ(report_->outcome, "idle");
  EXPECT_TRUE(report_->guest_errors.empty()) << report_->guest_errors.front().message;
  // The one warning by design: the LTDC scans the SDRAM, which the bring-up configures but never starts.
  for (const auto& warning : report_->warnings) {
    EXPECT_EQ(warning.message.rfind("LTDC layer 1 accesses SDRAM bank 1, which was never started", 0), 0U)
        << warning.message;
  }
}

// Register state of every block after bring-up: address, the bits looked at, what they hold.
TEST_F(AfterPeripheralBringUp, EachBlockHoldsItsConfiguration) {
  struct Expect {
    const char* what;
    uint32_t address;
    uint32_t mask;
    uint32_t value;
  };
  const std::vector<Expect> table{
      {"RCC AHB2ENR OTGFSEN, DCMIEN", rcc_ahb2enr, 0x81, 0x81},
      {"RCC AHB1ENR OTGHSEN, OTGHSULPIEN", rcc_ahb1enr, 0x60000000, 0x60000000},
      {"RCC APB2ENR SYSCFGEN, ADC3EN, SAI2EN", rcc_apb2enr, 0x00804400, 0x00804400},
      {"RCC APB1ENR SPDIFRXEN", rcc_apb1enr, 1U << 16, 1U << 16},
      {"ADC CCR ADCPRE: PCLK2 / 4", 0x40012304, 3U << 16, 1U << 16},
      {"ADC3 CR1: 12 bits, no scan, no discontinuous mode", adc3 + 0x04, 0x03000900, 0},
      {"ADC3 CR2: software start (EXTSEL, EXTEN 0), EOCS, right-aligned, single, off", adc3 + 0x08, 0x3F000F03,
       1U << 10},
      {"ADC3 SQR1 L: one conversion", adc3 + 0x2C, 0xF00000, 0},
      {"ADC3 SQR3 rank 1: channel 4", adc3 + 0x34, 0x1F, 4},
      {"ADC3 SMPR2 channel 4: 3 cycles", adc3 + 0x10, 7U << 12, 0},
      {"DCMI CR: hardware sync, falling PCK, low syncs, all frames, 8 bits, disabled", 0x50050000, 0xFFFFFFFF, 0},
      {"SAI2 A CR1: master TX, 24 bits, CKSTR (TX falling), async, MCKDIV 2, off", sai2_block_a, 0x00FB3FEF,
       0x002002C0},
      {"SAI2 A FRCR: 8-bit frame, 1-bit sync", sai2_block_a + 0x08, 0x00077FFF, 0x00000007},
      {"SAI2 A SLOTR: one slot, none enabled", sai2_block_a + 0x0C, 0xFFFF0FDF, 0},
      {"SAI2 B CR1: slave RX, 24 bits, samples falling, synchronous, MCKDIV 0, off", sai2_block_b, 0x00FB3FEF,
       0x000004C3},
      {"SPDIFRX CR: input 0, idle, every option off", 0x40004000, 0x00077FFF, 0},
      {"OTG_FS GAHBCFG GINT clear", otg_fs + 0x008, 1, 0},
      {"OTG_HS GAHBCFG GINT clear", otg_hs + 0x008, 1, 0},
      {"OTG_FS GUSBCFG: embedded PHY, forced host, no ULPI VBUS", otg_fs + 0x00C, 0x60100040, 0x20000040},
      {"OTG_HS GUSBCFG: ULPI, external VBUS, forced host", otg_hs + 0x00C, 0x60100040, 0x20100000},
      {"OTG_FS GINTSTS CMOD: host", otg_fs + 0x014, 1, 1},
      {"OTG_HS GINTSTS CMOD: host", otg_hs + 0x014, 1, 1},
      {"OTG_FS GINTMSK: host sources with the receive FIFO", otg_fs + 0x018, 0xFFFFFFFF, 0xA3200018},
      {"OTG_HS GINTMSK: host sources with the receive FIFO", otg_hs + 0x018, 0xFFFFFFFF, 0xA3200018},
      {"OTG_FS GCCFG PWRDWN: transceiver on", otg_fs + 0x038, 1U << 16, 1U << 16},
      {"OTG_HS GCCFG PWRDWN: embedded transceiver off", otg_hs + 0x038, 1U << 16, 0},
      {"OTG_FS GRXFSIZ", otg_fs + 0x024, 0xFFFF, 0x80},
      {"OTG_FS HNPTXFSIZ", otg_fs + 0x028, 0xFFFFFFFF, 0x00600080},
      {"OTG_FS HPTXFSIZ", otg_fs + 0x100, 0xFFFFFFFF, 0x004000E0},
      {"OTG_HS GRXFSIZ", otg_hs + 0x024, 0xFFFF, 0x200},
      {"OTG_HS HNPTXFSIZ", otg_hs + 0x028, 0xFFFFFFFF, 0x01000200},
      {"OTG_HS HPTXFSIZ", otg_hs + 0x100, 0xFFFFFFFF, 0x00E00300},
      {"OTG_HS HCFG FSLSS clear: high speed", otg_hs + 0x400, 1U << 2, 0},
      {"OTG_FS HPRT PPWR", otg_fs + 0x440, 1U << 12, 1U << 12},
      {"OTG_HS HPRT PPWR", otg_hs + 0x440, 1U << 12, 1U << 12},
  };
  for (const auto& expect : table) {
    EXPECT_EQ(read(expect.address) & expect.mask, expect.value) << expect.what;
  }
  for (uint32_t channel = 0; channel < 12; ++channel) {
    EXPECT_EQ(read(otg_hs + 0x50C + 0x20 * channel), 0U) << "OTG_HS HCINTMSK" << channel;
  }
}

TEST_F(AfterPeripheralBringUp, TheReportDerivesTheFiguresFromTheRegisters) {
  EXPECT_EQ(std::get<int64_t>(figure(*report_, "SAI2", "a_master_clock_hz")->value), 48'000'000);
  const double frame_rate = std::get<double>(figure(*report_, "SAI2", "a_frame_rate_hz")->value);
  EXPECT_DOUBLE_EQ(frame_rate, 187'500.0) << "the nearest the divider gets to the 192 kHz asked for";
  EXPECT_FALSE(figure(*report_, "SAI2", "b_master_clock_hz")) << "block B runs on block A's clocks";
  EXPECT_EQ(std::get<int64_t>(figure(*report_, "ADC", "adc_clock_hz")->value), 25'000'000);
  EXPECT_TRUE(std::get<bool>(figure(*report_, "ADC", "adc_clock_within_maximum")->value));
  EXPECT_EQ(std::get<std::string>(figure(*report_, "ADC", "adc3_trigger")->value), "software");
  EXPECT_EQ(std::get<std::string>(figure(*report_, "ADC", "adc3_sequence")->value), "4");
  for (const char* controller : {"OTG_FS", "OTG_HS"}) {
    EXPECT_EQ(std::get<std::string>(figure(*report_, controller, "mode")->value), "host") << controller;
    EXPECT_TRUE(std::get<bool>(figure(*report_, controller, "port_power")->value)) << controller;
    EXPECT_FALSE(std::get<bool>(figure(*report_, controller, "global_interrupt_unmasked")->value)) << controller;
  }
  EXPECT_EQ(std::get<std::string>(figure(*report_, "OTG_HS", "phy")->value), "ULPI");
}

TEST_F(AfterPeripheralBringUp, TheHalFillsTheHandles) {
  EXPECT_EQ(word_of(*run_, "hsai_BlockA2", sai_mckdiv), 2U) << "computed from 192 kHz and the 192 MHz kernel clock";
  EXPECT_EQ(word_of(*run_, "hsai_BlockB2", sai_mckdiv), 0U) << "taken as it stands";
  EXPECT_EQ(word_of(*run_, "hadc3", adc_external_trig_conv), 0x0F000001U);
  ASSERT_EQ(firmware().symbols.find("hhcd_USB_OTG_HS")->size, hcd_handle_size) << "the layout the offsets assume";
  EXPECT_EQ(word_of(*run_, "hhcd_USB_OTG_HS", hcd_use_external_vbus), 1U);
  EXPECT_EQ(word_of(*run_, "hhcd_USB_OTG_FS", hcd_use_external_vbus), 0U);
  EXPECT_EQ(byte_of(*run_, "hhcd_USB_OTG_HS", hcd_state), hcd_state_ready);
  EXPECT_EQ(byte_of(*run_, "hhcd_USB_OTG_FS", hcd_state), hcd_state_ready);
  EXPECT_EQ(run_->read_value("SAI2_client"), 2U);
}

// The high-speed controller comes first; in each branch the pins, then the controller clocks in order, then
// the interrupt line; each branch touches only its own ports.
struct MspBranch {
  const char* name;
  size_t call;  // HAL_HCD_MspInit runs for OTG_HS first, then OTG_FS
  std::vector<std::string> ports;
  std::vector<std::pair<std::string, uint32_t>> clocks;  // RCC register and the bit each write adds, in order
};

class HcdMspOrder : public AfterPeripheralBringUp, public ::testing::WithParamInterface<MspBranch> {};

TEST_P(HcdMspOrder, PinsThenClocksThenInterruptLine) {
  const MspBranch& branch = GetParam();
  const auto writes = writes_during("HAL_HCD_MspInit", branch.call);
  std::vector<std::string> ports;
  std::vector<std::pair<std::string, uint32_t>> clocks;
  size_t last_pin = 0;
  size_t first_clock = writes.size();
  size_t last_clock = 0;
  size_t first_nvic = writes.size();
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& w = writes[i];
    if (w.peripheral.rfind("GPIO", 0) == 0) {
      if (std::find(ports.begin(), ports.end(), w.peripheral) == ports.end()) {
        ports.push_back(w.peripheral);
      }
      last_pin = i;
    } else if (w.peripheral == "RCC") {
      clocks.emplace_back(w.register_name, w.value);
      first_clock = std::min(first_clock, i);
      last_clock = i;
    } else if (w.peripheral == "SCS") {
      first_nvic = std::min(first_nvic, i);
    }
  }
  EXPECT_EQ(ports, branch.ports);
  ASSERT_EQ(clocks.size(), branch.clocks.size());
  for (size_t i = 0; i < clocks.size(); ++i) {
    EXPECT_EQ(clocks[i].first, branch.clocks[i].first) << "clock write " << i;
    EXPECT_NE(clocks[i].second & branch.clocks[i].second, 0U) << "clock write " << i;
    // Each write adds its own bit: the bits of the writes after it are not there yet.
    for (size_t later = i + 1; later < clocks.size(); ++later) {
      if (clocks[later].first == clocks[i].first) {
        EXPECT_EQ(clocks[i].second & branch.clocks[later].second, 0U) << "clock write " << i << " before " << later;
      }
    }
  }
  EXPECT_LT(last_pin, first_clock) << "pins before clocks";
  EXPECT_LT(last_clock, first_nvic) << "clocks before the interrupt line";
  EXPECT_LT(first_nvic, writes.size()) << "the interrupt line is set up";
}

// HAL_HCD_Init sizes the FIFO RAM (GRXFSIZ, HNPTXFSIZ, HPTXFSIZ) before it clears and masks the channels'
// interrupts and before it switches port power on.
TEST_F(AfterPeripheralBringUp, HcdInitSizesTheFifosBeforeTheChannelsAndPortPower) {
  constexpr uint32_t hprt_ppwr = 1U << 12;
  for (const char* core : {"OTG_HS", "OTG_FS"}) {
    std::vector<std::string> order;
    for (const auto& access : report_->trace->mmio) {
      if (!access.write || access.peripheral != core) {
        continue;
      }
      const std::string& name = access.register_name;
      const bool fifo = name == "GRXFSIZ" || name == "HNPTXFSIZ" || name == "HPTXFSIZ";
      const bool channel = name.rfind("HCINT", 0) == 0 && name.rfind("HCINTMSK", 0) != 0;
      const bool power = name == "HPRT" && (access.value & hprt_ppwr) != 0;
      const std::string step = fifo ? "fifos" : channel ? "channels" : power ? "port power" : "";
      if (!step.empty() && (order.empty() || order.back() != step)) {
        order.push_back(step);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"fifos", "channels", "port power"})) << core;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Branches, HcdMspOrder,
    ::testing::Values(MspBranch{"high_speed_ulpi",
                                0,
                                {"GPIOB", "GPIOH", "GPIOC", "GPIOA"},
                                {{"AHB1ENR", 1U << 29}, {"AHB1ENR", 1U << 30}}},
                      MspBranch{"full_speed", 1, {"GPIOA"}, {{"AHB2ENR", 1U << 7}, {"APB2ENR", 1U << 14}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AfterPeripheralBringUp, TheSai2ClockIsSwitchedOnOnceForBothBlocks) {
  size_t apb2_writes = 0;
  for (size_t call = 0; call < 2; ++call) {
    for (const auto& w : writes_during("HAL_SAI_MspInit", call)) {
      apb2_writes += w.peripheral == "RCC" && w.register_name == "APB2ENR" && (w.value & (1U << 23)) != 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(apb2_writes, 1U);
}

// Every pin the MSP call-backs route: its mode, speed, alternate function and owner in the board's pin map.
TEST_F(AfterPeripheralBringUp, ThePinMapShowsEveryNewPinWithItsOwner) {
  struct Call {
    char port;
    uint16_t pins;
    const char* mode;
    const char* speed;
    uint32_t alternate;
    const char* owner;
  };
  const std::vector<Call> calls{
      {'F', 0x07C0, "analog", "low", 0, "HAL_ADC_MspInit"},  // analog: no speed, no alternate function set
      {'A', 0x0001, "analog", "low", 0, "HAL_ADC_MspInit"},
      {'E', 0x0060, "alternate", "low", 13, "HAL_DCMI_MspInit"},
      {'D', 0x0008, "alternate", "low", 13, "HAL_DCMI_MspInit"},
      {'G', 0x0200, "alternate", "low", 13, "HAL_DCMI_MspInit"},
      {'H', 0x5E00, "alternate", "low", 13, "HAL_DCMI_MspInit"},
      {'A', 0x0050, "alternate", "low", 13, "HAL_DCMI_MspInit"},
      {'I', 0x00F0, "alternate", "low", 10, "HAL_SAI_MspInit"},
      {'G', 0x0400, "alternate", "low", 10, "HAL_SAI_MspInit"},
      {'D', 0x0080, "alternate", "low", 8, "HAL_SPDIFRX_MspInit"},
      {'A', 0x1C00, "alternate", "very-high", 10, "HAL_HCD_MspInit"},
      {'B', 0x3C23, "alternate", "very-high", 10, "HAL_HCD_MspInit"},
      {'H', 0x0010, "alternate", "very-high", 10, "HAL_HCD_MspInit"},
      {'C', 0x0005, "alternate", "very-high", 10, "HAL_HCD_MspInit"},
      {'A', 0x0028, "alternate", "very-high", 10, "HAL_HCD_MspInit"},
  };
  for (const auto& call : calls) {
    for (int pin = 0; pin < 16; ++pin) {
      if ((call.pins & (1U << pin)) == 0) {
        continue;
      }
      const std::string name = std::string("P") + call.port + std::to_string(pin);
      const auto row =
          std::find_if(report_->pins.begin(), report_->pins.end(), [&](const PinMapRow& r) { return r.pin == name; });
      ASSERT_NE(row, report_->pins.end()) << name;
      EXPECT_EQ(row->mode, call.mode) << name;
      EXPECT_EQ(row->type, "push-pull") << name;
      EXPECT_EQ(row->pull, "none") << name;
      EXPECT_EQ(row->speed, call.speed) << name;
      EXPECT_EQ(row->alternate, call.alternate) << name;
      EXPECT_EQ(row->owner, call.owner) << name;
    }
  }
}

// A board stopped at the first peripheral MSP call-back of the bring-up: the port clocks are on, no other
// peripheral clock, pin or interrupt line of these Parts is set up yet.
class BeforePeripheralMsp : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions options;
    options.until = "HAL_ADC_MspInit";
    run_ = prepare(options);
    ASSERT_EQ(run_->run().outcome, "until");
  }
  uint32_t read(uint32_t address) { return run_->machine().debug_read(address, 4); }
  std::unique_ptr<FirmwareRun> run_;
};

// A handle of another instance passed to each MSP call-back changes no clock, pin, interrupt line or counter.
TEST_F(BeforePeripheralMsp, ForeignHandlesChangeNothing) {
  Machine& machine = run_->machine();
  const auto snapshot = [&] {
    std::vector<uint32_t> state;
    for (const uint32_t reg : {rcc_ahb1enr, rcc_ahb2enr, rcc_apb1enr, rcc_apb2enr}) {
      state.push_back(read(reg));
    }
    for (uint32_t port = 0; port < 11; ++port) {
      for (const uint32_t offset : {0x00U, 0x04U, 0x08U, 0x0CU, 0x20U, 0x24U}) {
        state.push_back(read(0x40020000 + 0x400 * port + offset));
      }
    }
    for (uint32_t word = 0; word < 4; ++word) {
      state.push_back(read(0xE000E100 + 4 * word));  // NVIC ISER
    }
    for (uint32_t word = 0; word < 24; ++word) {
      state.push_back(read(0xE000E400 + 4 * word));  // NVIC IPR
    }
    state.push_back(run_->read_value("SAI2_client"));
    return state;
  };
  struct Foreign {
    const char* msp;
    uint32_t instance;
  };
  const std::vector<Foreign> table{
      {"HAL_ADC_MspInit", 0x40012000},      // ADC1
      {"HAL_DCMI_MspInit", 0x50060000},     // not the DCMI
      {"HAL_SAI_MspInit", 0x40015804},      // SAI1 block A
      {"HAL_SAI_MspInit", 0x40015824},      // SAI1 block B
      {"HAL_SPDIFRX_MspInit", 0x40003800},  // SPI2
      {"HAL_HCD_MspInit", 0x40080000},      // neither OTG controller
  };
  const auto before = snapshot();
  for (const auto& foreign : table) {
    machine.debug_write(scratch_handle, 4, foreign.instance);
    call_on_board(machine, foreign.msp, scratch_handle);
    EXPECT_EQ(snapshot(), before) << foreign.msp << " with " << std::hex << foreign.instance;
  }
}

// Block B alone, on a board where no SAI2 block has been brought up yet, switches the shared clock on itself.
TEST_F(BeforePeripheralMsp, Sai2BlockBAloneEnablesTheClockAndCountsOne) {
  Machine& machine = run_->machine();
  ASSERT_EQ(read(rcc_apb2enr) & (1U << 23), 0U);
  machine.debug_write(symbol_address("hsai_BlockB2"), 4, sai2_block_b);
  call_on_board(machine, "HAL_SAI_MspInit", symbol_address("hsai_BlockB2"));
  EXPECT_EQ(run_->read_value("SAI2_client"), 1U);
  EXPECT_NE(read(rcc_apb2enr) & (1U << 23), 0U);
  EXPECT_EQ((read(0x40021800) >> 20) & 3U, 2U) << "PG10 alternate function";
  EXPECT_EQ(read(0x40022000) & 0xFF00U, 0U) << "block A's pins PI4-PI7 untouched";
}

// ExternalTrigConv is a trigger source unless it is exactly the software start, which clears both trigger
// select and edge whatever edge the record holds.
TEST(AdcTrigger, OnlyTheSoftwareStartValueClearsSourceAndEdge) {
  RunOptions options;
  options.until = "Fft_init";
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "until");
  Machine& machine = run->machine();
  struct Case {
    uint32_t trig;
    uint32_t edge;
    uint32_t extsel;
    uint32_t exten;
  };
  const std::vector<Case> table{
      {0x0F000001, 0x10000000, 0, 0},   // software start: the rising edge in the record is not applied
      {0x00000000, 0x10000000, 0, 1},   // TIM1 CC1, rising
      {0x0F000000, 0x20000000, 15, 2},  // EXTI line 11, falling: the value next to the software start
      {0x0D000000, 0x30000000, 13, 3},  // TIM6 TRGO, both edges
  };
  const uint32_t hadc3 = symbol_address("hadc3");
  for (const auto& c : table) {
    machine.debug_write(hadc3 + adc_external_trig_conv, 4, c.trig);
    machine.debug_write(hadc3 + adc_external_trig_conv_edge, 4, c.edge);
    call_on_board(machine, "HAL_ADC_Init", hadc3);
    EXPECT_EQ(machine.engine().reg(UC_ARM_REG_R0) & 0xFFU, 0U) << "HAL_OK";
    const uint32_t cr2 = machine.debug_read(adc3 + 0x08, 4);
    EXPECT_EQ((cr2 >> 24) & 0xFU, c.extsel) << std::hex << c.trig;
    EXPECT_EQ((cr2 >> 28) & 3U, c.exten) << std::hex << c.trig;
  }
}

// A controller that never leaves its core reset makes HAL_HCD_Init report a time-out: the bring-up stops in
// _Error_Handler at that controller, the other one as far as the sequence took it.
struct ResetFault {
  const char* fault;
  uint32_t hs_state;
  uint32_t fs_state;
  const char* stuck;
};

class UsbResetFault : public ::testing::TestWithParam<ResetFault> {};

TEST_P(UsbResetFault, EndsInErrorHandlerWithTheControllerTimedOut) {
  RunOptions options;
  options.faults = {GetParam().fault};
  options.time_limit_ms = 1000;
  auto run = prepare(options);
  const RunReport report = run->run();
  ASSERT_EQ(report.outcome, "error_handler");
  EXPECT_EQ(byte_of(*run, "hhcd_USB_OTG_HS", hcd_state), GetParam().hs_state);
  EXPECT_EQ(byte_of(*run, "hhcd_USB_OTG_FS", hcd_state), GetParam().fs_state);
  EXPECT_EQ(std::get<std::string>(figure(report, GetParam().stuck, "core_reset")->value), "stuck");
  EXPECT_EQ(run->read_value("testIndex"), 0U) << "the self-test never ran";
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbResetFault,
                         ::testing::Values(ResetFault{"usb-hs-reset-stuck", hcd_state_timeout, 0, "OTG_HS"},
                                           ResetFault{"usb-fs-reset-stuck", hcd_state_ready, hcd_state_timeout,
                                                      "OTG_FS"}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vboard::testing
