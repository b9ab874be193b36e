/*
 * Turns log events into single lines of text, and a comma-separated list of category names into a
 * bit set. Both directions index log_category_names by the enum's value, so its order must match
 * LogCategory's. The parser either returns a complete set or throws BadInput at the first bad
 * name; it never returns part of a list.
 */
#include "base/event_log.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/names.hpp"

namespace vboard {

std::string_view log_origin_name(LogOrigin origin) {
  switch (origin) {
    case LogOrigin::firmware:
      return "firmware";
    case LogOrigin::debugger:
      return "debugger";
    case LogOrigin::board:
      return "board";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "?";
}

std::string format_log_event(const LogEvent& event) {
  char time[48];
  // Picoseconds over 1e9 are milliseconds: 3464585000 ps prints as 3.464585, padded to 12
  // characters so the columns line up.
  std::snprintf(time, sizeof time, "[%12.6f ms] #", static_cast<double>(event.time_ps) / 1e9);
  std::string line = time;
  line += std::to_string(event.instructions);
  line += ' ';
  line += log_category_names[static_cast<size_t>(event.category)];
  line += ' ';
  line += log_origin_name(event.origin);
  line += ' ';
  line += hex32(event.pc);
  line += ' ';
  line += event.function;
  line += ": ";
  if (event.access) {
    line += event.register_name;
    line += event.write ? " <- " : " -> ";
    line += hex32(event.value);
    line += ": ";
  }
  line += event.message;
  line += '\n';
  return line;
}

LogCategories parse_log_categories(const std::string& text) {
  const std::string fix = "; write categories separated by commas from guest, warn, unimp, irq, fault, pins, or all";
  LogCategories categories = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // A trailing comma leaves an empty last name, so "guest," is rejected like "guest,,pins".
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty()) {
      throw BadInput("--log " + (text.empty() ? std::string("''") : text) + ": an empty category" + fix);
    }
    LogCategories bit = 0;
    if (edit_distance(name, "all") == 0) {
      bit = all_log_categories;
    }
    std::string closest;
    size_t closest_distance = SIZE_MAX;
    for (size_t i = 0; i < log_category_count && bit == 0; ++i) {
      const std::string known(log_category_names[i]);
      const size_t distance = edit_distance(name, known);  // letters compared without case
      if (distance == 0) {
        bit = log_bit(static_cast<LogCategory>(i));
      }
      // The strict comparison keeps the first of equally close names. "gest" is 1 from "guest",
      // within max(1, 5 / 3) = 1, so it is suggested.
      if (distance < closest_distance) {
        closest_distance = distance;
        closest = known;
      }
    }
    if (bit == 0) {
      // Only a slip of the keyboard away: at most a third of the name, at least one letter.
      const bool close = closest_distance <= std::max<size_t>(1, closest.size() / 3);
      throw BadInput("--log " + text + ": unknown category '" + name + "'" +
                     (close ? "; did you mean " + closest + "?" : std::string()) + fix);
    }
    // Repeated names change nothing; "guest,pins" gives 1 | 32 = 33.
    categories |= bit;
    if (comma == std::string::npos) {
      return categories;
    }
    start = comma + 1;
  }
}

}  // namespace vboard
