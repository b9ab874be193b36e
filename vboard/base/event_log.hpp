#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vboard {

// What an entry of the board's event log is about. The first three are the board's classic logs (see
// BoardLog); the others are the run's own events: exception entries and returns, faults injected into the
// board, levels the board side drives onto pins.
enum class LogCategory : uint8_t { guest, warn, unimp, irq, fault, pins };
inline constexpr size_t log_category_count = 6;
// As --log takes them and the log shows them, in LogCategory order.
inline constexpr std::array<std::string_view, log_category_count> log_category_names{"guest", "warn",  "unimp",
                                                                                     "irq",   "fault", "pins"};

// A set of categories, one bit per LogCategory.
using LogCategories = uint8_t;
constexpr LogCategories log_bit(LogCategory category) {
  return static_cast<LogCategories>(1U << static_cast<unsigned>(category));
}
inline constexpr LogCategories all_log_categories = (1U << log_category_count) - 1U;
// Recorded on every run: they are rare (a handful per boot) and the report's summary is made of the first three.
// Exception entries come thousands of times a second and are recorded only when asked for.
inline constexpr LogCategories default_log_categories = all_log_categories & ~log_bit(LogCategory::irq);

// Who made the entry: the firmware (an instruction executing, an exception the core takes), a debugger (a --set,
// a --print, GDB's memory writes) or the board itself (a timed event of a model, a pin drive, a fault injected).
enum class LogOrigin : uint8_t { firmware, debugger, board };
std::string_view log_origin_name(LogOrigin origin);

// One entry, in the order the board made it. The time, count and PC are those of the moment it was made: for a
// register access, of the accessing instruction itself.
struct LogEvent {
  uint64_t sequence = 0;  // its place in the whole log, from 0
  LogCategory category = LogCategory::guest;
  LogOrigin origin = LogOrigin::firmware;
  uint64_t time_ps = 0;  // virtual time
  uint64_t instructions = 0;
  uint32_t pc = 0;
  std::string function;  // holding `pc`, from the image's symbols; "?" when none does or none are known
  // The register access that caused the entry, when one did: the register by its name (RCC.CR; PERIPH+0xOFF for
  // an offset the model does not name; the bare address where no model is), the value written or read.
  bool access = false;
  bool write = false;
  uint32_t address = 0;
  uint32_t value = 0;
  std::string register_name;
  int exception = -1;  // irq: the exception number entered or returned from
  std::string message;
};

// "[    3.464585 ms] #2609 guest firmware 0x08001234 MX_GPIO_Init: GPIOA.MODER <- 0x00000001: message\n"
std::string format_log_event(const LogEvent& event);

// --log's argument: categories separated by commas ("guest,warn,unimp,irq,pins", "all"). BadInput naming the
// unknown one with the closest category and the list to choose from.
LogCategories parse_log_categories(const std::string& text);

}  // namespace vboard
