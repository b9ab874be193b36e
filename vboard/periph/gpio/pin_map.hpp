#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "periph/gpio/gpio_fabric.hpp"

namespace vboard {

// One pin of the final pin map, as `--pins` shows it.
struct PinMapRow {
  std::string pin;    // "PD6"
  std::string mode;   // input, output, alternate, analog
  std::string type;   // push-pull, open-drain
  std::string pull;   // none, up, down
  std::string speed;  // low, medium, high, very-high
  int level = 0;      // IDR
  uint32_t alternate = 0;
  std::string exti;   // "EXTI6 event rising" when the pin feeds an armed EXTI line, else empty
  std::string owner;  // the firmware function that configured it; "(reset)" for a pin left at its reset state
  std::vector<std::string> guest_errors;  // the ledger's rule breaks on this pin: a second owner
  std::vector<std::string> warnings;      // what the ledger warns of on this pin: a transient
  // What the pin carries: the alternate function's signal ("USART1_TX", "AF5" where the table has none), the
  // analog channel ("ADC3_IN4"), "GPIO_IN" or "GPIO_OUT" for a plain line, or the additional function's signal.
  std::string signal;
  // The peripheral instance the signal belongs to ("USART1", "OTG_HS", "TIM1", "SYS"; "GPIO" for a plain line;
  // empty where the tables name none).
  std::string instance;
  // The additional function that takes the pin whatever its GPIO configuration ("RTC_TS"), empty for none: then
  // signal and instance are the additional function's.
  std::string additional;
};

// Every pin that a function configured or that is not at the plain reset state (input, no pull, low speed,
// push-pull, AF0, ODR 0): the debug pins of ports A and B always appear. A pin with a guest error or a warning
// of the ledger, or one an additional function takes (the RTC's PI8 time-stamp input), appears whatever its
// state. PK8-PK15, which the chip does not have, never appear.
std::vector<PinMapRow> pin_map(const GpioFabric& fabric);

std::string format_pin_map(const std::vector<PinMapRow>& rows);
nlohmann::json pin_map_json(const std::vector<PinMapRow>& rows);

}  // namespace vboard
