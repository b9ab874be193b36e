#include "board/board_table.hpp"

#include <algorithm>

#include "periph/audio/sai.hpp"
#include "periph/audio/spdifrx.hpp"
#include "periph/capture/adc.hpp"
#include "periph/capture/dcmi.hpp"
#include "periph/clock/flash_interface.hpp"
#include "periph/clock/pwr.hpp"
#include "periph/clock/rcc.hpp"
#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio.hpp"
#include "periph/gpio/syscfg.hpp"
#include "periph/system/scs.hpp"
#include "periph/timers/basic_timer.hpp"
#include "periph/usb/usb_otg.hpp"

namespace vboard {
namespace {

std::unique_ptr<Peripheral> make_scs(BoardContext& context) {
  return std::make_unique<SystemControlSpace>(context);
}

std::unique_ptr<Peripheral> make_rcc(BoardContext& context) {
  return std::make_unique<Rcc>(context);
}

std::unique_ptr<Peripheral> make_pwr(BoardContext& context) {
  return std::make_unique<Pwr>(context);
}

std::unique_ptr<Peripheral> make_flash_interface(BoardContext& context) {
  return std::make_unique<FlashInterface>(context);
}

}  // namespace

FaultList board_faults() {
  FaultList faults;
  for (const auto& row : stm32f746_board()) {
    for (const auto& fault : row.faults) {
      const bool known =
          std::any_of(faults.begin(), faults.end(), [&](const FaultSpec& f) { return f.name == fault.name; });
      if (!known) {
        faults.push_back(fault);
      }
    }
  }
  return faults;
}

const std::vector<PeripheralInfo>& stm32f746_board() {
  static const std::vector<PeripheralInfo> board{
      // Cortex-M7 system control space: SysTick, NVIC, SCB, FPU and debug registers.
      {"SCS", 0xE000E000, 0x1000, {}, {}, &make_scs},
      // Reset and clock control; interrupt 5 is the RCC global interrupt.
      {"RCC", 0x40023800, 0x400, {5}, {}, &make_rcc, Rcc::faults()},
      // Power controller on APB1ENR PWREN (bit 28); the flash interface has no clock enable.
      {"PWR", 0x40007000, 0x400, {}, {RccEnableRegister::apb1enr, 28}, &make_pwr, Pwr::faults()},
      {"FLASH", 0x40023C00, 0x400, {4}, {}, &make_flash_interface},
      // Basic timers on APB1ENR TIM6EN (bit 4) and TIM7EN (bit 5); TIM6 shares interrupt 54 with the DAC.
      {"TIM6", 0x40001000, 0x400, {54}, {RccEnableRegister::apb1enr, 4}, &make_tim6},
      {"TIM7", 0x40001400, 0x400, {55}, {RccEnableRegister::apb1enr, 5}, &make_tim7},
      // GPIO ports A to K, each on its AHB1ENR bit (GPIOxEN = port index).
      {"GPIOA", 0x40020000, 0x400, {}, {RccEnableRegister::ahb1enr, 0}, &make_gpio<0>},
      {"GPIOB", 0x40020400, 0x400, {}, {RccEnableRegister::ahb1enr, 1}, &make_gpio<1>},
      {"GPIOC", 0x40020800, 0x400, {}, {RccEnableRegister::ahb1enr, 2}, &make_gpio<2>},
      {"GPIOD", 0x40020C00, 0x400, {}, {RccEnableRegister::ahb1enr, 3}, &make_gpio<3>},
      {"GPIOE", 0x40021000, 0x400, {}, {RccEnableRegister::ahb1enr, 4}, &make_gpio<4>},
      {"GPIOF", 0x40021400, 0x400, {}, {RccEnableRegister::ahb1enr, 5}, &make_gpio<5>},
      {"GPIOG", 0x40021800, 0x400, {}, {RccEnableRegister::ahb1enr, 6}, &make_gpio<6>},
      {"GPIOH", 0x40021C00, 0x400, {}, {RccEnableRegister::ahb1enr, 7}, &make_gpio<7>},
      {"GPIOI", 0x40022000, 0x400, {}, {RccEnableRegister::ahb1enr, 8}, &make_gpio<8>},
      {"GPIOJ", 0x40022400, 0x400, {}, {RccEnableRegister::ahb1enr, 9}, &make_gpio<9>},
      {"GPIOK", 0x40022800, 0x400, {}, {RccEnableRegister::ahb1enr, 10}, &make_gpio<10>},
      // EXTICR1-4 select the EXTI line sources; APB2ENR SYSCFGEN (bit 14).
      {"SYSCFG", 0x40013800, 0x400, {}, {RccEnableRegister::apb2enr, 14}, &make_syscfg},
      // EXTI has no clock enable; its lines 0-15 raise EXTI0-4, EXTI9_5 and EXTI15_10.
      {"EXTI", 0x40013C00, 0x400, {6, 7, 8, 9, 10, 23, 40}, {}, &make_exti},
      // ADC1-3 and their common registers share interrupt 18; each converter has its APB2ENR bit (ADCnEN, bits
      // 8-10) and the common registers are clocked by any of them, which the model checks itself.
      {"ADC", 0x40012000, 0x400, {18}, {}, &make_adc},
      // Camera interface on AHB2ENR DCMIEN (bit 0).
      {"DCMI", 0x50050000, 0x400, {78}, {RccEnableRegister::ahb2enr, 0}, &make_dcmi},
      // Serial audio interfaces on APB2ENR SAI1EN (bit 22) and SAI2EN (bit 23); SPDIF receiver on APB1ENR
      // SPDIFRXEN (bit 16).
      {"SAI1", 0x40015800, 0x400, {87}, {RccEnableRegister::apb2enr, 22}, &make_sai1},
      {"SAI2", 0x40015C00, 0x400, {91}, {RccEnableRegister::apb2enr, 23}, &make_sai2},
      {"SPDIFRX", 0x40004000, 0x400, {97}, {RccEnableRegister::apb1enr, 16}, &make_spdifrx},
      // USB OTG controllers: full speed on AHB2ENR OTGFSEN (bit 7), high speed on AHB1ENR OTGHSEN (bit 29); the
      // high-speed core's ULPI clock (AHB1ENR bit 30) is the model's to check.
      {"OTG_FS", 0x50000000, 0x40000, {67}, {RccEnableRegister::ahb2enr, 7}, &make_otg_fs, UsbOtg::fs_faults()},
      {"OTG_HS", 0x40040000, 0x40000, {77}, {RccEnableRegister::ahb1enr, 29}, &make_otg_hs, UsbOtg::hs_faults()},
  };
  return board;
}

}  // namespace vboard
