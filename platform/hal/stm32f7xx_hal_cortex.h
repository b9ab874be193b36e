#pragma once
// Core services: interrupt priorities and enables in the NVIC and SCB, and the SysTick timer.

#include <cstdint>

#include "irqn.h"

extern "C" {

// PRIGROUP values (SCB AIRCR): group 4 is 4 bits of preemption priority and none of sub-priority.
inline constexpr uint32_t NVIC_PRIORITYGROUP_0 = 0x7u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_1 = 0x6u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_2 = 0x5u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_3 = 0x4u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x3u;

// SysTick clock sources for HAL_SYSTICK_CLKSourceConfig (the SysTick CTRL CLKSOURCE bit).
inline constexpr uint32_t SYSTICK_CLKSOURCE_HCLK_DIV8 = 0x0u;
inline constexpr uint32_t SYSTICK_CLKSOURCE_HCLK = 0x4u;

// Writes PRIGROUP (AIRCR, with its key); the other AIRCR bits keep their values.
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
// Encodes the two priorities under the current grouping and writes the exception's priority field: an NVIC
// IP byte for a device interrupt, an SCB SHPR byte for a system exception. Bits beyond the group's widths are
// dropped.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
// Enables a device interrupt line (NVIC ISER). System exceptions are not enabled here.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);

// Starts SysTick with an interrupt every TicksNumb clocks: reload TicksNumb - 1, counter cleared, processor
// clock, interrupt and counter on, SysTick priority 15. Returns 1 without touching SysTick when the reload
// does not fit its 24 bits, 0 otherwise.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);
void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource);
// The SysTick interrupt service: calls HAL_SYSTICK_Callback, whose default does nothing.
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);

}  // extern "C"
