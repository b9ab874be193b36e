/*
 * Turns a finished RunReport into the text printed for a reader or the JSON handed to tools,
 * without changing the report. format_text and to_json walk the same data separately, so a field
 * added to one has to be added to the other by hand. The helpers above them render single entries,
 * events, figures, traces and spectra, while clocks, typed variables, register fields and pins go
 * to functions from other headers. Escaping is a separate step: terminal_safe runs over text that
 * is already complete.
 */
#include "cli/report.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "cli/regs_command.hpp"
#include "cli/report_clocks.hpp"
#include "cli/report_variables.hpp"

namespace vboard::cli {
namespace {

// A message seen three times reads "message (x3)". to_json uses the same string for its log lists,
// so there too the count is part of the text and not a field of its own.
std::string entry_text(const LogEntry& entry) {
  if (entry.count == 1) {
    return entry.message;
  }
  return entry.message + " (x" + std::to_string(entry.count) + ")";
}

// A result variable: its value, or why there is none (the run warns when the image places it outside memory).
std::string optional_number(const RunReport& report, const std::string& name, const std::optional<uint32_t>& value) {
  // Tests presence, not the number, so a variable holding 0 prints as 0.
  if (value) {
    return std::to_string(*value);
  }
  for (const auto& entry : report.warnings) {
    // rfind from position 0 can match only at the start, which makes this a prefix test. It
    // depends on the wording of the warning: if that changes, a variable outside memory is
    // reported as "(no such symbol)". The " lies at " part also keeps a longer name with the same
    // beginning from matching.
    if (entry.message.rfind(name + " lies at ", 0) == 0) {
      return "(outside memory, not read)";
    }
  }
  return "(no such symbol)";
}

// The number in the heading counts entries, not occurrences: one message repeated five times gives
// "1" and a single line ending in "(x5)".
void log_section(std::ostringstream& out, const char* title, const std::vector<LogEntry>& log) {
  out << title << ": " << (log.empty() ? "none" : std::to_string(log.size())) << "\n";
  for (const auto& entry : log) {
    out << "  " << entry_text(entry) << "\n";
  }
}

// "event log: 1104 entries (warn 62, irq 1042); the JSON keeps the first 10000, 4 more not kept"
std::string event_log_line(const RunReport& report) {
  // Summed from the counters and not from events.size(), so the total includes events that were
  // not kept.
  uint64_t total = 0;
  std::string counts;
  for (size_t i = 0; i < log_category_count; ++i) {
    if (report.event_counts[i] != 0) {
      // The conversion to std::string makes + join strings, since the separator beside it is a
      // bare character pointer.
      counts += (counts.empty() ? "" : ", ") + std::string(log_category_names[i]) + " " +
                std::to_string(report.event_counts[i]);
      total += report.event_counts[i];
    }
  }
  std::string line = "event log: " + std::to_string(total) + (total == 1 ? " entry" : " entries");
  if (!counts.empty()) {
    line += " (" + counts + ")";
  }
  if (report.events_not_kept != 0) {
    line += "; the JSON keeps the first " + std::to_string(report.events.size()) + ", " +
            std::to_string(report.events_not_kept) + " more not kept";
  }
  return line + "\n";
}

// The first eight keys are in each event. The register keys and "exception" depend on the event,
// so a reader of the JSON must test for them.
nlohmann::json event_json(const LogEvent& event) {
  nlohmann::json entry{{"sequence", event.sequence},
                       {"category", log_category_names[static_cast<size_t>(event.category)]},
                       {"origin", log_origin_name(event.origin)},
                       {"time_ps", event.time_ps},
                       {"instructions", event.instructions},
                       {"pc", event.pc},
                       {"function", event.function},
                       {"message", event.message}};
  if (event.access) {
    entry["register"] = event.register_name;
    entry["address"] = event.address;
    entry["access"] = event.write ? "write" : "read";
    entry["value"] = event.value;
  }
  // A negative number means no exception belongs to the event; 0 would still be written.
  if (event.exception >= 0) {
    entry["exception"] = event.exception;
  }
  return entry;
}

std::string figure_text(const Figure& figure) {
  std::ostringstream text;
  std::visit(
      [&](const auto& value) {
        // The lambda is instantiated for each type the variant can hold, and `value` is a const
        // reference, so decay_t has to strip that before the comparison with bool can succeed.
        // Without this branch a bool would print as 1 or 0.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
          text << (value ? "yes" : "no");
        } else {
          text << value;
        }
      },
      figure.value);
  if (!figure.unit.empty()) {
    text << " " << figure.unit;
  }
  return text.str();
}

// Calls and register accesses stay in two arrays, each in recorded order; time_ps and the
// instruction count let a reader merge them. The dropped counts tell whether either array is
// incomplete.
nlohmann::json trace_json(const TraceLog& trace) {
  nlohmann::json out;
  out["calls"] = nlohmann::json::array();
  for (const auto& call : trace.calls) {
    nlohmann::json entry{{"time_ps", call.time},
                         {"instructions", call.instructions},
                         {"event", call.entry ? "enter" : "exit"},
                         {"function", call.function},
                         {"depth", call.depth}};
    // Only an exit knows how long the call took, so "enter" events carry neither of these keys.
    if (!call.entry) {
      entry["duration_ps"] = call.duration;
      entry["call_instructions"] = call.call_instructions;
    }
    out["calls"].push_back(entry);
  }
  out["mmio"] = nlohmann::json::array();
  for (const auto& access : trace.mmio) {
    out["mmio"].push_back({{"time_ps", access.time},
                           {"instructions", access.instructions},
                           {"pc", access.pc},
                           {"function", access.function},
                           {"peripheral", access.peripheral},
                           {"register", access.register_name},
                           {"offset", access.offset},
                           {"size", access.size},
                           {"access", access.write ? "write" : "read"},
                           {"value", access.value},
                           {"clocked", access.clocked},
                           {"changed", access.changed}});
  }
  out["calls_dropped"] = trace.calls_dropped;
  out["mmio_dropped"] = trace.mmio_dropped;
  return out;
}

// The magnitudes as the floats the image computed (JSON numbers convert back to the same single-precision
// values), with the verdict's two bins beside them so a plot needs nothing else.
nlohmann::json spectrum_json(const RunReport& report) {
  // Dereferenced unchecked: the caller must have tested report.spectrum, as to_json does.
  const Spectrum& spectrum = *report.spectrum;
  nlohmann::json out;
  out["buffer"] = spectrum.buffer;
  out["bins"] = spectrum.magnitudes.size();
  out["magnitudes"] = spectrum.magnitudes;
  // An index alone is not enough: unless the peak search took place the bin is null, so a
  // testIndex that no search produced is not shown as a result.
  out["bin_found"] =
      report.test_index && spectrum.peak_searched ? nlohmann::json(*report.test_index) : nlohmann::json(nullptr);
  out["bin_expected"] = report.ref_index ? nlohmann::json(*report.ref_index) : nlohmann::json(nullptr);
  out["outcome"] = report.outcome;
  if (!spectrum.missing.empty()) {
    out["missing"] = spectrum.missing;
  }
  return out;
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
size_t utf8_sequence(std::string_view text) {
  // The cast matters where char is signed: byte C3 would otherwise compare as a negative number
  // and miss each range below. byte(0) needs a non-empty `text`, which terminal_safe's loop
  // ensures.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  // These limits apply to the second byte alone, the only one whose range depends on the lead;
  // later bytes take the full 80-BF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would be an overlong form of something below U+0800, and ED
    // followed by more than 9F a surrogate: ED A0 80 would decode to U+D800.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off at the end of the text returns 0 before
  // byte(1) is read.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

// Each pass takes one character or one bad byte off the front. An ESC followed by "[31m" comes out
// as the four characters \x1b and then plain "[31m". Carriage return is escaped as well, and
// backslashes already in the text pass through unchanged.
std::string terminal_safe(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t length = 1;
    bool keep = lead == '\n' || lead == '\t' || (lead >= 0x20 && lead < 0x7F);
    if (lead >= 0x80) {
      length = utf8_sequence(text);
      // C1 controls (U+0080-U+009F, C2 80-C2 9F) act on terminals like ESC sequences do.
      keep = length > 0 && !(lead == 0xC2 && static_cast<uint8_t>(text[1]) < 0xA0);
      // An invalid sequence has length 0, which would never advance the loop. Taking one byte
      // escapes just that one and tries again at the next: FF C3 A9 gives \xff followed by the
      // intact two-byte character.
      length = std::max<size_t>(length, 1);
    }
    if (keep) {
      out.append(text.substr(0, length));
    } else {
      // A C1 control is valid UTF-8 of two bytes and both are escaped, so C2 9B becomes \xc2\x9b.
      for (size_t i = 0; i < length; ++i) {
        const auto value = static_cast<uint8_t>(text[i]);
        out += "\\x";
        out += digits[value >> 4];
        out += digits[value & 0xF];
      }
    }
    text.remove_prefix(length);
  }
  return out;
}

// Names and messages are copied in as they stand, so the result still needs terminal_safe before
// it goes to a terminal. Labels are padded by hand to put the values in column 17.
std::string format_text(const RunReport& report) {
  std::ostringstream out;
  out << "outcome:        " << report.outcome << "\n";
  // The label for each outcome not named below; a new outcome that stops the run elsewhere than in
  // a loop needs its own case here.
  const char* where = "spins in:       ";
  if (report.outcome == "until" || report.outcome == "storm" || report.outcome == "debugger" ||
      report.outcome == "interrupted") {
    where = "stopped at:     ";
  } else if (report.outcome == "lockup") {
    where = "locked up at:   ";
  }
  out << where << report.spin_symbol << " at " << hex32(report.spin_pc) << "\n";
  if (report.cause) {
    out << "cause:          " << *report.cause << "\n";
  }
  if (report.until_not_reached) {
    out << "until:          " << *report.until_not_reached << " was never reached\n";
  }
  out << "testIndex:      " << optional_number(report, "testIndex", report.test_index) << "\n";
  out << "refIndex:       " << optional_number(report, "refIndex", report.ref_index) << "\n";
  out << "simulated time: " << report.sim_time_us << " us\n";
  out << "instructions:   " << report.instructions << "\n";
  out << "profile (instructions, callees included, exception handlers excluded):\n";
  for (const auto& [name, count] : report.profile) {
    out << "  " << name << ": " << count << "\n";
  }
  if (!report.values.empty()) {
    out << "values:\n";
    for (const auto& [name, value] : report.values) {
      // The order decides how a name found in both maps is shown: as a register with its fields
      // first, then as a typed variable, and otherwise as a bare number in decimal and hex.
      // to_json looks them up in the same order.
      if (const auto fields = report.register_fields.find(name); fields != report.register_fields.end()) {
        out << "  " << name << " = " << hex32(value) << register_fields_text(fields->second) << "\n";
        continue;
      }
      if (const auto typed = report.variable_values.find(name); typed != report.variable_values.end()) {
        out << "  " << name << " = " << format_variable(typed->second) << "\n";
        continue;
      }
      out << "  " << name << " = " << value << " (" << hex32(value) << ")\n";
    }
  }
  if (!report.pins.empty()) {
    out << format_pin_map(report.pins);
  }
  if (report.spectrum) {
    out << "spectrum:       ";
    // A spectrum can be present without magnitudes; `missing` then gives the reason in their
    // place.
    if (report.spectrum->magnitudes.empty()) {
      out << report.spectrum->missing << "\n";
    } else {
      out << report.spectrum->magnitudes.size() << " magnitudes at " << hex32(report.spectrum->buffer)
          << " (all of them in the JSON report)\n";
    }
  }
  for (const auto& uart : report.uarts) {
    out << "uart " << uart.instance << ": " << uart.bytes << " bytes sent"
        << (uart.path == "-" ? " (to standard output)" : " (to " + uart.path + ")");
    // The end comes from uart.last and not from frames.back(), because the frame list may stop
    // before the last frame sent. Times are in picoseconds and the division drops the remainder:
    // 8680500 prints as 8680 ns.
    if (!uart.frames.empty() && uart.last) {
      out << ", first at " << uart.frames.front().start / 1000 << " ns, last ended at " << uart.last->end / 1000
          << " ns";
    }
    if (uart.dropped() != 0) {
      out << "; the JSON report lists the first " << uart.frames.size() << " frames";
    }
    if (!uart.lost.empty()) {
      out << "; NOT all written: " << uart.lost;
    }
    out << "\n";
  }
  if (report.trace) {
    const TraceLog& trace = *report.trace;
    // Kept plus dropped, so these are the totals of the run even when the lists were cut short.
    out << "trace:          " << trace.calls.size() + trace.calls_dropped << " call events, "
        << trace.mmio.size() + trace.mmio_dropped << " register accesses";
    if (trace.calls_dropped + trace.mmio_dropped != 0) {
      out << "; the JSON report keeps the first " << trace.calls.size() << " call events and " << trace.mmio.size()
          << " register accesses";
    }
    out << "\n";
  }
  if (!report.timeline.empty()) {
    out << "bring-up timeline (routine, start, duration, instructions):\n";
    for (const auto& step : report.timeline) {
      char line[160];
      // Times are in picoseconds, so dividing by 1e6 gives microseconds: 2500000 prints as 2.500
      // us. The cast makes the argument match %llu whatever integer type the field has.
      std::snprintf(line, sizeof line, "  %-24s %10.3f us %10.3f us %10llu%s\n", step.routine.c_str(),
                    static_cast<double>(step.start) / 1e6, static_cast<double>(step.duration) / 1e6,
                    static_cast<unsigned long long>(step.instructions), step.returned ? "" : "  (did not return)");
      out << line;
    }
    if (report.timeline_dropped != 0) {
      out << "  (" << report.timeline_dropped << " later routine calls not recorded)\n";
    }
  }
  // This leaves its left alignment set on `out`. Nothing below sets a width, so the remaining
  // lines are unaffected; one that used setw would have to choose its own alignment.
  format_clock_sections(out, report);
  if (!report.peripherals.empty()) {
    out << "peripherals:\n";
    for (const auto& [name, figures] : report.peripherals) {
      out << "  " << name << "\n";
      for (const auto& figure : figures) {
        out << "    " << figure.label << ": " << figure_text(figure) << "\n";
      }
    }
  }
  log_section(out, "guest errors", report.guest_errors);
  log_section(out, "warnings", report.warnings);
  log_section(out, "unimplemented", report.unimplemented);
  // With any category selected the line appears even when nothing was logged, and then reads "0
  // entries".
  if (report.log_categories != 0 || report.events_not_kept != 0) {
    out << event_log_line(report);
  }
  return out.str();
}

// Absent data takes two forms: the indexes and tick_period_ns become null, while cause, trace,
// pins, spectrum, uart and until_not_reached leave their key out. Strings go in unchecked, and
// dump() throws on invalid UTF-8 by default, so the caller should pick an error handler that copes
// with names from the image.
nlohmann::json to_json(const RunReport& report) {
  nlohmann::json out;
  out["outcome"] = report.outcome;
  out["spin_symbol"] = report.spin_symbol;
  if (report.cause) {
    out["cause"] = *report.cause;
  }
  out["spin_pc"] = report.spin_pc;
  out["testIndex"] = report.test_index ? nlohmann::json(*report.test_index) : nlohmann::json(nullptr);
  out["refIndex"] = report.ref_index ? nlohmann::json(*report.ref_index) : nlohmann::json(nullptr);
  out["instructions"] = report.instructions;
  out["sim_time_us"] = report.sim_time_us;
  // Assigned before the loop so that an empty profile is written as {} and not null. The other
  // objects and arrays below start the same way for the same reason.
  out["profile"] = nlohmann::json::object();
  for (const auto& [name, count] : report.profile) {
    out["profile"][name] = count;
  }
  out["values"] = nlohmann::json::object();
  for (const auto& [name, value] : report.values) {
    if (const auto fields = report.register_fields.find(name); fields != report.register_fields.end()) {
      // The shape of a value depends on its kind: an object for a register with fields, whatever
      // variable_json returns for a typed variable, and a plain number otherwise.
      out["values"][name] = register_json(value, fields->second);
      continue;
    }
    if (const auto typed = report.variable_values.find(name); typed != report.variable_values.end()) {
      out["values"][name] = variable_json(typed->second);
      continue;
    }
    out["values"][name] = value;
  }
  add_clock_json(out, report);
  out["guest_errors"] = nlohmann::json::array();
  for (const auto& entry : report.guest_errors) {
    out["guest_errors"].push_back(entry_text(entry));
  }
  out["peripherals"] = nlohmann::json::object();
  for (const auto& [name, figures] : report.peripherals) {
    nlohmann::json& entry = out["peripherals"][name];
    entry = nlohmann::json::object();
    for (const auto& figure : figures) {
      // Stores the value in its own type, so a bool is true or false here where the text says yes
      // or no. The key is `key`, not the text's `label`, and the unit is not written.
      std::visit([&](const auto& value) { entry[figure.key] = value; }, figure.value);
    }
  }
  if (report.trace) {
    out["trace"] = trace_json(*report.trace);
  }
  out["timeline_dropped"] = report.timeline_dropped;
  out["timeline"] = nlohmann::json::array();
  for (const auto& step : report.timeline) {
    out["timeline"].push_back({{"routine", step.routine},
                               {"start_ps", step.start},
                               {"duration_ps", step.duration},
                               {"instructions", step.instructions},
                               {"returned", step.returned}});
  }
  out["warnings"] = nlohmann::json::array();
  for (const auto& entry : report.warnings) {
    out["warnings"].push_back(entry_text(entry));
  }
  out["unimplemented"] = nlohmann::json::array();
  for (const auto& entry : report.unimplemented) {
    out["unimplemented"].push_back(entry_text(entry));
  }
  out["events"] = nlohmann::json::array();
  for (const auto& event : report.events) {
    out["events"].push_back(event_json(event));
  }
  out["events_not_kept"] = report.events_not_kept;
  out["event_counts"] = nlohmann::json::object();
  // Lists each category, zeros included, where the text line skips those with no events.
  for (size_t i = 0; i < log_category_count; ++i) {
    out["event_counts"][std::string(log_category_names[i])] = report.event_counts[i];
  }
  if (!report.pins.empty()) {
    out["pins"] = pin_map_json(report.pins);
  }
  if (report.spectrum) {
    out["spectrum"] = spectrum_json(report);
  }
  if (!report.uarts.empty()) {
    out["uart"] = nlohmann::json::object();
    for (const auto& uart : report.uarts) {
      // Each frame's data bits and its start and end in simulated time (start bit to last stop bit).
      nlohmann::json frames = nlohmann::json::array();
      for (const auto& frame : uart.frames) {
        frames.push_back({{"value", frame.value}, {"start_ns", frame.start / 1000}, {"end_ns", frame.end / 1000}});
      }
      nlohmann::json& entry = out["uart"][uart.instance];
      // This replaces the whole entry, so the optional last_end_ns and lost have to be added after
      // it.
      entry = {
          {"destination", uart.path}, {"bytes", uart.bytes}, {"frames", frames}, {"frames_dropped", uart.dropped()}};
      if (uart.last) {
        entry["last_end_ns"] = uart.last->end / 1000;
      }
      if (!uart.lost.empty()) {
        entry["lost"] = uart.lost;
      }
    }
  }
  if (report.until_not_reached) {
    out["until_not_reached"] = *report.until_not_reached;
  }
  return out;
}

}  // namespace vboard::cli
