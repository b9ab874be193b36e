// The GPIO ports, SYSCFG, EXTI and the pin ledger as the guest's bus sees them, without firmware: every access
// goes through the board's bus, clock gates included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/machine.hpp"
#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/gpio/pin_map.hpp"

namespace vboard::testing {
namespace {

// Register accesses are made as plain 32-bit bus writes and reads, and the tests then check what
// the model keeps, logs or raises. A shared fixture owns the board, switches the port clocks on
// and tells the pin ledger which routine is writing; derived fixtures add parameters or the EXTI
// routing. External levels enter through the fabric's drive call, and results come back through
// registers, pending interrupts, event counts, the log and the pin map. Clocks have to be on
// before a port is configured, so nearly all tests start with that step or inherit it.
constexpr uint32_t rcc_ahb1enr = 0x40023830;
constexpr uint32_t rcc_apb2enr = 0x40023844;
constexpr uint32_t syscfg_exticr2 = 0x40013800 + 0x0C;
constexpr uint32_t syscfg_exticr4 = 0x40013800 + 0x14;
constexpr uint32_t exti = 0x40013C00;
constexpr uint32_t imr = exti + 0x00, emr = exti + 0x04, rtsr = exti + 0x08, ftsr = exti + 0x0C, swier = exti + 0x10,
                   pr = exti + 0x14;

// Ports lie 0x400 apart from port A at index 0, so port D (3) is at 0x40020C00.
constexpr uint32_t port_base(int port) {
  return 0x40020000U + 0x400U * static_cast<uint32_t>(port);
}
constexpr uint32_t moder = 0x00, otyper = 0x04, ospeedr = 0x08, pupdr = 0x0C, idr = 0x10, odr = 0x14, bsrr = 0x18,
                   lckr = 0x1C, afrl = 0x20, afrh = 0x24;
constexpr int port_d = 3, port_i = 8;

class GpioModel : public ::testing::Test {
 protected:
  // The lookup captures the fixture and reads its writer string when it is called, not when it is
  // set, so a test can change the writer between two accesses and the ledger sees the new name.
  GpioModel() {
    board.reset(ResetKind::power_on);
    fabric().ledger().set_writer_lookup([this] { return writer; });
  }

  // Sets bits 0 to 10, one for each port from A to K. It writes the whole register, so other AHB1
  // enables are cleared.
  void clock_ports() { write(rcc_ahb1enr, 0x7FF); }
  void write(uint32_t address, uint32_t value) { board.bus().write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.bus().read(address, 4); }
  void write_port(int port, uint32_t offset, uint32_t value) { write(port_base(port) + offset, value); }
  uint32_t read_port(int port, uint32_t offset) { return read(port_base(port) + offset); }
  GpioFabric& fabric() { return *board.context().gpio; }
  bool irq_pending(int irq) { return board.exceptions().pending(exception_number::first_irq + irq); }
  // A missing pin is a non-fatal failure: the test goes on with an empty row, so a caller that
  // indexes into the row's lists must check their size first.
  PinMapRow pin_row(const std::string& name) {
    for (const auto& row : pin_map(fabric())) {
      if (row.pin == name) {
        return row;
      }
    }
    ADD_FAILURE() << name << " is not in the pin map";
    return {};
  }

  Machine board;
  std::string writer = "test_routine";
};

// The two writes would make PD5 an output (MODER bits 10-11 = 01) and set it high. Reading zeros
// after the clock comes on shows they were dropped, not held back until then.
TEST_F(GpioModel, UnclockedPortIgnoresWrites) {
  write_port(port_d, moder, 0x00000400);
  write_port(port_d, bsrr, 0x00000020);

  EXPECT_TRUE(board.log().has_guest_error("GPIOD"));
  clock_ports();
  EXPECT_EQ(read_port(port_d, moder), 0U);
  EXPECT_EQ(read_port(port_d, odr), 0U);
  write_port(port_d, moder, 0x00000400);
  EXPECT_EQ(read_port(port_d, moder), 0x00000400U) << "the same write lands once the clock is on";
}

struct ResetCase {
  int port;
  uint32_t moder;
  uint32_t ospeedr;
  uint32_t pupdr;
};

class GpioResetValues : public GpioModel, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(GpioResetValues, MatchTheChip) {
  clock_ports();
  const ResetCase& c = GetParam();
  EXPECT_EQ(read_port(c.port, moder), c.moder);
  EXPECT_EQ(read_port(c.port, ospeedr), c.ospeedr);
  EXPECT_EQ(read_port(c.port, pupdr), c.pupdr);
  // OR-ing the registers lets one comparison demand that all of them are zero; a failure therefore
  // doesn't tell which one was not.
  EXPECT_EQ(read_port(c.port, otyper) | read_port(c.port, odr) | read_port(c.port, afrl) | read_port(c.port, afrh) |
                read_port(c.port, lckr),
            0U);
}

// Port A's 0xA8000000 puts pins 13 to 15 in alternate mode (10 each), and 0x64000000 pulls 15 up,
// 14 down and 13 up. Port B does the like for pins 3 and 4: 0x280 is alternate mode for both,
// 0x100 a pull-up on pin 4. Ports C and K stand for those that reset to zero.
INSTANTIATE_TEST_SUITE_P(DebugPinsAndPlainPorts, GpioResetValues,
                         ::testing::Values(ResetCase{0, 0xA8000000, 0x0C000000, 0x64000000},
                                           ResetCase{1, 0x00000280, 0x000000C0, 0x00000100}, ResetCase{2, 0, 0, 0},
                                           ResetCase{10, 0, 0, 0}));

struct SignalCase {
  const char* pin;
  uint32_t mode;  // MODER's two bits
  // The four-bit function number for AFRL or AFRH. It is written in every case, but names the
  // signal only when the mode is 2.
  uint32_t alternate;
  const char* signal;
  const char* instance;
};

class PinSignals : public GpioModel, public ::testing::WithParamInterface<SignalCase> {};

// The pin map names what a pin carries and whose it is, so instances of one driver (USART1 and USART6, both
// HAL_UART_MspInit's) stay apart; a function the tables lack is its number, never a guess.
TEST_P(PinSignals, NameTheSignalAndItsInstance) {
  const SignalCase& c = GetParam();
  const auto id = parse_pin_name(c.pin);
  ASSERT_TRUE(id);
  clock_ports();
  // MODER has two bits a pin, the AFR registers four, with pins 8 to 15 in AFRH. For PA9 that is
  // MODER bit 18 and AFRH bit 4. Both are read, masked and written back, so neighbours such as the
  // debug pins of port A keep their reset setting.
  const uint32_t shift = 2U * static_cast<uint32_t>(id->pin);
  write_port(id->port, moder, (read_port(id->port, moder) & ~(3U << shift)) | (c.mode << shift));
  const uint32_t af_offset = id->pin < 8 ? afrl : afrh;
  const uint32_t af_shift = 4U * static_cast<uint32_t>(id->pin % 8);
  write_port(id->port, af_offset, (read_port(id->port, af_offset) & ~(0xFU << af_shift)) | (c.alternate << af_shift));
  const PinMapRow row = pin_row(c.pin);
  EXPECT_EQ(row.signal, c.signal);
  EXPECT_EQ(row.instance, c.instance);
  EXPECT_EQ(pin_map_json({row})[0].at("signal"), c.signal);
  EXPECT_EQ(pin_map_json({row})[0].at("instance"), c.instance);
}

// Besides the named functions, the cases pin down the fallbacks: PF11 in analog mode gives ANALOG
// with no instance, PA1 with function 5 gives the bare number, and PD4 as an input ignores the 3
// in its function field.
INSTANTIATE_TEST_SUITE_P(
    Functions, PinSignals,
    ::testing::Values(SignalCase{"PA9", 2, 7, "USART1_TX", "USART1"}, SignalCase{"PC6", 2, 8, "USART6_TX", "USART6"},
                      SignalCase{"PA9", 2, 1, "TIM1_CH2", "TIM1"}, SignalCase{"PA5", 2, 1, "TIM2_CH1_ETR", "TIM2"},
                      SignalCase{"PH6", 2, 9, "TIM12_CH1", "TIM12"}, SignalCase{"PB8", 2, 4, "I2C1_SCL", "I2C1"},
                      SignalCase{"PH7", 2, 4, "I2C3_SCL", "I2C3"}, SignalCase{"PA11", 2, 10, "OTG_FS_DM", "OTG_FS"},
                      SignalCase{"PB0", 2, 10, "OTG_HS_ULPI_D1", "OTG_HS"},
                      SignalCase{"PG8", 2, 12, "FMC_SDCLK", "FMC"}, SignalCase{"PA13", 2, 0, "JTMS_SWDIO", "SYS"},
                      SignalCase{"PA8", 2, 0, "MCO1", "SYS"}, SignalCase{"PF6", 3, 0, "ADC3_IN4", "ADC3"},
                      SignalCase{"PF11", 3, 0, "ANALOG", ""}, SignalCase{"PA1", 2, 5, "AF5", ""},
                      SignalCase{"PD5", 1, 0, "GPIO_OUT", "GPIO"}, SignalCase{"PD4", 0, 3, "GPIO_IN", "GPIO"}),
    [](const auto& info) {
      // GoogleTest needs unique names within a suite, and PA9 appears twice: the function number
      // tells PA9_AF7_mode2 from PA9_AF1_mode2.
      return std::string(info.param.pin) + "_AF" + std::to_string(info.param.alternate) + "_mode" +
             std::to_string(info.param.mode);
    });

// GPIOK has PK0-PK7 only: the fields of PK8-PK15 keep their reset value, a write that would change them is a
// guest error, and the pin map never shows them.
TEST_F(GpioModel, PortKHasNoPins8To15) {
  constexpr int port_k = 10;
  clock_ports();
  struct Case {
    uint32_t offset;
    uint32_t written;
    uint32_t kept;
  };
  // The values stay in the port for the checks after the loop: MODER leaves PK0-PK7 analog, which
  // the PK7 row shows, and ODR leaves 0x00FF, which the BSRR write must not change.
  for (const Case& c : {Case{moder, 0xFFFFFFFF, 0x0000FFFF}, Case{otyper, 0xFFFF, 0x00FF},
                        Case{ospeedr, 0xFFFFFFFF, 0x0000FFFF}, Case{pupdr, 0x55555555, 0x00005555},
                        Case{odr, 0xFFFF, 0x00FF}, Case{afrl, 0xFFFFFFFF, 0xFFFFFFFF}, Case{afrh, 0x11111111, 0}}) {
    write_port(port_k, c.offset, c.written);
    EXPECT_EQ(read_port(port_k, c.offset), c.kept) << c.offset;
  }
  EXPECT_TRUE(board.log().has_guest_error("GPIOK.MODER: write of 0xffffffff configures pins this chip's port"));
  EXPECT_TRUE(board.log().has_guest_error("GPIOK.AFRH"));
  EXPECT_EQ(read_port(port_k, idr) & 0xFF00U, 0U) << "PK8-PK15 pulled up would read 1 if they were pins";
  // Bit 24 would reset pin 8 and bit 8 would set it, so both halves of BSRR aim at a pin the port
  // lacks.
  write_port(port_k, bsrr, 0x01000100);
  EXPECT_TRUE(board.log().has_guest_error("GPIOK.BSRR: write of 0x01000100 drives pins"));
  EXPECT_EQ(read_port(port_k, odr), 0x00FFU);
  for (const auto& row : pin_map(fabric())) {
    // The name is tested for parsing first; the && keeps the later dereferences from running on an
    // empty result.
    EXPECT_TRUE(parse_pin_name(row.pin) && gpio_pin_exists(parse_pin_name(row.pin)->port, parse_pin_name(row.pin)->pin))
        << row.pin;
  }
  EXPECT_EQ(pin_row("PK7").mode, "analog");
}

TEST_F(GpioModel, BsrrIsWriteOnlyAndSetWinsOverReset) {
  clock_ports();
  write_port(port_d, odr, 0x00F0);
  // From 0x00F0 the reset of bit 4 leaves 0x00E0. Bits 0 and 1 are both reset and set, and as set
  // wins the result is 0x00E3; with reset winning it would be 0x00E0.
  write_port(port_d, bsrr, 0x00100003 | (0x0003U << 16));  // reset 4 and 0-1, set 0-1

  EXPECT_EQ(read_port(port_d, odr), 0x00E3U);
  EXPECT_EQ(read_port(port_d, bsrr), 0U);
  EXPECT_FALSE(board.log().has_guest_error("BSRR"));
}

// The whole register is compared, so pins with neither drive nor pull must read 0 too. Pin 7 has
// its ODR bit set and is driven high, so only its analog mode can explain the 0.
TEST_F(GpioModel, IdrFollowsOutputsDrivesAndPulls) {
  clock_ports();
  write_port(port_d, pupdr, 0x1U << 4);                // pin 2 pull-up
  write_port(port_d, moder, 0x1U << 10 | 0x3U << 14);  // pin 5 output, pin 7 analog
  write_port(port_d, odr, 1U << 5 | 1U << 7);
  fabric().drive(port_d, 6, true);
  fabric().drive(port_d, 7, true);

  EXPECT_EQ(read_port(port_d, idr), 1U << 2 | 1U << 5 | 1U << 6) << "analog pin 7 reads 0 whatever drives it";
  fabric().drive(port_d, 6, std::nullopt);
  EXPECT_EQ(read_port(port_d, idr) & (1U << 6), 0U) << "released without pull: low";
}

TEST_F(GpioModel, LockedConfigurationKeepsItsFields) {
  clock_ports();
  write_port(port_d, moder, 0x00000400);
  // The lock takes three writes in a row with bit 16 set, clear and set again, and the same pin
  // mask in each, here 0x20 for pin 5. The read then shows bit 16 with the mask.
  for (const uint32_t key : {0x10020U, 0x00020U, 0x10020U}) {
    write_port(port_d, lckr, key);
  }
  EXPECT_EQ(read_port(port_d, lckr), 0x10020U);

  // This would turn pin 5 back into an input and pin 0 into an output. Pin 5 keeps its 01 (0x400)
  // and pin 0 takes its 01, giving 0x401.
  write_port(port_d, moder, 0x00000001);
  EXPECT_EQ(read_port(port_d, moder), 0x00000401U) << "pin 5 locked, pin 0 free";
  EXPECT_TRUE(board.log().has_guest_error("locked"));
}

// Routes pin 6 of port D to line 6 and pin 13 of port I to line 13, the way a driver would.
class ExtiModel : public GpioModel {
 protected:
  ExtiModel() {
    clock_ports();
    write(rcc_apb2enr, 1U << 14);
    write(syscfg_exticr2, 0x3U << 8);
    write(syscfg_exticr4, 0x8U << 4);
  }
};

struct EdgeCase {
  const char* name;
  int port;
  int line;
  // Used as flags: non-zero means the line's own bit is set in that register. They share their
  // names with the register addresses, so the test reaches them through the case object.
  uint32_t imr, emr, rtsr, ftsr;
  bool level_after;  // the drive goes from the other level to this one
  bool pending;
  uint64_t events;
  int irq;
};

class ExtiEdges : public ExtiModel, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ExtiEdges, EdgeRaisesWhatTheLineIsArmedFor) {
  const EdgeCase& c = GetParam();
  const uint32_t bit = 1U << c.line;
  // The opposite level is set before the line is armed. Done later, this first drive could be an
  // edge itself and leave a pending bit or an event that the case doesn't expect.
  fabric().drive(c.port, c.line, !c.level_after);
  write(imr, c.imr ? bit : 0);
  write(emr, c.emr ? bit : 0);
  write(rtsr, c.rtsr ? bit : 0);
  write(ftsr, c.ftsr ? bit : 0);

  fabric().drive(c.port, c.line, c.level_after);

  EXPECT_EQ((read(pr) & bit) != 0, c.pending);
  EXPECT_EQ(irq_pending(c.irq), c.pending);
  EXPECT_EQ(board.context().gpio->exti()->events(c.line), c.events);
}

// The cases separate mask from trigger: an event mask alone counts an event without a pending bit,
// open masks do nothing on an edge whose trigger is off, and both triggers do nothing with both
// masks closed.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExtiEdges,
    ::testing::Values(EdgeCase{"event_on_rising", port_d, 6, 0, 1, 1, 0, true, false, 1, 23},
                      EdgeCase{"interrupt_on_rising", port_d, 6, 1, 0, 1, 0, true, true, 0, 23},
                      EdgeCase{"falling_edge_without_falling_trigger", port_d, 6, 1, 1, 1, 0, false, false, 0, 23},
                      EdgeCase{"interrupt_on_falling", port_i, 13, 1, 0, 0, 1, false, true, 0, 40},
                      EdgeCase{"masked_line_stays_clear", port_i, 13, 0, 0, 1, 1, true, false, 0, 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtiModel, PinOfAnotherPortDoesNotReachTheLine) {
  // The line is armed for a rising edge with its event mask open, so the routing is all that keeps
  // PC13's edge from being counted.
  write(emr, 1U << 13);
  write(rtsr, 1U << 13);

  fabric().drive(2, 13, true);  // PC13: line 13 listens to port I

  EXPECT_EQ(fabric().exti()->events(13), 0U);
}

TEST_F(ExtiModel, PendingBitClearsByWritingOneAndTakesSwierWithIt) {
  // The interrupt mask is opened first, so that the software trigger sets the pending bit and
  // raises the interrupt without any edge on a pin.
  write(imr, 1U << 6);
  write(swier, 1U << 6);
  ASSERT_EQ(read(pr), 1U << 6);
  ASSERT_TRUE(irq_pending(23));

  write(pr, 0);
  EXPECT_EQ(read(pr), 1U << 6) << "a 0 leaves it";
  write(pr, 1U << 6);
  EXPECT_EQ(read(pr), 0U);
  EXPECT_EQ(read(swier), 0U);
}

// An output set up before its level (MODER, then BSRR: how many firmwares start a pin) shows the other level in
// between. The chip does what it is told, so it is a warning, and its duration is the virtual time between the
// two writing instructions: here six instructions of one block at 16 MHz, 375 ns.
TEST_F(GpioModel, LedgerWarnsOfAnOutputThatShowedTheOtherLevelFirstForTheTimeBetweenTheWrites) {
  clock_ports();
  const uint32_t code = 0x20001000;
  // The loads are relative to the program counter and find their words at offsets 0x14, 0x18 and
  // 0x1C, after the final branch. Adding or removing an instruction moves these words, so the load
  // offsets must change with it; between the two stores it also changes the expected time, six
  // instructions at 62.5 ns each.
  const uint16_t program[] = {0x4904,  // ldr r1, =GPIOD_MODER
                              0x4A05,  // ldr r2, =0x400 (PD5 output)
                              0x600A,  // str r2, [r1]
                              0xBF00,
                              0xBF00,
                              0xBF00,
                              0x4903,  // ldr r1, =GPIOD_BSRR
                              0x2220,  // movs r2, #0x20 (BS5)
                              0x600A,  // str r2, [r1]
                              0xE7FE,  // b .
                              static_cast<uint16_t>(port_base(port_d) + moder),
                              static_cast<uint16_t>((port_base(port_d) + moder) >> 16),
                              0x0400,
                              0x0000,
                              static_cast<uint16_t>(port_base(port_d) + bsrr),
                              static_cast<uint16_t>((port_base(port_d) + bsrr) >> 16)};
  std::vector<uint8_t> bytes;
  for (const uint16_t halfword : program) {
    // Low byte first, as the core fetches halfwords in little-endian order: 0x4904 becomes 04 49.
    bytes.push_back(static_cast<uint8_t>(halfword));
    bytes.push_back(static_cast<uint8_t>(halfword >> 8));
  }
  board.engine().write_memory(code, bytes);
  board.engine().set_reg(UC_ARM_REG_PC, code);
  // The program ends in a branch to itself, so the instruction limit is what stops the run.
  board.run(RunLimits{.instructions = 100});

  // The streamed message is evaluated only if the check fails, so the first element is not touched
  // while the list is empty.
  EXPECT_TRUE(board.log().guest_errors().empty()) << board.log().guest_errors()[0].message;
  EXPECT_TRUE(board.log().has_warning("pin PD5: output showed level 0 for 0.375 us before its start level 1"));
  const auto row = pin_row("PD5");
  EXPECT_TRUE(row.guest_errors.empty());
  ASSERT_EQ(row.warnings.size(), 1U);
  // Searching backwards from position 0 finds the text only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(row.warnings[0].rfind("transient: output showed level 0 for 0.375 us ", 0), 0U) << row.warnings[0];
  EXPECT_NE(row.warnings[0].find("before its start level 1 (written by test_routine)"), std::string::npos)
      << row.warnings[0];
  EXPECT_EQ(pin_map_json({row})[0].at("warnings")[0], row.warnings[0]);
}

TEST_F(GpioModel, LedgerAcceptsAStartLevelWrittenFirst) {
  clock_ports();
  // The level is latched in ODR while PD5 is still an input, so the pin already has its start
  // level when MODER makes it an output.
  write_port(port_d, bsrr, 1U << 5);
  write_port(port_d, moder, 0x1U << 10);
  write_port(port_d, bsrr, 1U << (5 + 16));  // later changes are normal operation

  EXPECT_TRUE(board.log().guest_errors().empty());
  EXPECT_TRUE(board.log().warnings().empty());
  EXPECT_EQ(fabric().ledger().pin(port_d, 5).owner, "test_routine");
  EXPECT_TRUE(pin_row("PD5").guest_errors.empty());
  EXPECT_TRUE(pin_row("PD5").warnings.empty());
}

TEST_F(GpioModel, LedgerLogsASecondOwner) {
  clock_ports();
  write_port(port_d, moder, 0x1U << 10);
  // Only the name changes; the next write goes to the same pin, moving PD5 from output (01) to
  // alternate mode (10). The ledger reports it and keeps the first writer as owner.
  writer = "HAL_LTDC_MspInit";
  write_port(port_d, moder, 0x2U << 10);

  EXPECT_TRUE(board.log().has_guest_error("pin PD5: configured by HAL_LTDC_MspInit, but it belongs to test_routine"));
  EXPECT_EQ(fabric().ledger().pin(port_d, 5).owner, "test_routine");
  // The pin map (what --pins and the pin picture show) carries the rule break on the pin itself.
  const auto row = pin_row("PD5");
  ASSERT_EQ(row.guest_errors.size(), 1U);
  EXPECT_EQ(row.guest_errors[0], "second owner: configured by HAL_LTDC_MspInit, but it belongs to test_routine");
  EXPECT_EQ(pin_map_json({row})[0].at("guest_errors")[0], row.guest_errors[0]);
}

}  // namespace
}  // namespace vboard::testing
