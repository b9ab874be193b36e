#include "periph/gpio/pin_signals.hpp"

#include <string>

namespace vboard {
namespace {

struct SignalRow {
  int port;
  int pin;
  uint32_t function;
  const char* signal;
};

// Port index (A = 0), pin, alternate function, signal.
constexpr SignalRow alternate_rows[] = {
    {0, 8, 0, "MCO1"},              // PA8
    {0, 13, 0, "JTMS_SWDIO"},       // PA13
    {0, 14, 0, "JTCK_SWCLK"},       // PA14
    {0, 15, 0, "JTDI"},             // PA15
    {1, 3, 0, "JTDO_SWO"},          // PB3
    {1, 4, 0, "NJTRST"},            // PB4
    {0, 0, 1, "TIM2_CH1_ETR"},      // PA0
    {0, 5, 1, "TIM2_CH1_ETR"},      // PA5
    {0, 8, 1, "TIM1_CH1"},          // PA8
    {0, 9, 1, "TIM1_CH2"},          // PA9
    {0, 10, 1, "TIM1_CH3"},         // PA10
    {0, 11, 1, "TIM1_CH4"},         // PA11
    {0, 15, 1, "TIM2_CH1_ETR"},     // PA15
    {1, 3, 1, "TIM2_CH2"},          // PB3
    {0, 0, 2, "TIM5_CH1"},          // PA0
    {0, 6, 2, "TIM3_CH1"},          // PA6
    {1, 4, 2, "TIM3_CH1"},          // PB4
    {1, 5, 2, "TIM3_CH2"},          // PB5
    {1, 0, 2, "TIM3_CH3"},          // PB0
    {1, 1, 2, "TIM3_CH4"},          // PB1
    {8, 0, 2, "TIM5_CH4"},          // PI0
    {7, 10, 2, "TIM5_CH1"},         // PH10
    {7, 11, 2, "TIM5_CH2"},         // PH11
    {7, 12, 2, "TIM5_CH3"},         // PH12
    {1, 8, 4, "I2C1_SCL"},          // PB8
    {1, 9, 4, "I2C1_SDA"},          // PB9
    {1, 6, 4, "I2C1_SCL"},          // PB6
    {1, 7, 4, "I2C1_SDA"},          // PB7
    {7, 7, 4, "I2C3_SCL"},          // PH7
    {7, 8, 4, "I2C3_SDA"},          // PH8
    {1, 14, 5, "SPI2_MISO"},        // PB14
    {1, 15, 5, "SPI2_MOSI"},        // PB15
    {8, 1, 5, "SPI2_SCK"},          // PI1
    {8, 2, 5, "SPI2_MISO"},         // PI2
    {8, 3, 5, "SPI2_MOSI"},         // PI3
    {0, 9, 7, "USART1_TX"},         // PA9
    {0, 10, 7, "USART1_RX"},        // PA10
    {1, 6, 7, "USART1_TX"},         // PB6
    {1, 7, 7, "USART1_RX"},         // PB7
    {2, 6, 8, "USART6_TX"},         // PC6
    {2, 7, 8, "USART6_RX"},         // PC7
    {3, 7, 8, "SPDIFRX_IN0"},       // PD7
    {1, 2, 9, "QUADSPI_CLK"},       // PB2
    {3, 11, 9, "QUADSPI_BK1_IO0"},  // PD11
    {3, 12, 9, "QUADSPI_BK1_IO1"},  // PD12
    {4, 2, 9, "QUADSPI_BK1_IO2"},   // PE2
    {3, 13, 9, "QUADSPI_BK1_IO3"},  // PD13
    {6, 12, 9, "LTDC_B4"},          // PG12
    {7, 6, 9, "TIM12_CH1"},         // PH6
    {1, 6, 10, "QUADSPI_BK1_NCS"},  // PB6
    {0, 3, 10, "OTG_HS_ULPI_D0"},   // PA3
    {0, 5, 10, "OTG_HS_ULPI_CK"},   // PA5
    {1, 0, 10, "OTG_HS_ULPI_D1"},   // PB0
    {1, 1, 10, "OTG_HS_ULPI_D2"},   // PB1
    {1, 10, 10, "OTG_HS_ULPI_D3"},  // PB10
    {1, 11, 10, "OTG_HS_ULPI_D4"},  // PB11
    {1, 12, 10, "OTG_HS_ULPI_D5"},  // PB12
    {1, 13, 10, "OTG_HS_ULPI_D6"},  // PB13
    {1, 5, 10, "OTG_HS_ULPI_D7"},   // PB5
    {2, 0, 10, "OTG_HS_ULPI_STP"},  // PC0
    {2, 2, 10, "OTG_HS_ULPI_DIR"},  // PC2
    {7, 4, 10, "OTG_HS_ULPI_NXT"},  // PH4
    {0, 10, 10, "OTG_FS_ID"},       // PA10
    {0, 11, 10, "OTG_FS_DM"},       // PA11
    {0, 12, 10, "OTG_FS_DP"},       // PA12
    {6, 10, 10, "SAI2_SD_B"},       // PG10
    {8, 4, 10, "SAI2_MCLK_A"},      // PI4
    {8, 5, 10, "SAI2_SCK_A"},       // PI5
    {8, 6, 10, "SAI2_SD_A"},        // PI6
    {8, 7, 10, "SAI2_FS_A"},        // PI7
    {2, 3, 12, "FMC_SDCKE0"},       // PC3
    {3, 14, 12, "FMC_D0"},          // PD14
    {3, 15, 12, "FMC_D1"},          // PD15
    {3, 0, 12, "FMC_D2"},           // PD0
    {3, 1, 12, "FMC_D3"},           // PD1
    {4, 7, 12, "FMC_D4"},           // PE7
    {4, 8, 12, "FMC_D5"},           // PE8
    {4, 9, 12, "FMC_D6"},           // PE9
    {4, 10, 12, "FMC_D7"},          // PE10
    {4, 11, 12, "FMC_D8"},          // PE11
    {4, 12, 12, "FMC_D9"},          // PE12
    {4, 13, 12, "FMC_D10"},         // PE13
    {4, 14, 12, "FMC_D11"},         // PE14
    {4, 15, 12, "FMC_D12"},         // PE15
    {3, 8, 12, "FMC_D13"},          // PD8
    {3, 9, 12, "FMC_D14"},          // PD9
    {3, 10, 12, "FMC_D15"},         // PD10
    {4, 0, 12, "FMC_NBL0"},         // PE0
    {4, 1, 12, "FMC_NBL1"},         // PE1
    {5, 0, 12, "FMC_A0"},           // PF0
    {5, 1, 12, "FMC_A1"},           // PF1
    {5, 2, 12, "FMC_A2"},           // PF2
    {5, 3, 12, "FMC_A3"},           // PF3
    {5, 4, 12, "FMC_A4"},           // PF4
    {5, 5, 12, "FMC_A5"},           // PF5
    {5, 12, 12, "FMC_A6"},          // PF12
    {5, 13, 12, "FMC_A7"},          // PF13
    {5, 14, 12, "FMC_A8"},          // PF14
    {5, 15, 12, "FMC_A9"},          // PF15
    {6, 0, 12, "FMC_A10"},          // PG0
    {6, 1, 12, "FMC_A11"},          // PG1
    {6, 4, 12, "FMC_BA0"},          // PG4
    {6, 5, 12, "FMC_BA1"},          // PG5
    {5, 11, 12, "FMC_SDNRAS"},      // PF11
    {6, 15, 12, "FMC_SDNCAS"},      // PG15
    {6, 8, 12, "FMC_SDCLK"},        // PG8
    {7, 3, 12, "FMC_SDNE0"},        // PH3
    {7, 5, 12, "FMC_SDNWE"},        // PH5
    {0, 4, 13, "DCMI_HSYNC"},       // PA4
    {0, 6, 13, "DCMI_PIXCLK"},      // PA6
    {7, 9, 13, "DCMI_D0"},          // PH9
    {7, 10, 13, "DCMI_D1"},         // PH10
    {7, 11, 13, "DCMI_D2"},         // PH11
    {7, 12, 13, "DCMI_D3"},         // PH12
    {7, 14, 13, "DCMI_D4"},         // PH14
    {3, 3, 13, "DCMI_D5"},          // PD3
    {4, 5, 13, "DCMI_D6"},          // PE5
    {4, 6, 13, "DCMI_D7"},          // PE6
    {6, 9, 13, "DCMI_VSYNC"},       // PG9
    {4, 4, 14, "LTDC_B0"},          // PE4
    {8, 9, 14, "LTDC_VSYNC"},       // PI9
    {8, 10, 14, "LTDC_HSYNC"},      // PI10
    {8, 14, 14, "LTDC_CLK"},        // PI14
    {8, 15, 14, "LTDC_R0"},         // PI15
    {9, 0, 14, "LTDC_R1"},          // PJ0
    {9, 1, 14, "LTDC_R2"},          // PJ1
    {9, 2, 14, "LTDC_R3"},          // PJ2
    {9, 3, 14, "LTDC_R4"},          // PJ3
    {9, 4, 14, "LTDC_R5"},          // PJ4
    {9, 5, 14, "LTDC_R6"},          // PJ5
    {9, 6, 14, "LTDC_R7"},          // PJ6
    {9, 7, 14, "LTDC_G0"},          // PJ7
    {9, 8, 14, "LTDC_G1"},          // PJ8
    {9, 9, 14, "LTDC_G2"},          // PJ9
    {9, 10, 14, "LTDC_G3"},         // PJ10
    {9, 11, 14, "LTDC_G4"},         // PJ11
    {10, 0, 14, "LTDC_G5"},         // PK0
    {10, 1, 14, "LTDC_G6"},         // PK1
    {10, 2, 14, "LTDC_G7"},         // PK2
    {9, 13, 14, "LTDC_B1"},         // PJ13
    {9, 14, 14, "LTDC_B2"},         // PJ14
    {9, 15, 14, "LTDC_B3"},         // PJ15
    {10, 4, 14, "LTDC_B5"},         // PK4
    {10, 5, 14, "LTDC_B6"},         // PK5
    {10, 6, 14, "LTDC_B7"},         // PK6
    {10, 7, 14, "LTDC_DE"},         // PK7
};

constexpr SignalRow analog_rows[] = {
    {0, 0, 0, "ADC3_IN0"},   // PA0
    {5, 6, 0, "ADC3_IN4"},   // PF6
    {5, 7, 0, "ADC3_IN5"},   // PF7
    {5, 8, 0, "ADC3_IN6"},   // PF8
    {5, 9, 0, "ADC3_IN7"},   // PF9
    {5, 10, 0, "ADC3_IN8"},  // PF10
    {5, 3, 0, "ADC3_IN9"},   // PF3
    {5, 4, 0, "ADC3_IN14"},  // PF4
    {5, 5, 0, "ADC3_IN15"},  // PF5
};

}  // namespace

std::string alternate_signal(int port, int pin, uint32_t function) {
  for (const auto& row : alternate_rows) {
    if (row.port == port && row.pin == pin && row.function == function) {
      return row.signal;
    }
  }
  return "AF" + std::to_string(function);
}

std::string analog_signal(int port, int pin) {
  for (const auto& row : analog_rows) {
    if (row.port == port && row.pin == pin) {
      return row.signal;
    }
  }
  return "ANALOG";
}

std::string signal_instance(const std::string& signal) {
  for (const char* system : {"MCO", "JT", "NJTRST", "TRACE", "SWD"}) {
    if (signal.rfind(system, 0) == 0) {
      return "SYS";
    }
  }
  // OTG_FS_DM and OTG_HS_ULPI_D0: the instance is the first two words.
  const size_t first = signal.find('_');
  if (first == std::string::npos) {
    return "";
  }
  if (signal.compare(0, first, "OTG") == 0) {
    const size_t second = signal.find('_', first + 1);
    return second == std::string::npos ? "" : signal.substr(0, second);
  }
  return signal.substr(0, first);
}

}  // namespace vboard
