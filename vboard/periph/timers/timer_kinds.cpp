// The chip's timers by capability, and the pins their channels 1-4 reach (STM32F746 data sheet, alternate
// function mapping; the complementary outputs CHxN and the break inputs are not listed: no model drives them).

#include "periph/timers/timer_kinds.hpp"

#include <array>

#include "base/error.hpp"

namespace vboard {
namespace {

// Zero-based port indices, A = 0. The jump from pf = 5 to ph = 7 keeps port G's place: no row
// below uses it, but the numbers must still match TimerChannelPin::port.
constexpr int pa = 0, pb = 1, pc = 2, pd = 3, pe = 4, pf = 5, ph = 7, pi = 8;

// Rows fill TimerKind by position, so their order must follow the struct's. Swapping two of the
// adjacent bools would still compile and silently change what the timer has.
constexpr std::array<TimerKind, 14> kinds{{
    // name, irq, APB2, 32-bit, channels, direction, RCR, break, slave, master
    {"TIM1", 25, true, false, 6, true, true, true, true, true},
    {"TIM2", 28, false, true, 4, true, false, false, true, true},
    {"TIM3", 29, false, false, 4, true, false, false, true, true},
    {"TIM4", 30, false, false, 4, true, false, false, true, true},
    {"TIM5", 50, false, true, 4, true, false, false, true, true},
    {"TIM6", 54, false, false, 0, false, false, false, false, true},
    {"TIM7", 55, false, false, 0, false, false, false, false, true},
    {"TIM8", 44, true, false, 6, true, true, true, true, true},
    {"TIM9", 24, true, false, 2, false, false, false, true, false},
    {"TIM10", 25, true, false, 1, false, false, false, false, false},
    {"TIM11", 26, true, false, 1, false, false, false, false, false},
    {"TIM12", 43, false, false, 2, false, false, false, true, false},
    {"TIM13", 44, false, false, 1, false, false, false, false, false},
    {"TIM14", 45, false, false, 1, false, false, false, false, false},
}};

// One row per timer and channel. The timer text must equal a name in kinds exactly, since the two
// tables are joined only by string comparison.
struct ChannelPins {
  std::string_view timer;
  int channel;
  std::array<TimerChannelPin, 3> pins;  // unused entries have port -1
};

// Unused slots need this explicit filler: an omitted entry would be zero-initialised to port 0,
// pin 0, which reads as the real pin PA0.
constexpr TimerChannelPin none{-1, 0, 0};

// Each entry is port, pin, alternate function: {pa, 8, 1} is PA8 on AF1. A pin may serve several
// timers, told apart by the function number: PA0 is TIM2 channel 1 on AF1 and TIM5 channel 1 on
// AF2.
constexpr std::array<ChannelPins, 32> channel_pins{{
    {"TIM1", 1, {{{pa, 8, 1}, {pe, 9, 1}, none}}},        {"TIM1", 2, {{{pa, 9, 1}, {pe, 11, 1}, none}}},
    {"TIM1", 3, {{{pa, 10, 1}, {pe, 13, 1}, none}}},      {"TIM1", 4, {{{pa, 11, 1}, {pe, 14, 1}, none}}},
    {"TIM2", 1, {{{pa, 0, 1}, {pa, 5, 1}, {pa, 15, 1}}}}, {"TIM2", 2, {{{pa, 1, 1}, {pb, 3, 1}, none}}},
    {"TIM2", 3, {{{pa, 2, 1}, {pb, 10, 1}, none}}},       {"TIM2", 4, {{{pa, 3, 1}, {pb, 11, 1}, none}}},
    {"TIM3", 1, {{{pa, 6, 2}, {pb, 4, 2}, {pc, 6, 2}}}},  {"TIM3", 2, {{{pa, 7, 2}, {pb, 5, 2}, {pc, 7, 2}}}},
    {"TIM3", 3, {{{pb, 0, 2}, {pc, 8, 2}, none}}},        {"TIM3", 4, {{{pb, 1, 2}, {pc, 9, 2}, none}}},
    {"TIM4", 1, {{{pb, 6, 2}, {pd, 12, 2}, none}}},       {"TIM4", 2, {{{pb, 7, 2}, {pd, 13, 2}, none}}},
    {"TIM4", 3, {{{pb, 8, 2}, {pd, 14, 2}, none}}},       {"TIM4", 4, {{{pb, 9, 2}, {pd, 15, 2}, none}}},
    {"TIM5", 1, {{{pa, 0, 2}, {ph, 10, 2}, none}}},       {"TIM5", 2, {{{pa, 1, 2}, {ph, 11, 2}, none}}},
    {"TIM5", 3, {{{pa, 2, 2}, {ph, 12, 2}, none}}},       {"TIM5", 4, {{{pa, 3, 2}, {pi, 0, 2}, none}}},
    {"TIM8", 1, {{{pc, 6, 3}, {pi, 5, 3}, none}}},        {"TIM8", 2, {{{pc, 7, 3}, {pi, 6, 3}, none}}},
    {"TIM8", 3, {{{pc, 8, 3}, {pi, 7, 3}, none}}},        {"TIM8", 4, {{{pc, 9, 3}, {pi, 2, 3}, none}}},
    {"TIM9", 1, {{{pa, 2, 3}, {pe, 5, 3}, none}}},        {"TIM9", 2, {{{pa, 3, 3}, {pe, 6, 3}, none}}},
    {"TIM10", 1, {{{pb, 8, 3}, {pf, 6, 3}, none}}},       {"TIM11", 1, {{{pb, 9, 3}, {pf, 7, 3}, none}}},
    {"TIM12", 1, {{{pb, 14, 9}, {ph, 6, 9}, none}}},      {"TIM12", 2, {{{pb, 15, 9}, {ph, 9, 9}, none}}},
    {"TIM13", 1, {{{pa, 6, 9}, {pf, 8, 9}, none}}},       {"TIM14", 1, {{{pa, 7, 9}, {pf, 9, 9}, none}}},
}};

}  // namespace

// The reference points into the constant table, so callers such as Timer may keep it for the whole
// run. Matching is exact and case-sensitive.
const TimerKind& timer_kind(std::string_view name) {
  for (const auto& kind : kinds) {
    if (kind.name == name) {
      return kind;
    }
  }
  // The explicit std::string is needed because a literal and a string_view do not concatenate with
  // +.
  throw BoardError("no timer named " + std::string(name));
}

// An unknown name or a channel without a row gives an empty list instead of throwing: TIM6 channel
// 1 and TIM1 channel 5 both do. TIM3 channel 3 gives PB0 and PC8, in table order.
std::vector<TimerChannelPin> timer_channel_pins(std::string_view name, int channel) {
  std::vector<TimerChannelPin> pins;
  for (const auto& row : channel_pins) {
    if (row.timer != name || row.channel != channel) {
      continue;
    }
    for (const auto& pin : row.pins) {
      // Drops the filler slots, so callers never see port -1.
      if (pin.port >= 0) {
        pins.push_back(pin);
      }
    }
  }
  return pins;
}

}  // namespace vboard
