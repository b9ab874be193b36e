#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "periph/clock_domain.hpp"

namespace vboard {

// The oscillator frequencies of this board: the chip's internal oscillators at their nominal values, a 25 MHz
// crystal on HSE and a 32.768 kHz crystal on LSE.
namespace board_oscillator {
inline constexpr uint64_t hsi_hz = 16'000'000;
inline constexpr uint64_t hse_hz = 25'000'000;
inline constexpr uint64_t lsi_hz = 32'000;
inline constexpr uint64_t lse_hz = 32'768;
}  // namespace board_oscillator

// The RCC registers the clock tree depends on, as the model holds them (ready flags included).
struct RccClockRegisters {
  uint32_t cr = 0;
  uint32_t pllcfgr = 0;
  uint32_t cfgr = 0;
  uint32_t bdcr = 0;
  uint32_t csr = 0;
  uint32_t plli2scfgr = 0;
  uint32_t pllsaicfgr = 0;
  uint32_t dckcfgr1 = 0;
  uint32_t dckcfgr2 = 0;
};

// Computes every clock of RM0385's clock tree figure from the registers: SYSCLK from SWS, the AHB and APB
// dividers, the timer clocks with their x2 (or, with TIMPRE, x4) rule, the three PLLs from their shared input
// divider, and the kernel-clock selections.
ClockTree compute_clock_tree(const RccClockRegisters& registers);

}  // namespace vboard

namespace vboard {

// The tree as named figures: system and bus clocks, the oscillators, the PLLs' input, VCOs and outputs, then
// the kernel clocks.
std::vector<std::pair<std::string, uint64_t>> clock_tree_entries(const ClockTree& tree);

}  // namespace vboard
