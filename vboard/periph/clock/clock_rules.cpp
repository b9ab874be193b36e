// Clock rule checks. The limits, from RM0385 and the STM32F746 datasheet:
// - flash: at 2.7-3.6 V each wait state covers 30 MHz of HCLK (0 WS up to 30 MHz ... 7 WS up to 216 MHz);
// - regulator: voltage scale 3 allows 144 MHz, scale 2 168 MHz (180 with over-drive), scale 1 180 MHz (216
//   with over-drive); over-drive counts only once it is switched in (ODSWRDY), not merely ready.
// Decided: only the 2.7-3.6 V row of the wait-state table is modelled, since the board runs at 3.3 V.

#include "periph/clock/clock_rules.hpp"

#include <array>
#include <sstream>

namespace vboard {
namespace {

constexpr uint64_t mhz = 1'000'000;
constexpr uint64_t hz_per_wait_state = 30 * mhz;  // at 2.7-3.6 V

std::string in_mhz(uint64_t hz) {
  std::ostringstream text;
  text << static_cast<double>(hz) / static_cast<double>(mhz) << " MHz";
  return text.str();
}

}  // namespace

uint64_t flash_hclk_limit(uint32_t latency) {
  return (latency + 1ULL) * hz_per_wait_state;
}

uint64_t regulator_hclk_limit(int voltage_scale, bool overdrive) {
  constexpr std::array<uint64_t, 3> plain_limit{180 * mhz, 168 * mhz, 144 * mhz};
  constexpr std::array<uint64_t, 3> overdrive_limit{216 * mhz, 180 * mhz, 144 * mhz};
  const auto index = static_cast<size_t>(voltage_scale < 1 || voltage_scale > 3 ? 2 : voltage_scale - 1);
  return overdrive ? overdrive_limit[index] : plain_limit[index];
}

void ClockRuleCheck::rule(const std::string& id, bool violated, const std::string& message) {
  if (!violated) {
    failing_.erase(id);
    return;
  }
  if (failing_.insert(id).second) {
    log_.guest_error(message);
  }
}

void ClockRuleCheck::check(const ClockDomain& domain) {
  const uint64_t hclk = domain.tree.hclk_hz;
  const uint32_t latency = domain.flash_latency;
  const uint64_t flash_limit = flash_hclk_limit(latency);
  const uint64_t wait_states_needed = hclk == 0 ? 0 : (hclk - 1) / hz_per_wait_state;
  rule("flash", hclk > flash_limit,
       "clock rule: HCLK " + in_mhz(hclk) + " needs " + std::to_string(wait_states_needed) +
           " flash wait states at 3.3 V, FLASH ACR LATENCY holds " + std::to_string(latency));

  const int scale = domain.power.voltage_scale;
  const bool overdrive = domain.power.overdrive_switched;
  const uint64_t limit = regulator_hclk_limit(scale, overdrive);
  rule("regulator", hclk > limit,
       "clock rule: HCLK " + in_mhz(hclk) + " is above the " + in_mhz(limit) + " of voltage scale " +
           std::to_string(scale) + (overdrive ? " with" : " without") + " over-drive switched in");
}

}  // namespace vboard
