#pragma once

#include <cstdint>

namespace vboard {

// The RCC enable registers that gate peripheral clocks (RM0385 "RCC registers").
enum class RccEnableRegister { none, ahb1enr, ahb2enr, ahb3enr, apb1enr, apb2enr };

// The register's name as RM0385 gives it ("APB1ENR"), or nullptr for none.
constexpr const char* enable_register_name(RccEnableRegister which) {
  switch (which) {
    case RccEnableRegister::ahb1enr:
      return "AHB1ENR";
    case RccEnableRegister::ahb2enr:
      return "AHB2ENR";
    case RccEnableRegister::ahb3enr:
      return "AHB3ENR";
    case RccEnableRegister::apb1enr:
      return "APB1ENR";
    case RccEnableRegister::apb2enr:
      return "APB2ENR";
    case RccEnableRegister::none:
      break;
  }
  return nullptr;
}

struct ClockGate {
  RccEnableRegister enable_register = RccEnableRegister::none;  // none: always clocked (core, RCC itself)
  uint32_t bit = 0;
};

}  // namespace vboard
