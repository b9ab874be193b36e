#pragma once
// General-purpose I/O ports A to K (RM0385, section 6.4). One 1 KB block per port on AHB1.

#include <cstddef>
#include <cstdint>

#include "memory_map.h"

struct GPIO_TypeDef {
  volatile uint32_t MODER;    // 0x00: 2 bits per pin: 00 input, 01 output, 10 alternate function, 11 analog
  volatile uint32_t OTYPER;   // 0x04: 1 bit per pin: 0 push-pull, 1 open-drain
  volatile uint32_t OSPEEDR;  // 0x08: 2 bits per pin: 00 low ... 11 very high
  volatile uint32_t PUPDR;    // 0x0C: 2 bits per pin: 00 none, 01 pull-up, 10 pull-down
  volatile uint32_t IDR;      // 0x10: read-only input levels
  volatile uint32_t ODR;      // 0x14
  volatile uint32_t BSRR;     // 0x18: write-only; bits 15:0 set, bits 31:16 reset the matching ODR bit
  volatile uint32_t LCKR;     // 0x1C
  volatile uint32_t AFRL;     // 0x20: 4 bits per pin, pins 0-7
  volatile uint32_t AFRH;     // 0x24: 4 bits per pin, pins 8-15
};

static_assert(offsetof(GPIO_TypeDef, MODER) == 0x00);
static_assert(offsetof(GPIO_TypeDef, OTYPER) == 0x04);
static_assert(offsetof(GPIO_TypeDef, OSPEEDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, PUPDR) == 0x0C);
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x14);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x1C);
static_assert(offsetof(GPIO_TypeDef, AFRL) == 0x20);
static_assert(offsetof(GPIO_TypeDef, AFRH) == 0x24);
static_assert(sizeof(GPIO_TypeDef) == 0x28);

inline constexpr uint32_t GPIOA_BASE = AHB1PERIPH_BASE + 0x0000u;
// Port n (A = 0 ... K = 10) sits at GPIOA_BASE + n * GPIO_PORT_STRIDE.
inline constexpr uint32_t GPIO_PORT_STRIDE = 0x400u;
inline constexpr uint32_t GPIO_PORT_COUNT = 11;

constexpr uint32_t gpio_port_base(uint32_t index) {
  return GPIOA_BASE + index * GPIO_PORT_STRIDE;
}

inline GPIO_TypeDef* const GPIOA = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(0));
inline GPIO_TypeDef* const GPIOB = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(1));
inline GPIO_TypeDef* const GPIOC = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(2));
inline GPIO_TypeDef* const GPIOD = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(3));
inline GPIO_TypeDef* const GPIOE = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(4));
inline GPIO_TypeDef* const GPIOF = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(5));
inline GPIO_TypeDef* const GPIOG = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(6));
inline GPIO_TypeDef* const GPIOH = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(7));
inline GPIO_TypeDef* const GPIOI = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(8));
inline GPIO_TypeDef* const GPIOJ = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(9));
inline GPIO_TypeDef* const GPIOK = reinterpret_cast<GPIO_TypeDef*>(gpio_port_base(10));

// Field widths of the per-pin registers.
inline constexpr uint32_t GPIO_MODER_FIELD_MASK = 0x3u;  // also OSPEEDR, PUPDR
inline constexpr uint32_t GPIO_AFR_FIELD_MASK = 0xFu;
inline constexpr uint32_t GPIO_AFR_PINS_PER_REGISTER = 8;
inline constexpr uint32_t GPIO_PINS_PER_PORT = 16;
inline constexpr uint32_t GPIO_BSRR_RESET_SHIFT = 16;
