// The real-time clock and the CRC unit on the real image: the registers the bring-up leaves, the calendar
// counting from 00:00:00 at 1.024 s per second on LSI, a warm reset that keeps the backup domain, the
// time-stamp on PI8, a CRC computed through the debugger's path, and the MSP call-backs' instance tests.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "board_run.hpp"
#include "periph/rtc/rtc.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rtc = 0x40002800;
constexpr uint32_t rtc_isr = rtc + 0x0C;
constexpr uint32_t rcc_ahb1enr = 0x40023830;
constexpr uint32_t rcc_bdcr = 0x40023870;
constexpr uint32_t crc_dr = 0x40023000;
constexpr uint32_t crc_cr = 0x40023008;
constexpr uint32_t isr_tsf = 1U << 11;
// HAL handle layout: Instance, the Init record, then Lock and State bytes.
constexpr uint32_t rtc_handle_state = 4 + 6 * 4 + 1;
constexpr uint32_t crc_handle_state = 4 + 2 + 2 + 5 * 4 + 1;

const Rtc& rtc_model(const Machine& machine) {
  for (const auto& model : machine.models()) {
    if (const auto* found = dynamic_cast<const Rtc*>(model.get()); found != nullptr) {
      return *found;
    }
  }
  throw std::logic_error("board has no RTC");
}

const Figure* figure(const RunReport& report, const std::string& model, const std::string& key) {
  for (const auto& [name, figures] : report.peripherals) {
    for (const auto& entry : figures) {
      if (name == model && entry.key == key) {
        return &entry;
      }
    }
  }
  return nullptr;
}

// One boot, with a rising edge on PI8 well after the bring-up, serves the checks of the state it leaves.
class RtcCrcAfterBringUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RunOptions options;
    options.pin_drives.push_back(parse_pin_drive("PI8=1@7ms"));
    options.trace.mmio = true;
    options.trace.mmio_peripherals = {"RTC"};
    run_ = prepare(options);
    report_ = std::make_unique<RunReport>(run_->run());
  }
  static void TearDownTestSuite() {
    report_.reset();
    run_.reset();
  }
  static Machine& machine() { return run_->machine(); }
  static uint32_t peek(uint32_t address) { return machine().debug_read(address, 4); }

  static inline std::unique_ptr<FirmwareRun> run_;
  static inline std::unique_ptr<RunReport> report_;
};

TEST_F(RtcCrcAfterBringUp, RegistersHoldTheConfiguredCalendarAlarmsTimeStampAndCrc) {
  ASSERT_EQ(report_->outcome, "idle");
  struct Expected {
    const char* name;
    uint32_t address;
    uint32_t value;
  };
  const Expected expected[] = {
      {"RTC TR", rtc + 0x00, 0x00000000},
      {"RTC DR", rtc + 0x04, 0x00002101},
      {"RTC CR", rtc + 0x08, 0x00000B00},
      {"RTC PRER", rtc + 0x10, 0x007F00FF},
      {"RTC ALRMAR", rtc + 0x1C, 0x01000000},
      {"RTC ALRMBR", rtc + 0x20, 0x01000000},
      {"RTC ALRMASSR", rtc + 0x44, 0},
      {"RTC ALRMBSSR", rtc + 0x48, 0},
      {"RTC OR", rtc + 0x4C, 0x00000002},
      {"CRC POL", 0x40023014, 0x04C11DB7},
      {"CRC INIT", 0x40023010, 0xFFFFFFFF},
      {"CRC CR", crc_cr, 0},
      {"RCC BDCR RTCSEL, RTCEN", rcc_bdcr, 0x00008200},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(peek(e.address), e.value) << e.name;
  }
  // RSF (the HAL's last wait), no alarm flags: the seconds have not yet changed to 00 a second time.
  EXPECT_EQ(peek(rtc_isr) & 0x320U, 0x020U);
  EXPECT_NE(peek(rcc_ahb1enr) & (1U << 12), 0U) << "CRCEN";
  EXPECT_EQ(machine().debug_read(symbol_address("hrtc") + rtc_handle_state, 1), 1U) << "HAL_RTC_STATE_READY";
  EXPECT_EQ(machine().debug_read(symbol_address("hcrc") + crc_handle_state, 1), 1U) << "HAL_CRC_STATE_READY";
  for (const auto& entry : report_->guest_errors) {
    EXPECT_EQ(entry.message.find("RTC"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("CRC"), std::string::npos) << entry.message;
  }
}

// HAL_RTC_Init writes the output type (OR) with the rest of the configuration, before it leaves
// initialisation mode: the first OR write comes while the last ISR write had INIT set.
TEST_F(RtcCrcAfterBringUp, InitWritesTheOutputTypeInsideInitialisationMode) {
  ASSERT_TRUE(report_->trace.has_value());
  constexpr uint32_t isr_init = 1U << 7;
  bool init_requested = false;
  bool or_written = false;
  for (const auto& access : report_->trace->mmio) {
    if (!access.write) {
      continue;
    }
    if (access.register_name == "ISR") {
      init_requested = (access.value & isr_init) != 0;
    } else if (access.register_name == "OR") {
      EXPECT_EQ(access.function, "HAL_RTC_Init");
      EXPECT_TRUE(init_requested) << "OR written after initialisation mode ended";
      or_written = true;
      break;
    }
  }
  EXPECT_TRUE(or_written);
}

TEST_F(RtcCrcAfterBringUp, ReportGivesTheCalendarSecondOfLsiThroughBothPrescalers) {
  const Figure* second = figure(*report_, "RTC", "second_s");
  ASSERT_NE(second, nullptr);
  EXPECT_DOUBLE_EQ(std::get<double>(second->value), 1.024);
  const Figure* clock = figure(*report_, "RTC", "clock_hz");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(std::get<int64_t>(clock->value), 32000);
}

TEST_F(RtcCrcAfterBringUp, RisingEdgeOnPi8AfterBringUpLatchesTheTimeStamp) {
  EXPECT_NE(peek(rtc_isr) & isr_tsf, 0U);
  EXPECT_EQ(peek(rtc + 0x30), 0U) << "TSTR: 00:00:00";
  EXPECT_EQ(peek(rtc + 0x34), 0x00002101U) << "TSDR: Monday, 01-01";
}

// The debugger's path: a reset of the unit, nine byte writes of "123456789" and a read of DR give the
// CRC-32/MPEG-2 check value with the configuration the bring-up left.
TEST_F(RtcCrcAfterBringUp, CrcOfTheCheckStringThroughTheDebuggerIsTheMpeg2CheckValue) {
  machine().debug_write(crc_cr, 4, peek(crc_cr) | 1U);
  for (const char byte : std::string("123456789")) {
    machine().debug_write(crc_dr, 1, static_cast<uint8_t>(byte));
  }
  EXPECT_EQ(peek(crc_dr), 0x0376E6E7U);
}

// Runs on from the idle state: the last test of the suite.
TEST_F(RtcCrcAfterBringUp, MspCallBacksIgnoreForeignHandles) {
  Machine& board = machine();
  board.debug_write(rcc_ahb1enr, 4, peek(rcc_ahb1enr) & ~(1U << 12));
  board.debug_write(rcc_bdcr, 4, peek(rcc_bdcr) & ~(1U << 15));
  // A handle whose Instance is another peripheral (TIM6), on the stack below the idle loop's frame.
  const uint32_t foreign = (board.engine().reg(UC_ARM_REG_SP) - 0x100) & ~7U;
  board.debug_write(foreign, 4, 0x40001000);
  for (const char* msp : {"HAL_CRC_MspInit", "HAL_RTC_MspInit"}) {
    call_on_board(board, msp, foreign);
  }
  EXPECT_EQ(peek(rcc_ahb1enr) & (1U << 12), 0U) << "CRCEN set for a foreign handle";
  EXPECT_EQ(peek(rcc_bdcr) & (1U << 15), 0U) << "RTCEN set for a foreign handle";
  call_on_board(board, "HAL_CRC_MspInit", symbol_address("hcrc"));
  call_on_board(board, "HAL_RTC_MspInit", symbol_address("hrtc"));
  EXPECT_NE(peek(rcc_ahb1enr) & (1U << 12), 0U) << "the system's own handle switches CRCEN on";
  EXPECT_NE(peek(rcc_bdcr) & (1U << 15), 0U) << "the system's own handle switches RTCEN on";
}

// The calendar counts from 00:00:00 set at bring-up, one second per 1.024 s; a warm reset keeps the backup
// domain (the calendar runs on from where it was, the RTC source is not reset), and the bring-up sets the
// calendar back to 00:00:00, Monday 01-01-00.
TEST(RtcCalendar, CountsFromMidnightAndAWarmResetSetsItBackAgain) {
  RunOptions options;
  options.observe_us = 2'200'000;
  options.time_limit_ms = 10'000;  // two runs of 2.2 s
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  // 2.2 s and a few milliseconds of bring-up: two whole calendar seconds of 1.024 s.
  EXPECT_EQ(machine.debug_read(rtc, 4), 0x000002U);
  EXPECT_EQ(machine.debug_read(rtc + 0x04, 4), 0x002101U);

  machine.reset(ResetKind::system);
  EXPECT_EQ(rtc_model(machine).calendar().tr, 0x000002U) << "the backup domain keeps the calendar";
  ASSERT_EQ(run->run().outcome, "idle");
  EXPECT_EQ(machine.rcc().backup_domain_resets(), 0U) << "LSI was still the RTC source";
  // Counted again from 00:00:00 (a calendar kept running would show 00:00:04 now).
  EXPECT_EQ(machine.debug_read(rtc, 4), 0x000002U);
  EXPECT_EQ(machine.debug_read(rtc + 0x04, 4), 0x002101U);
}

}  // namespace
}  // namespace vboard::testing
