#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// The signal a pin carries in alternate function `function` (AF0-AF15), from the STM32F746's alternate-function
// map (datasheet "Alternate function mapping"): "USART1_TX" for PA9 AF7. The table holds the functions of the
// peripherals this board brings up (SYS, TIM1-TIM5, TIM12, I2C1/I2C3, SPI2, USART1/USART6, SPDIFRX, QUADSPI,
// OTG FS/HS ULPI, SAI2, FMC, DCMI, LTDC); an entry it lacks gives "AF<n>", so a name is never invented.
std::string alternate_signal(int port, int pin, uint32_t function);
// The analog channel of a pin in analog mode ("ADC3_IN4" for PF6), or "ANALOG" where the table has none.
std::string analog_signal(int port, int pin);
// The peripheral instance a signal belongs to: "USART1" for USART1_TX, "OTG_HS" for OTG_HS_ULPI_D0, "TIM2" for
// TIM2_CH1_ETR, "SYS" for the debug port and MCO (the datasheet's AF0 column); empty for a signal the tables
// do not name ("AF5", "ANALOG").
std::string signal_instance(const std::string& signal);

}  // namespace vboard
