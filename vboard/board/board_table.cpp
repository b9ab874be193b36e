#include "board/board_table.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/names.hpp"

#include "periph/audio/sai.hpp"
#include "periph/audio/spdifrx.hpp"
#include "periph/capture/adc.hpp"
#include "periph/capture/dcmi.hpp"
#include "periph/clock/flash_interface.hpp"
#include "periph/clock/pwr.hpp"
#include "periph/clock/rcc.hpp"
#include "periph/crc/crc.hpp"
#include "periph/display/dma2d.hpp"
#include "periph/display/ltdc.hpp"
#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio.hpp"
#include "periph/gpio/syscfg.hpp"
#include "periph/memory/fmc.hpp"
#include "periph/memory/quadspi.hpp"
#include "periph/rtc/rtc.hpp"
#include "periph/serial/i2c.hpp"
#include "periph/serial/spi.hpp"
#include "periph/serial/usart.hpp"
#include "periph/system/scs.hpp"
#include "periph/timers/timer.hpp"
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
          std::any_of(faults.begin(), faults.end(), [&](const FaultInfo& f) { return f.name == fault.name; });
      if (!known) {
        faults.push_back(fault);
      }
    }
  }
  return faults;
}

namespace {

std::string canonical_name(const std::string& name, const std::vector<std::string>& names, const std::string& typed_as,
                           const std::string& what) {
  for (const auto& known : names) {
    if (same_name_any_case(known, name)) {
      return known;
    }
  }
  const auto near = closest_names(name, names);
  if (!near.empty()) {
    throw BadInput(typed_as + ": the board has no " + what + " " + name + did_you_mean(near));
  }
  std::string all;
  for (const auto& known : names) {
    all += (all.empty() ? "" : ", ") + known;
  }
  throw BadInput(typed_as + ": the board has no " + what + " " + name + "; write one of " + all);
}

}  // namespace

std::string canonical_fault_name(const std::string& name, const std::string& typed_as) {
  std::vector<std::string> names;
  for (const auto& fault : board_faults()) {
    names.emplace_back(fault.name);
  }
  return canonical_name(name, names, typed_as, "fault");
}

std::string canonical_peripheral_name(const std::string& name, const std::string& typed_as) {
  std::vector<std::string> names;
  for (const auto& row : stm32f746_board()) {
    names.emplace_back(row.name);
  }
  return canonical_name(name, names, typed_as, "peripheral");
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
      // Timers. On APB1ENR: TIM2-TIM7 (bits 0-5), TIM12-TIM14 (bits 6-8); on APB2ENR: TIM1 (0), TIM8 (1),
      // TIM9-TIM11 (16-18). TIM1 and TIM8 have break, update, trigger/commutation and compare lines, shared with
      // TIM9-TIM11 and TIM12-TIM14; TIM6 shares interrupt 54 with the DAC.
      {"TIM2", 0x40000000, 0x400, {28}, {RccEnableRegister::apb1enr, 0}, &make_tim<2>},
      {"TIM3", 0x40000400, 0x400, {29}, {RccEnableRegister::apb1enr, 1}, &make_tim<3>},
      {"TIM4", 0x40000800, 0x400, {30}, {RccEnableRegister::apb1enr, 2}, &make_tim<4>},
      {"TIM5", 0x40000C00, 0x400, {50}, {RccEnableRegister::apb1enr, 3}, &make_tim<5>},
      {"TIM6", 0x40001000, 0x400, {54}, {RccEnableRegister::apb1enr, 4}, &make_tim<6>},
      {"TIM7", 0x40001400, 0x400, {55}, {RccEnableRegister::apb1enr, 5}, &make_tim<7>},
      {"TIM12", 0x40001800, 0x400, {43}, {RccEnableRegister::apb1enr, 6}, &make_tim<12>},
      {"TIM13", 0x40001C00, 0x400, {44}, {RccEnableRegister::apb1enr, 7}, &make_tim<13>},
      {"TIM14", 0x40002000, 0x400, {45}, {RccEnableRegister::apb1enr, 8}, &make_tim<14>},
      {"TIM1", 0x40010000, 0x400, {24, 25, 26, 27}, {RccEnableRegister::apb2enr, 0}, &make_tim<1>},
      {"TIM8", 0x40010400, 0x400, {43, 44, 45, 46}, {RccEnableRegister::apb2enr, 1}, &make_tim<8>},
      {"TIM9", 0x40014000, 0x400, {24}, {RccEnableRegister::apb2enr, 16}, &make_tim<9>},
      {"TIM10", 0x40014400, 0x400, {25}, {RccEnableRegister::apb2enr, 17}, &make_tim<10>},
      {"TIM11", 0x40014800, 0x400, {26}, {RccEnableRegister::apb2enr, 18}, &make_tim<11>},
      // I2C1-I2C4 on APB1ENR bits 21-24, each with an event and an error line.
      {"I2C1", 0x40005400, 0x400, {31, 32}, {RccEnableRegister::apb1enr, 21}, &make_i2c1},
      {"I2C2", 0x40005800, 0x400, {33, 34}, {RccEnableRegister::apb1enr, 22}, &make_i2c2},
      {"I2C3", 0x40005C00, 0x400, {72, 73}, {RccEnableRegister::apb1enr, 23}, &make_i2c3},
      {"I2C4", 0x40006000, 0x400, {95, 96}, {RccEnableRegister::apb1enr, 24}, &make_i2c4},
      // SPI2 and SPI3 on APB1ENR bits 14 and 15; SPI1, SPI4 on APB2ENR bits 12, 13, SPI5, SPI6 on bits 20, 21.
      {"SPI1", 0x40013000, 0x400, {35}, {RccEnableRegister::apb2enr, 12}, &make_spi1},
      {"SPI2", 0x40003800, 0x400, {36}, {RccEnableRegister::apb1enr, 14}, &make_spi2},
      {"SPI3", 0x40003C00, 0x400, {51}, {RccEnableRegister::apb1enr, 15}, &make_spi3},
      {"SPI4", 0x40013400, 0x400, {84}, {RccEnableRegister::apb2enr, 13}, &make_spi4},
      {"SPI5", 0x40015000, 0x400, {85}, {RccEnableRegister::apb2enr, 20}, &make_spi5},
      {"SPI6", 0x40015400, 0x400, {86}, {RccEnableRegister::apb2enr, 21}, &make_spi6},
      // USART1 and USART6 on APB2ENR bits 4 and 5; USART2, USART3, UART4, UART5 on APB1ENR bits 17-20, UART7
      // and UART8 on bits 30 and 31.
      {"USART1", 0x40011000, 0x400, {37}, {RccEnableRegister::apb2enr, 4}, &make_usart1, Usart::faults("USART1")},
      {"USART2", 0x40004400, 0x400, {38}, {RccEnableRegister::apb1enr, 17}, &make_usart2, Usart::faults("USART2")},
      {"USART3", 0x40004800, 0x400, {39}, {RccEnableRegister::apb1enr, 18}, &make_usart3, Usart::faults("USART3")},
      {"UART4", 0x40004C00, 0x400, {52}, {RccEnableRegister::apb1enr, 19}, &make_uart4, Usart::faults("UART4")},
      {"UART5", 0x40005000, 0x400, {53}, {RccEnableRegister::apb1enr, 20}, &make_uart5, Usart::faults("UART5")},
      {"USART6", 0x40011400, 0x400, {71}, {RccEnableRegister::apb2enr, 5}, &make_usart6, Usart::faults("USART6")},
      {"UART7", 0x40007800, 0x400, {82}, {RccEnableRegister::apb1enr, 30}, &make_uart7, Usart::faults("UART7")},
      {"UART8", 0x40007C00, 0x400, {83}, {RccEnableRegister::apb1enr, 31}, &make_uart8, Usart::faults("UART8")},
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
      // The RTC in the backup domain: its APB interface has no clock enable on this chip (BDCR RTCEN gates its
      // counting clock, and PWR CR1 DBP its writes); TAMP_STAMP 2, RTC_WKUP 3, RTC_Alarm 41.
      {"RTC", 0x40002800, 0x400, {2, 3, 41}, {}, &make_rtc, Rtc::faults()},
      // The CRC unit on AHB1ENR CRCEN (bit 12).
      {"CRC", 0x40023000, 0x400, {}, {RccEnableRegister::ahb1enr, 12}, &make_crc},
      // FMC registers on AHB3ENR FMCEN (bit 0), interrupt 48. SDRAM bank 1's window: its device decides what an
      // access does (started or not, inside the configured geometry or not), so it has no clock gate of its own.
      {"FMC", 0xA0000000, 0x1000, {48}, {RccEnableRegister::ahb3enr, 0}, &make_fmc},
      {"SDRAM1", 0xC0000000, 0x10000000, {}, {}, &make_sdram_bank1},
      // Quad-SPI registers on AHB3ENR QSPIEN (bit 1), interrupt 92.
      {"QUADSPI", 0xA0001000, 0x1000, {92}, {RccEnableRegister::ahb3enr, 1}, &make_quadspi, Quadspi::faults()},
      // LTDC on APB2ENR LTDCEN (bit 26): interrupt 88, its error line 89. DMA2D on AHB1ENR DMA2DEN (bit 23): 90.
      {"LTDC", 0x40016800, 0x400, {88, 89}, {RccEnableRegister::apb2enr, 26}, &make_ltdc},
      {"DMA2D", 0x4002B000, 0xC00, {90}, {RccEnableRegister::ahb1enr, 23}, &make_dma2d},
  };
  return board;
}

}  // namespace vboard
