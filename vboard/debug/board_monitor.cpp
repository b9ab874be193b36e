/*
 * Answers text commands about a running board, and lets them reset it, inject faults or change its
 * register trace. answer() splits the line into words, picks a method by the first one and returns
 * that method's text; a method refuses bad arguments by throwing BadInput, which answer() turns
 * into the reply. The methods read the machine directly, while the trace command and the symbol
 * lookups go through the firmware run, which may be absent. Peripheral and fault names are matched
 * in any case and replaced by the board's own spelling before use.
 */
#include "debug/board_monitor.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/names.hpp"
#include "board/board_table.hpp"
#include "board/register_listing.hpp"
#include "board/register_names.hpp"

namespace vboard::debug {
namespace {

// The table feeds the help text and command_names(), but answer() dispatches with its own
// comparisons, so a new command needs an entry here and a branch there.
struct CommandHelp {
  const char* name;
  const char* usage;
  const char* what;
};

constexpr CommandHelp command_table[] = {
    {"help", "help", "these commands"},
    {"reg", "reg PERIPH.REG[.FIELD] ...", "registers by name with their fields decoded, fields right-aligned (reg RCC.CR)"},
    {"regs", "regs [PERIPH[.REG]]", "the board's peripherals, or one's registers and fields with their values now"},
    {"faults", "faults", "the faults the board's models can inject"},
    {"fault", "fault NAME", "injects that fault now, at the current point of the run (fault no-hse)"},
    {"time", "time", "virtual time and instructions executed so far"},
    {"trace", "trace mmio[=PERIPH,...] | trace off | trace",
     "starts or changes the register-access trace from now on, stops it, or shows it"},
    {"log", "log", "the board's guest errors, warnings and unimplemented features so far"},
    {"reset", "reset [halt|init]", "system reset; the core stays halted at the reset vector"},
};

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
      ++at;
    }
    const size_t start = at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) == 0) {
      ++at;
    }
    // Trailing blanks leave an empty stretch at the end, which must not become a word.
    if (at > start) {
      words.emplace_back(text.substr(start, at - start));
    }
  }
  return words;
}

// "RCC.CR,RCC.CFGR" and "RCC.CR RCC.CFGR" both name two.
std::vector<std::string> names_in(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const auto& arg : args) {
    for (size_t start = 0; start <= arg.size();) {
      // Without another comma, find gives npos, which min turns into the end of the text; start
      // then moves past the end and the loop stops. Empty pieces are dropped, so "A,,B" yields A
      // and B.
      const size_t comma = std::min(arg.find(',', start), arg.size());
      if (comma > start) {
        names.push_back(arg.substr(start, comma - start));
      }
      start = comma + 1;
    }
  }
  return names;
}

bool same_name(const std::string& a, const std::string& b) {
  // Sizes are compared first because this form of std::equal would read past the end of a shorter
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string peripheral_names() {
  std::string names;
  for (const auto& row : stm32f746_board()) {
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  }
  return names;
}

// The board-table peripheral named `typed` (any case), or BadInput with the closest names.
std::string board_peripheral(const std::string& typed, const std::string& what) {
  std::vector<std::string> names;
  for (const auto& row : stm32f746_board()) {
    if (same_name(std::string(row.name), typed)) {
      return std::string(row.name);
    }
    names.emplace_back(row.name);
  }
  const auto near = closest_names(typed, names, 3);
  throw BadInput(what + ": the board has no peripheral " + typed +
                 (near.empty() ? "; its peripherals are " + peripheral_names() : did_you_mean(near)));
}

std::string time_text(Picoseconds time) {
  char text[64];
  // Picoseconds divided by 1e9 are milliseconds, so 1500000000 prints as "1.500000 ms"; six
  // decimals resolve one nanosecond.
  std::snprintf(text, sizeof text, "%.6f ms", static_cast<double>(time) / 1e9);
  return text;
}

}  // namespace

const std::vector<std::string>& BoardMonitor::command_names() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const auto& command : command_table) {
      list.emplace_back(command.name);
    }
    return list;
  }();
  return names;
}

// Commands are matched exactly, in lower case, and an empty line gets the help text. Only BadInput
// becomes a reply; any other exception passes to the caller.
std::string BoardMonitor::answer(std::string_view command) {
  const std::vector<std::string> words = words_of(command);
  if (words.empty()) {
    return help();
  }
  const std::string& verb = words.front();
  const std::vector<std::string> args(words.begin() + 1, words.end());
  try {
    if (verb == "help") {
      return help();
    }
    if (verb == "reset") {
      return reset(args);
    }
    if (verb == "log") {
      return log();
    }
    if (verb == "time") {
      return time();
    }
    if (verb == "reg") {
      return reg(args);
    }
    if (verb == "regs") {
      return regs(args);
    }
    if (verb == "faults") {
      return faults();
    }
    if (verb == "fault") {
      return fault(args);
    }
    if (verb == "trace") {
      return trace(args);
    }
  } catch (const BadInput& error) {
    return std::string(error.what()) + "\n";
  }
  // Reached only when no command matched, since every branch above returns or throws.
  const auto near = closest_names(verb, command_names(), 2);
  return "unknown monitor command '" + verb + "'" + did_you_mean(near) + " ('monitor help' lists the commands)\n";
}

std::string BoardMonitor::help() const {
  size_t width = 0;
  for (const auto& command : command_table) {
    // The two extra columns keep a gap between the longest usage and its description.
    width = std::max(width, std::string_view(command.usage).size() + 2);
  }
  std::string text;
  for (const auto& command : command_table) {
    std::string usage = command.usage;
    usage.resize(width, ' ');
    text += usage + command.what + "\n";
  }
  return text;
}

std::string BoardMonitor::reset(const std::vector<std::string>& args) {
  // The arguments are checked before the machine is touched, so a mistyped reset leaves the board
  // as it was. Both accepted words act like a plain reset.
  if (args.size() > 1 || (args.size() == 1 && args[0] != "halt" && args[0] != "init")) {
    throw BadInput("reset: write reset, reset halt or reset init (the core always stays halted at the reset vector)");
  }
  machine_.reset(ResetKind::system);
  return "board reset, halted at the reset vector (" + hex32(machine_.pc()) + ")\n";
}

std::string BoardMonitor::log() const {
  std::string text;
  const auto list = [&](const char* title, const std::vector<LogEntry>& entries) {
    // The title counts distinct entries, not occurrences: one message with a count of 3 adds 1
    // here and shows "(x3)" on its line.
    text += std::string(title) + ": " + std::to_string(entries.size()) + "\n";
    for (const auto& entry : entries) {
      text += "  " + entry.message + (entry.count > 1 ? " (x" + std::to_string(entry.count) + ")" : "") + "\n";
    }
  };
  list("guest errors", machine_.log().guest_errors());
  list("warnings", machine_.log().warnings());
  list("unimplemented", machine_.log().unimplemented_features());
  return text;
}

const SymbolTable& BoardMonitor::symbols() const {
  // The fallback table lets callers look up symbols without testing for a run first.
  return run_ != nullptr ? run_->image().symbols : no_symbols_;
}

std::string BoardMonitor::where() const {
  // Bit 0 is cleared so that both the printed address and the function lookup use the
  // halfword-aligned instruction address.
  const uint32_t pc = machine_.pc() & ~1U;
  const auto function = symbols().function_at(pc);
  return hex32(pc) + (function ? " in " + function->demangled : std::string());
}

std::string BoardMonitor::time() const {
  // The nanosecond figure is an integer division by 1000, so a fraction of a nanosecond is
  // dropped.
  return "virtual time " + time_text(machine_.now()) + " (" + std::to_string(machine_.now() / 1000) +
         " ns), instructions " + std::to_string(machine_.instructions()) + ", at " + where() + "\n";
}

std::string BoardMonitor::reg(const std::vector<std::string>& args) const {
  const auto names = names_in(args);
  if (names.empty()) {
    throw BadInput("reg: name a register, e.g. reg RCC.CR or reg RCC.PLLCFGR.PLLN");
  }
  std::string text;
  // One bad name throws and discards the text gathered so far: the reply is either all the
  // registers asked for or just the error.
  for (const auto& name : names) {
    const auto found = find_register_name(machine_, symbols(), name, "reg");
    if (!found) {
      throw BadInput("reg " + name + ": not a register of the board; write PERIPH.REG or PERIPH.REG.FIELD (RCC.CR)" +
                     did_you_mean(closest_register_names(machine_, name)) +
                     (symbols().find(name.substr(0, name.find('.'))) ? "; for a variable use GDB's print" : ""));
    }
    text += register_value_text(machine_, *found) + "\n";
  }
  return text;
}

std::string BoardMonitor::regs(const std::vector<std::string>& args) const {
  if (args.empty()) {
    return peripheral_list_text(machine_);
  }
  if (args.size() > 1) {
    throw BadInput("regs: name one peripheral or register, e.g. regs RCC or regs RCC.PLLCFGR");
  }
  const std::string& target = args[0];
  // Without a dot, find gives npos and substr keeps the whole text, so "RCC" and "RCC.PLLCFGR"
  // both give RCC. An unknown peripheral throws here, before any registers are collected.
  const std::string peripheral = board_peripheral(target.substr(0, target.find('.')), "regs " + target);
  const auto board = board_registers(machine_);
  const auto entry = std::find_if(board.begin(), board.end(),
                                  [&](const BoardRegisters& e) { return std::string(e.info->name) == peripheral; });
  const auto rows = registers_to_list(machine_, *entry, target, " (reg shows a field)");
  std::string text = peripheral_heading(machine_, *entry->info) + "; values now (" + time_text(machine_.now()) +
                     ", at " + where() + ")\n";
  for (const auto* row : rows) {
    text += register_row_text(machine_, *entry->info, *row);
  }
  return text;
}

std::string BoardMonitor::faults() const {
  std::string text;
  for (const auto& fault : board_faults()) {
    std::string name(fault.name);
    // Names are padded to 22 columns; one longer than 20 characters still gets two spaces, at the
    // cost of the alignment.
    name.resize(std::max<size_t>(name.size() + 2, 22), ' ');
    text += name + std::string(fault.effect) + "\n";
  }
  return text;
}

std::string BoardMonitor::fault(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    throw BadInput("fault: name one fault, e.g. fault no-hse; 'monitor faults' lists them");
  }
  const std::string& name = args[0];
  std::vector<std::string> names;
  const FaultInfo* known = nullptr;
  // Held in a local because `known` points to one of its elements and is used until the end of the
  // method.
  const FaultList all = board_faults();
  for (const auto& candidate : all) {
    names.emplace_back(candidate.name);
    if (same_name(std::string(candidate.name), name)) {
      known = &candidate;
    }
  }
  if (known == nullptr) {
    const auto near = closest_names(name, names, 3);
    throw BadInput("fault " + name + ": the board has no such fault" + did_you_mean(near) +
                   " ('monitor faults' lists them)");
  }
  // The board's own spelling is passed on, so "NO-HSE" injects no-hse. The reply is built after
  // the injection and shows the time and place as they stand then.
  machine_.inject_fault(std::string(known->name));
  return "fault " + std::string(known->name) + " injected at " + time_text(machine_.now()) + ", at " + where() + ": " +
         std::string(known->effect) + "\n";
}

std::string BoardMonitor::trace(const std::vector<std::string>& args) {
  if (run_ == nullptr) {
    throw BadInput("trace: this board has no flight recorder");
  }
  // Reads the run's options each time it is called, so after a change the reply shows what the run
  // now holds rather than what was typed.
  const auto show = [&] {
    const TraceOptions& options = run_->trace_options();
    std::string text = "register trace: ";
    if (!options.mmio) {
      text += "off";
    } else if (options.mmio_peripherals.empty()) {
      text += "every peripheral";
    } else {
      for (size_t i = 0; i < options.mmio_peripherals.size(); ++i) {
        text += (i == 0 ? "" : ",") + options.mmio_peripherals[i];
      }
    }
    text += "; call trace: ";
    if (options.calls.empty()) {
      text += "none";
    }
    for (size_t i = 0; i < options.calls.size(); ++i) {
      text += (i == 0 ? "" : ",") + options.calls[i];
    }
    return text + "\n";
  };
  if (args.empty()) {
    return show();
  }
  // The line was split at blanks, so "mmio=RCC, GPIOA" arrives as two arguments and is refused;
  // the list must be written without spaces.
  if (args.size() != 1) {
    throw BadInput("trace: write trace mmio, trace mmio=PERIPH[,PERIPH...] or trace off");
  }
  const std::string& what = args[0];
  if (what == "off") {
    run_->trace_mmio(false, {});
    return show();
  }
  const auto equals = what.find('=');
  // With no '=' the whole word is the kind; "mmio=RCC,GPIOA" gives "mmio".
  const std::string kind = what.substr(0, equals);
  // Tested before the general refusal so that a call trace request gets its own explanation
  // instead of a spelling hint.
  if (kind == "calls") {
    throw BadInput("trace " + what +
                   ": the call trace is set up as the board starts; give --trace calls=PATTERN with --gdb, or use "
                   "GDB's break");
  }
  if (kind != "mmio") {
    const auto near = closest_names(kind, {"mmio", "off"}, 1);
    throw BadInput("trace " + what + ": write trace mmio, trace mmio=PERIPH[,PERIPH...] or trace off" +
                   did_you_mean(near));
  }
  // An empty list stands for every peripheral, which is what plain "mmio" gives, and "mmio=" too.
  // All names are resolved before trace_mmio is called, so one unknown name leaves the current
  // trace unchanged.
  std::vector<std::string> peripherals;
  if (equals != std::string::npos) {
    for (const auto& name : names_in({what.substr(equals + 1)})) {
      peripherals.push_back(board_peripheral(name, "trace " + what));
    }
  }
  run_->trace_mmio(true, peripherals);
  return show();
}

}  // namespace vboard::debug
