// Our HAL's GPIO services on plain memory mapped at the chip's own register addresses, so the driver runs
// unchanged: what it writes is what a port would receive. Plain memory has none of the chip's register semantics
// (BSRR keeps what was written), which is what lets these tests see exactly which values the driver writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "exti.h"
#include "gpio.h"
#include "hal_host.hpp"
#include "rcc.h"
#include "stm32f7xx_hal_gpio.h"
#include "syscfg.h"

namespace gpio_hal {
namespace {

constexpr uintptr_t kRegisterWindow = APB1PERIPH_BASE;
constexpr size_t kRegisterWindowSize = (RCC_BASE + 0x400u) - APB1PERIPH_BASE;

// Something no reset or driver would leave, so a field the driver should not touch stands out.
constexpr uint32_t kDirt = 0xA5A5A5A5u;

class GpioHal : public ::testing::Test {
 protected:
  // Every suite below derives from this fixture: each maps the window for its own tests and unmaps it after them.
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindow::map(kRegisterWindow, kRegisterWindowSize))
        << "the register window is taken on this host";
  }
  static void TearDownTestSuite() { RegisterWindow::unmap(); }

  void SetUp() override {
    std::memset(reinterpret_cast<void*>(kRegisterWindow), 0, kRegisterWindowSize);
    fill(*GPIOD);
  }

  static void fill(GPIO_TypeDef& port) {
    port.MODER = kDirt;
    port.OTYPER = kDirt;
    port.OSPEEDR = kDirt;
    port.PUPDR = kDirt;
    port.ODR = kDirt;
    port.BSRR = kDirt;
    port.LCKR = kDirt;
    port.AFRL = kDirt;
    port.AFRH = kDirt;
  }

  static uint32_t field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1u);
  }

  // Every field of pins other than `pin` still holds the dirt.
  static void expect_other_pins_untouched(const GPIO_TypeDef& port, uint32_t pin) {
    for (uint32_t other = 0; other < 16; ++other) {
      if (other == pin) {
        continue;
      }
      EXPECT_EQ(field(port.MODER, other, 2), field(kDirt, other, 2)) << "pin " << other;
      EXPECT_EQ(field(port.OSPEEDR, other, 2), field(kDirt, other, 2)) << "pin " << other;
      EXPECT_EQ(field(port.PUPDR, other, 2), field(kDirt, other, 2)) << "pin " << other;
      EXPECT_EQ(field(port.OTYPER, other, 1), field(kDirt, other, 1)) << "pin " << other;
      const uint32_t afr = other < 8 ? port.AFRL : port.AFRH;
      EXPECT_EQ(field(afr, other % 8, 4), field(kDirt, other % 8, 4)) << "pin " << other;
    }
  }
};

struct PinCase {
  const char* name;
  uint32_t pin;
  uint32_t mode;
  uint32_t pull;
  uint32_t speed;
  uint32_t alternate;
  // Expected fields; -1 where the field must keep its dirt.
  int moder;
  int otyper;
  int ospeedr;
  int pupdr;
  int afr;
};

class GpioHalModes : public GpioHal, public ::testing::WithParamInterface<PinCase> {};

TEST_P(GpioHalModes, WritesOnlyTheFieldsTheModeUses) {
  const PinCase& c = GetParam();
  GPIO_InitTypeDef init{1u << c.pin, c.mode, c.pull, c.speed, c.alternate};

  HAL_GPIO_Init(GPIOD, &init);

  const GPIO_TypeDef& port = *GPIOD;
  auto expect = [&](const char* reg, uint32_t value, uint32_t pin, uint32_t width, int expected) {
    const uint32_t want = expected < 0 ? field(kDirt, pin, width) : static_cast<uint32_t>(expected);
    EXPECT_EQ(field(value, pin, width), want) << reg;
  };
  expect("MODER", port.MODER, c.pin, 2, c.moder);
  expect("OTYPER", port.OTYPER, c.pin, 1, c.otyper);
  expect("OSPEEDR", port.OSPEEDR, c.pin, 2, c.ospeedr);
  expect("PUPDR", port.PUPDR, c.pin, 2, c.pupdr);
  expect(c.pin < 8 ? "AFRL" : "AFRH", c.pin < 8 ? port.AFRL : port.AFRH, c.pin % 8, 4, c.afr);
  expect_other_pins_untouched(port, c.pin);
  EXPECT_EQ(port.ODR, kDirt) << "configuration must not change the output data";
  EXPECT_EQ(SYSCFG->EXTICR1 | SYSCFG->EXTICR2 | SYSCFG->EXTICR3 | SYSCFG->EXTICR4, 0u);
  EXPECT_EQ(EXTI->IMR | EXTI->EMR | EXTI->RTSR | EXTI->FTSR, 0u);
}

// The dirt in the pin fields is 0b10 / 0b1 / 0xA per pin (0xA5A5A5A5); the cases pick values that differ from it.
INSTANTIATE_TEST_SUITE_P(
    AllModes, GpioHalModes,
    ::testing::Values(
        PinCase{"input_ignores_speed_and_alternate", 6, GPIO_MODE_INPUT, GPIO_PULLUP, 3, 7, 0, -1, -1, 1, -1},
        PinCase{"output_push_pull", 5, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, 0, 7, 1, 0, 0, 0, -1},
        PinCase{"output_open_drain", 5, GPIO_MODE_OUTPUT_OD, GPIO_PULLUP, 1, 7, 1, 1, 1, 1, -1},
        PinCase{"alternate_low_pin_uses_afrl", 2, GPIO_MODE_AF_PP, GPIO_NOPULL, 3, 12, 2, 0, 3, 0, 12},
        PinCase{"alternate_high_pin_uses_afrh", 13, GPIO_MODE_AF_OD, GPIO_PULLDOWN, 1, 5, 2, 1, 1, 2, 5},
        PinCase{"alternate_pin_8_is_first_of_afrh", 8, GPIO_MODE_AF_PP, GPIO_NOPULL, 0, 9, 2, 0, 0, 0, 9},
        PinCase{"analog_ignores_speed_and_alternate", 15, GPIO_MODE_ANALOG, GPIO_NOPULL, 0, 0, 3, -1, -1, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpioHal, ConfiguresEveryPinOfTheMaskAndNoOther) {
  GPIO_InitTypeDef init{GPIO_PIN_0 | GPIO_PIN_7 | GPIO_PIN_15, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, 0, 0};

  HAL_GPIO_Init(GPIOD, &init);

  EXPECT_EQ(GPIOD->MODER, (kDirt & ~0xC000C003u) | 0x40004001u);
  EXPECT_EQ(GPIOD->OSPEEDR, kDirt & ~0xC000C003u);
  EXPECT_EQ(GPIOD->OTYPER, kDirt & ~0x8081u);
}

struct ExtiCase {
  const char* name;
  uint32_t mode;
  bool interrupt;
  bool event;
  bool rising;
  bool falling;
};

class GpioHalExti : public GpioHal, public ::testing::WithParamInterface<ExtiCase> {};

// Line 13 starts routed to port C with every bit in the opposite state, so a bit the driver fails to set or to
// clear shows; the neighbouring lines must keep their own settings.
TEST_P(GpioHalExti, RoutesTheLineAndSetsOrClearsEachBit) {
  const ExtiCase& c = GetParam();
  constexpr uint32_t kLine = 13;
  constexpr uint32_t kBit = 1u << kLine;
  SYSCFG->EXTICR4 = 0x2222u;  // lines 12-15 from port C
  auto opposite = [&](bool on) { return on ? ~kBit : 0xFFFFFFu; };
  EXTI->IMR = opposite(c.interrupt);
  EXTI->EMR = opposite(c.event);
  EXTI->RTSR = opposite(c.rising);
  EXTI->FTSR = opposite(c.falling);
  fill(*GPIOI);
  GPIO_InitTypeDef init{GPIO_PIN_13, c.mode, GPIO_NOPULL, 3, 7};

  HAL_GPIO_Init(GPIOI, &init);

  EXPECT_EQ(SYSCFG->EXTICR4, 0x2282u) << "line 13 from port I, lines 12, 14, 15 unchanged";
  EXPECT_NE(RCC->APB2ENR & RCC_APB2ENR_SYSCFGEN, 0u);
  auto expect_line = [&](const char* reg, uint32_t value, bool on) {
    EXPECT_EQ((value & kBit) != 0, on) << reg;
    EXPECT_EQ(value & ~kBit, opposite(on) & ~kBit) << reg << ": other lines changed";
  };
  expect_line("IMR", EXTI->IMR, c.interrupt);
  expect_line("EMR", EXTI->EMR, c.event);
  expect_line("RTSR", EXTI->RTSR, c.rising);
  expect_line("FTSR", EXTI->FTSR, c.falling);
  EXPECT_EQ(field(GPIOI->MODER, kLine, 2), 0u);
  EXPECT_EQ(field(GPIOI->OSPEEDR, kLine, 2), field(kDirt, kLine, 2)) << "an input takes no speed";
}

INSTANTIATE_TEST_SUITE_P(AllExtiModes, GpioHalExti,
                         ::testing::Values(ExtiCase{"it_rising", GPIO_MODE_IT_RISING, true, false, true, false},
                                           ExtiCase{"it_falling", GPIO_MODE_IT_FALLING, true, false, false, true},
                                           ExtiCase{"it_both", GPIO_MODE_IT_RISING_FALLING, true, false, true, true},
                                           ExtiCase{"evt_rising", GPIO_MODE_EVT_RISING, false, true, true, false},
                                           ExtiCase{"evt_falling", GPIO_MODE_EVT_FALLING, false, true, false, true},
                                           ExtiCase{"evt_both", GPIO_MODE_EVT_RISING_FALLING, false, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpioHal, PlainInputLeavesItsLineToAnotherPort) {
  SYSCFG->EXTICR4 = 0x0080u;  // line 13 from port I
  EXTI->EMR = 1u << 13;
  EXTI->RTSR = 1u << 13;
  GPIO_InitTypeDef init{GPIO_PIN_13, GPIO_MODE_INPUT, GPIO_NOPULL, 0, 0};

  HAL_GPIO_Init(GPIOC, &init);

  EXPECT_EQ(SYSCFG->EXTICR4, 0x0080u);
  EXPECT_EQ(EXTI->EMR, 1u << 13);
  EXPECT_EQ(EXTI->RTSR, 1u << 13);
  EXPECT_EQ(RCC->APB2ENR, 0u) << "no EXTI work, so no SYSCFG clock either";
}

struct WriteCase {
  const char* name;
  uint16_t pins;
  GPIO_PinState state;
  uint32_t bsrr;
};

class GpioHalWritePin : public GpioHal, public ::testing::WithParamInterface<WriteCase> {};

// BSRR starts dirty: a read-modify-write would carry the dirt into the written value.
TEST_P(GpioHalWritePin, WritesExactlyTheBsrrHalfOfTheLevel) {
  const WriteCase& c = GetParam();

  HAL_GPIO_WritePin(GPIOD, c.pins, c.state);

  EXPECT_EQ(GPIOD->BSRR, c.bsrr);
  EXPECT_EQ(GPIOD->ODR, kDirt) << "the level goes through BSRR only";
  EXPECT_EQ(GPIOD->MODER, kDirt) << "presetting a level must not change the direction";
}

INSTANTIATE_TEST_SUITE_P(BothLevels, GpioHalWritePin,
                         ::testing::Values(WriteCase{"set_one", GPIO_PIN_5, GPIO_PIN_SET, 0x00000020u},
                                           WriteCase{"reset_several", 0x00C8u, GPIO_PIN_RESET, 0x00C80000u},
                                           WriteCase{"set_pin_15", GPIO_PIN_15, GPIO_PIN_SET, 0x00008000u},
                                           WriteCase{"reset_pin_15", GPIO_PIN_15, GPIO_PIN_RESET, 0x80000000u}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gpio_hal
