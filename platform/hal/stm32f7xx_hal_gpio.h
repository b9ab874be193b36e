#pragma once
// GPIO services of our HAL: pin configuration and output levels. Every bring-up routine and MSP call-back
// configures its pins through HAL_GPIO_Init; the port clock must already be on (MX_GPIO_Init switches on all
// eleven), or the port ignores the writes as the chip does.

#include <cstdint>

#include "gpio.h"

extern "C" {

// The pin-configuration record. Only the fields the chosen mode needs are read, so a caller may leave the
// others unset: Speed is read for output and alternate-function modes only, Alternate for alternate-function
// modes only.
struct GPIO_InitTypeDef {
  uint32_t Pin;        // bit n = pin n (0-15)
  uint32_t Mode;       // GPIO_MODE_* below
  uint32_t Pull;       // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
  uint32_t Speed;      // GPIO_SPEED_FREQ_*
  uint32_t Alternate;  // alternate-function number 0-15
};

enum GPIO_PinState : uint8_t {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1,
};

// Applies the record to every pin of Pin, pin by pin: pull resistor always; for output and alternate-function
// modes the speed and output type; for alternate-function modes the function number; then the direction. The
// direction goes last so that a pin never runs in its new direction with the old settings. For a mode with
// GPIO_MODE_EXTI_SOURCE it also switches the SYSCFG clock on, selects this port as the source of the EXTI line
// of the pin's number and sets or clears that line's interrupt mask, event mask, rising and falling triggers as
// the mode says; any other mode leaves SYSCFG and EXTI alone, so a plain input never takes a line from another
// port.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);

// Drives every pin of GPIO_Pin to PinState at once through BSRR: one write, no read of ODR, so it cannot lose a
// concurrent change of another pin. Changes only the output data, so it also presets pins that are not outputs
// yet.
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);

}  // extern "C"

inline constexpr uint16_t GPIO_PIN_0 = 0x0001u;
inline constexpr uint16_t GPIO_PIN_1 = 0x0002u;
inline constexpr uint16_t GPIO_PIN_2 = 0x0004u;
inline constexpr uint16_t GPIO_PIN_3 = 0x0008u;
inline constexpr uint16_t GPIO_PIN_4 = 0x0010u;
inline constexpr uint16_t GPIO_PIN_5 = 0x0020u;
inline constexpr uint16_t GPIO_PIN_6 = 0x0040u;
inline constexpr uint16_t GPIO_PIN_7 = 0x0080u;
inline constexpr uint16_t GPIO_PIN_8 = 0x0100u;
inline constexpr uint16_t GPIO_PIN_9 = 0x0200u;
inline constexpr uint16_t GPIO_PIN_10 = 0x0400u;
inline constexpr uint16_t GPIO_PIN_11 = 0x0800u;
inline constexpr uint16_t GPIO_PIN_12 = 0x1000u;
inline constexpr uint16_t GPIO_PIN_13 = 0x2000u;
inline constexpr uint16_t GPIO_PIN_14 = 0x4000u;
inline constexpr uint16_t GPIO_PIN_15 = 0x8000u;
inline constexpr uint16_t GPIO_PIN_All = 0xFFFFu;

// Mode: bits 1:0 direction (the MODER field), bit 4 open-drain, bit 16 EXTI interrupt request, bit 17 EXTI event
// request, bit 20 rising trigger, bit 21 falling trigger, bit 28 the pin drives its EXTI line.
inline constexpr uint32_t GPIO_MODE_DIRECTION_MASK = 0x3u;
inline constexpr uint32_t GPIO_MODE_DIRECTION_INPUT = 0x0u;
inline constexpr uint32_t GPIO_MODE_DIRECTION_OUTPUT = 0x1u;
inline constexpr uint32_t GPIO_MODE_DIRECTION_ALTERNATE = 0x2u;
inline constexpr uint32_t GPIO_MODE_DIRECTION_ANALOG = 0x3u;
inline constexpr uint32_t GPIO_MODE_OPEN_DRAIN = 1u << 4;
inline constexpr uint32_t GPIO_MODE_EXTI_INTERRUPT = 1u << 16;
inline constexpr uint32_t GPIO_MODE_EXTI_EVENT = 1u << 17;
inline constexpr uint32_t GPIO_MODE_EXTI_RISING = 1u << 20;
inline constexpr uint32_t GPIO_MODE_EXTI_FALLING = 1u << 21;
inline constexpr uint32_t GPIO_MODE_EXTI_SOURCE = 1u << 28;

inline constexpr uint32_t GPIO_MODE_INPUT = GPIO_MODE_DIRECTION_INPUT;
inline constexpr uint32_t GPIO_MODE_OUTPUT_PP = GPIO_MODE_DIRECTION_OUTPUT;
inline constexpr uint32_t GPIO_MODE_OUTPUT_OD = GPIO_MODE_DIRECTION_OUTPUT | GPIO_MODE_OPEN_DRAIN;
inline constexpr uint32_t GPIO_MODE_AF_PP = GPIO_MODE_DIRECTION_ALTERNATE;
inline constexpr uint32_t GPIO_MODE_AF_OD = GPIO_MODE_DIRECTION_ALTERNATE | GPIO_MODE_OPEN_DRAIN;
inline constexpr uint32_t GPIO_MODE_ANALOG = GPIO_MODE_DIRECTION_ANALOG;
inline constexpr uint32_t GPIO_MODE_IT_RISING =
    GPIO_MODE_EXTI_SOURCE | GPIO_MODE_EXTI_INTERRUPT | GPIO_MODE_EXTI_RISING;
inline constexpr uint32_t GPIO_MODE_IT_FALLING =
    GPIO_MODE_EXTI_SOURCE | GPIO_MODE_EXTI_INTERRUPT | GPIO_MODE_EXTI_FALLING;
inline constexpr uint32_t GPIO_MODE_IT_RISING_FALLING = GPIO_MODE_IT_RISING | GPIO_MODE_IT_FALLING;
inline constexpr uint32_t GPIO_MODE_EVT_RISING = GPIO_MODE_EXTI_SOURCE | GPIO_MODE_EXTI_EVENT | GPIO_MODE_EXTI_RISING;
inline constexpr uint32_t GPIO_MODE_EVT_FALLING = GPIO_MODE_EXTI_SOURCE | GPIO_MODE_EXTI_EVENT | GPIO_MODE_EXTI_FALLING;
inline constexpr uint32_t GPIO_MODE_EVT_RISING_FALLING = GPIO_MODE_EVT_RISING | GPIO_MODE_EVT_FALLING;
static_assert(GPIO_MODE_EVT_RISING == 0x10120000u);

inline constexpr uint32_t GPIO_NOPULL = 0x0u;
inline constexpr uint32_t GPIO_PULLUP = 0x1u;
inline constexpr uint32_t GPIO_PULLDOWN = 0x2u;

inline constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0x0u;
inline constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 0x1u;
inline constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 0x2u;
inline constexpr uint32_t GPIO_SPEED_FREQ_VERY_HIGH = 0x3u;
