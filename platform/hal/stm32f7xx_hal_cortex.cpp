#include "stm32f7xx_hal_cortex.h"

#include "nvic.h"
#include "scb.h"
#include "systick.h"

namespace {

uint32_t current_priority_grouping() {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_POS;
}

// The priority value with the preemption part above the sub-priority part, both cut to the widths that
// PRIGROUP leaves them on a core with NVIC_PRIO_BITS implemented bits.
uint32_t encode_priority(uint32_t priority_group, uint32_t preempt, uint32_t sub) {
  const uint32_t group = priority_group & 0x7u;
  const uint32_t preempt_bits = (7u - group) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7u - group;
  const uint32_t sub_bits = (group + NVIC_PRIO_BITS) < 7u ? 0u : group - 7u + NVIC_PRIO_BITS;
  return ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

void set_priority(IRQn_Type irqn, uint32_t priority) {
  const auto field = static_cast<uint8_t>((priority << (8u - NVIC_PRIO_BITS)) & 0xFFu);
  if (irqn >= 0) {
    NVIC->IP[static_cast<uint32_t>(irqn)] = field;
    return;
  }
  // System exception n (4 to 15) sits in byte n - 4 of SHPR1 to SHPR3; IRQn is n - 16.
  SCB_SHPR_BYTES[(static_cast<uint32_t>(irqn) & 0xFu) - 4u] = field;
}

}  // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  uint32_t aircr = SCB->AIRCR;
  aircr &= ~(SCB_AIRCR_VECTKEY_MASK | SCB_AIRCR_PRIGROUP_MASK);
  aircr |= SCB_AIRCR_VECTKEY | ((PriorityGroup & 0x7u) << SCB_AIRCR_PRIGROUP_POS);
  SCB->AIRCR = aircr;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  set_priority(IRQn, encode_priority(current_priority_grouping(), PreemptPriority, SubPriority));
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) {
    return;
  }
  const auto line = static_cast<uint32_t>(IRQn);
  NVIC->ISER[line >> 5] = 1u << (line & 0x1Fu);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) {
    return;
  }
  const auto line = static_cast<uint32_t>(IRQn);
  NVIC->ICER[line >> 5] = 1u << (line & 0x1Fu);
  // The line must be off before the caller goes on to touch what its handler shares.
  __asm volatile("dsb\n\tisb" ::: "memory");
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  if (TicksNumb == 0u || (TicksNumb - 1u) > SysTick_LOAD_RELOAD_MAX) {
    return 1u;
  }
  SysTick->LOAD = TicksNumb - 1u;
  set_priority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1u);
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0u;
}

void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource) {
  if (CLKSource == SYSTICK_CLKSOURCE_HCLK) {
    SysTick->CTRL |= SysTick_CTRL_CLKSOURCE;
    return;
  }
  SysTick->CTRL &= ~SysTick_CTRL_CLKSOURCE;
}

void HAL_SYSTICK_IRQHandler(void) {
  HAL_SYSTICK_Callback();
}

__attribute__((weak)) void HAL_SYSTICK_Callback(void) {}

}  // extern "C"
