/*
 * Renders a report's clock tree, tick period, interrupt table and called routines, either as text
 * on the caller's stream or as top-level keys in the caller's JSON object. Both functions read the
 * same report fields; the text rounds frequencies, while the JSON keeps them in exact hertz.
 */
#include "cli/report_clocks.hpp"

#include <iomanip>

namespace vboard::cli {
namespace {

// Six significant digits with trailing zeros dropped: 216000000 gives "216 MHz" and 32768 gives
// "0.032768 MHz". Zero stands for a stopped clock.
std::string frequency(uint64_t hz) {
  if (hz == 0) {
    return "off";
  }
  std::ostringstream text;
  text << std::setprecision(6) << static_cast<double>(hz) / 1e6 << " MHz";
  return text.str();
}

}  // namespace

void format_clock_sections(std::ostream& out, const RunReport& report) {
  out << "clock tree (SYSCLK from " << report.sysclk_source << ", flash latency " << report.flash_latency
      << ", voltage scale " << report.voltage_scale << (report.overdrive ? ", over-drive" : "") << ", RTC from "
      << report.rtc_source << "):\n";
  for (const auto& [name, hz] : report.clocks) {
    out << "  " << std::left << std::setw(16) << name << frequency(hz) << "\n";
  }
  out << "tick period:    ";
  // Held in nanoseconds and shown in microseconds, so 1000000 prints as 1000 us.
  if (report.tick_period_ns) {
    out << static_cast<double>(*report.tick_period_ns) / 1000.0 << " us (TIM6 updates)\n";
  } else {
    out << "not measured (fewer than two TIM6 updates)\n";
  }
  out << "interrupts (IRQn, handler, preemption/sub priority):\n";
  for (const auto& line : report.interrupts) {
    // Alignment stays set on a stream while setw lasts for one item, so each line switches to
    // right for the number and back to left for the handler.
    out << "  " << std::right << std::setw(3) << line.number << " " << std::left << std::setw(22) << line.handler
        << line.preemption << "/" << line.sub << (line.enabled ? "" : " (not enabled)") << "\n";
  }
  if (!report.calls_done.empty()) {
    out << "called:         ";
    for (const auto& name : report.calls_done) {
      out << name << " ";
    }
    out << "\n";
  }
}

void add_clock_json(nlohmann::json& out, const RunReport& report) {
  out["clocks"] = nlohmann::json::object();
  for (const auto& [name, hz] : report.clocks) {
    out["clocks"][name] = hz;
  }
  out["sysclk_source"] = report.sysclk_source;
  out["rtc_source"] = report.rtc_source;
  out["flash_latency"] = report.flash_latency;
  out["voltage_scale"] = report.voltage_scale;
  out["overdrive"] = report.overdrive;
  out["tick_period_ns"] = report.tick_period_ns ? nlohmann::json(*report.tick_period_ns) : nlohmann::json(nullptr);
  out["interrupts"] = nlohmann::json::array();
  for (const auto& line : report.interrupts) {
    out["interrupts"].push_back({{"irqn", line.number},
                                 {"handler", line.handler},
                                 {"preemption", line.preemption},
                                 {"sub", line.sub},
                                 {"enabled", line.enabled}});
  }
  // Present even when empty, unlike the "called:" line in the text.
  out["calls"] = report.calls_done;
}

}  // namespace vboard::cli
