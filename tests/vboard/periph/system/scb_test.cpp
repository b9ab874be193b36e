// The SCB's views of the exception state: ICSR names the exception taken next, SHPR holds only the priorities
// that exist.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t scb_icsr = 0xE000ED04;
// Set while a device interrupt is pending even if it is disabled or masked, so a case can expect
// this bit set with VECTPENDING 0.
constexpr uint32_t icsr_isrpending = 1U << 22;

// Declared ahead because PendingCase takes an IcsrTest& while IcsrTest needs the complete
// PendingCase as its parameter.
class IcsrTest;

struct PendingCase {
  const char* name;
  std::function<void(IcsrTest&)> setup;
  uint32_t vectpending;
  bool isrpending;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const PendingCase& param, std::ostream* out) {
  *out << param.name;
}

// The case lambdas run outside the class, so pend() and the inherited board have to be public.
class IcsrTest : public ThumbFixture, public ::testing::WithParamInterface<PendingCase> {
 public:
  using ThumbFixture::board;

  void pend(int exception, bool enabled, uint8_t priority) {
    board.exceptions().set_pending(exception, true);
    // For system exceptions the enabled argument is ignored: SysTick and PendSV have no NVIC
    // enable bit.
    if (exception >= first_irq) {
      board.exceptions().set_enabled(exception, enabled);
    }
    board.exceptions().set_priority_field(exception, priority);
  }
};

TEST_P(IcsrTest, VectPendingNamesTheExceptionThatCanBeTaken) {
  GetParam().setup(*this);
  const uint32_t icsr = board.debug_read(scb_icsr, 4);
  // VECTPENDING holds an exception number, not an interrupt number, hence the first_irq offset in
  // the expected values.
  EXPECT_EQ((icsr >> 12) & 0x1FFU, GetParam().vectpending);
  EXPECT_EQ((icsr & icsr_isrpending) != 0, GetParam().isrpending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcsrTest,
    ::testing::Values(
        PendingCase{"NothingPending", [](IcsrTest&) {}, 0, false},
        PendingCase{"DisabledInterruptIsNotNamed", [](IcsrTest& t) { t.pend(first_irq + 54, false, 0x80); }, 0, true},
        PendingCase{"EnabledInterrupt", [](IcsrTest& t) { t.pend(first_irq + 54, true, 0x80); }, first_irq + 54, true},
        PendingCase{"HigherPrioritySystemExceptionFirst",
                    [](IcsrTest& t) {
                      t.pend(first_irq + 54, true, 0x80);
                      // The lower value is the more urgent, so 0x40 beats 0x80; the interrupt
                      // stays pending and keeps ISRPENDING set.
                      t.pend(systick, true, 0x40);
                    },
                    systick, true},
        PendingCase{"LowerSubpriorityFirst",
                    [](IcsrTest& t) {
                      t.board.exceptions().set_prigroup(5);  // priority bits [7:6] group, [5:4] subpriority
                      // 0x90 and 0x80 share group 0b10, with subpriorities 1 and 0. The
                      // higher-numbered interrupt wins, so subpriority counts before exception
                      // number.
                      t.pend(first_irq + 3, true, 0x90);
                      t.pend(first_irq + 40, true, 0x80);
                    },
                    first_irq + 40, true},
        PendingCase{"MaskedByBasepri",
                    [](IcsrTest& t) {
                      t.pend(first_irq + 54, true, 0x80);
                      // BASEPRI 0x40 holds back priority values of 0x40 and above, 0x80 among
                      // them.
                      t.board.engine().set_reg(UC_ARM_REG_BASEPRI, 0x40);
                    },
                    0, true},
        PendingCase{"PrimaskIsLeftOut",
                    [](IcsrTest& t) {
                      t.pend(first_irq + 54, true, 0x80);
                      t.board.engine().set_reg(UC_ARM_REG_PRIMASK, 1);
                    },
                    first_irq + 54, true},
        PendingCase{"PendSvIsNoDeviceInterrupt", [](IcsrTest& t) { t.pend(pendsv, true, 0xF0); }, pendsv, false}),
    [](const auto& info) { return std::string(info.param.name); });

// SHPR1-3: the bytes of the reserved exceptions 7-10 and 13 read as zero and keep nothing written to them.
TEST(ShprTest, ReservedBytesAreRazWi) {
  Machine board;
  struct Word {
    uint32_t address;
    uint32_t reads;
  };
  // Four priority bits exist, so 0xFF reads back as 0xF0. The words cover exceptions 4-7, 8-11 and
  // 12-15, lowest in the low byte: in the first, exception 7 is the zero top byte.
  for (const Word word : {Word{0xE000ED18, 0x00F0F0F0}, Word{0xE000ED1C, 0xF0000000}, Word{0xE000ED20, 0xF0F000F0}}) {
    board.debug_write(word.address, 4, 0xFFFFFFFF);
    EXPECT_EQ(board.debug_read(word.address, 4), word.reads) << std::hex << word.address;
  }
  // Looks at the stored priorities too, since a mask applied only on reading would pass the check
  // above.
  for (const int reserved : {7, 8, 9, 10, 13}) {
    EXPECT_EQ(board.exceptions().priority_field(reserved), 0) << reserved;
  }
}

}  // namespace
}  // namespace vboard::testing
