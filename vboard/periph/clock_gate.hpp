#pragma once

#include <cstdint>

namespace vboard {

// The RCC enable registers that gate peripheral clocks (RM0385 "RCC registers").
enum class RccEnableRegister { none, ahb1enr, ahb2enr, ahb3enr, apb1enr, apb2enr };

struct ClockGate {
  RccEnableRegister enable_register = RccEnableRegister::none;  // none: always clocked (core, RCC itself)
  uint32_t bit = 0;
};

}  // namespace vboard
