#include "stm32f7xx_hal_gpio.h"

#include "exti.h"
#include "gpio.h"
#include "rcc.h"
#include "syscfg.h"

namespace {

// Replaces the `width`-bit field of pin `position` (fields packed from bit 0 up) with `field`.
void write_field(volatile uint32_t& reg, uint32_t position, uint32_t width, uint32_t field) {
  const uint32_t shift = position * width;
  const uint32_t mask = ((1u << width) - 1u) << shift;
  reg = (reg & ~mask) | ((field << shift) & mask);
}

void set_or_clear(volatile uint32_t& reg, uint32_t bit, bool set) {
  if (set) {
    reg = reg | bit;
    return;
  }
  reg = reg & ~bit;
}

uint32_t port_index(const GPIO_TypeDef* port) {
  return (reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / GPIO_PORT_STRIDE;
}

void enable_syscfg_clock() {
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_SYSCFGEN;
  // The read-back stalls until the enable has reached the bus, so the EXTICR write that follows is not lost.
  volatile uint32_t tmpreg = RCC->APB2ENR & RCC_APB2ENR_SYSCFGEN;
  (void)tmpreg;
}

// Routes EXTI line `line` (= the pin number) to `port` and arms it as `mode` says. The triggers are set before the
// masks so that a line is never unmasked with the triggers of an earlier configuration.
void configure_exti_line(const GPIO_TypeDef* port, uint32_t line, uint32_t mode) {
  enable_syscfg_clock();
  write_field(syscfg_exticr(line), line % SYSCFG_EXTICR_LINES_PER_REGISTER, SYSCFG_EXTICR_FIELD_BITS, port_index(port));

  const uint32_t line_bit = 1u << line;
  set_or_clear(EXTI->RTSR, line_bit, (mode & GPIO_MODE_EXTI_RISING) != 0);
  set_or_clear(EXTI->FTSR, line_bit, (mode & GPIO_MODE_EXTI_FALLING) != 0);
  set_or_clear(EXTI->EMR, line_bit, (mode & GPIO_MODE_EXTI_EVENT) != 0);
  set_or_clear(EXTI->IMR, line_bit, (mode & GPIO_MODE_EXTI_INTERRUPT) != 0);
}

void configure_pin(GPIO_TypeDef* port, const GPIO_InitTypeDef& init, uint32_t position) {
  const uint32_t direction = init.Mode & GPIO_MODE_DIRECTION_MASK;
  const bool drives = direction == GPIO_MODE_DIRECTION_OUTPUT || direction == GPIO_MODE_DIRECTION_ALTERNATE;

  write_field(port->PUPDR, position, 2, init.Pull);
  if (direction == GPIO_MODE_DIRECTION_ALTERNATE) {
    volatile uint32_t& afr = position < GPIO_AFR_PINS_PER_REGISTER ? port->AFRL : port->AFRH;
    write_field(afr, position % GPIO_AFR_PINS_PER_REGISTER, 4, init.Alternate);
  }
  if (drives) {
    write_field(port->OSPEEDR, position, 2, init.Speed);
    write_field(port->OTYPER, position, 1, (init.Mode & GPIO_MODE_OPEN_DRAIN) != 0 ? 1u : 0u);
  }
  write_field(port->MODER, position, 2, direction);

  if ((init.Mode & GPIO_MODE_EXTI_SOURCE) != 0) {
    configure_exti_line(port, position, init.Mode);
  }
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  for (uint32_t position = 0; position < GPIO_PINS_PER_PORT; ++position) {
    if ((GPIO_Init->Pin & (1u << position)) == 0) {
      continue;
    }
    configure_pin(GPIOx, *GPIO_Init, position);
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  if (PinState != GPIO_PIN_RESET) {
    GPIOx->BSRR = GPIO_Pin;
    return;
  }
  GPIOx->BSRR = static_cast<uint32_t>(GPIO_Pin) << GPIO_BSRR_RESET_SHIFT;
}

}  // extern "C"
