#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vboard {

// What a timer of the chip has (RM0385, the timer feature comparison): the model family is one class that
// reads this.
struct TimerKind {
  std::string_view name;
  int irq;                  // the update interrupt line (TIM1 and TIM8: their UP line)
  bool on_apb2;             // counted from the APB2 timer clock (TIM1, TIM8-11), else the APB1 one
  bool counter_32bit;       // TIM2, TIM5
  int channels;             // capture/compare channels, TIM1/TIM8's internal channels 5 and 6 included
  bool counter_direction;   // DIR and CMS: down and centre-aligned counting
  bool repetition_counter;  // RCR
  bool break_dead_time;     // BDTR, MOE gating the outputs
  bool slave_mode;          // SMCR
  bool master_mode;         // CR2 MMS
};

const TimerKind& timer_kind(std::string_view name);

// A pin that can carry a timer channel: its port (0 = A), pin and alternate-function number.
struct TimerChannelPin {
  int port;
  int pin;
  uint32_t function;
};

// The pins of the chip's alternate-function map that carry channel `channel` (1-4) of timer `name`.
std::vector<TimerChannelPin> timer_channel_pins(std::string_view name, int channel);

}  // namespace vboard
