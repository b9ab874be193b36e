/*
 * Turns the command line of `vboard run` and `vboard faults` into a checked CliRequest, and
 * supplies the leftover-option errors that `vboard inject` uses too. parse_command_line checks the
 * subcommand word first; parse_arguments then lets CLI11 collect the options, many of them as raw
 * text, and converts and cross-checks them afterwards. With --scenario the merged command line
 * goes through parse_arguments a second time, and that pass gives the result. Refusals are
 * BadInput exceptions. Several checks read fields that earlier steps fill in, so the order of the
 * steps matters.
 */
#include "cli/options.hpp"

#include <CLI/CLI.hpp>
#include <unicorn/unicorn.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/error.hpp"
#include "base/event_log.hpp"
#include "base/names.hpp"
#include "board/board_state.hpp"
#include "board/board_table.hpp"
#include "board/uart_capture.hpp"
#include "cli/scenario.hpp"

namespace vboard::cli {
namespace {

// The usage text lists what the board table declares, so a new fault needs no edit here.
std::string fault_usage() {
  std::string text = "Inject a fault (repeatable):";
  for (const auto& fault : board_faults()) {
    text += "\n  " + std::string(fault.name) + ": " + std::string(fault.effect);
  }
  return text;
}

// The hints are appended to messages as they stand, so each starts with its own semicolon. A
// message built only from literals needs one std::string among its operands, because two character
// pointers cannot be added.
const char* const usage_hint = "; run 'vboard run --help' for the options";
const char* const faults_hint = "; run 'vboard faults --help' for the options";

// check_subcommand accepts these names before CLI11 sees the command line. A subcommand added to
// the app in parse_arguments must be added here too, or it is refused as unknown.
const std::vector<std::string> subcommands{"run", "faults", "inject", "regs", "svd"};

// Joins names with commas and puts last_joint before the last one: run, faults and inject with "
// and " give "run, faults and inject". A single name comes out alone, and an empty list gives an
// empty text.
std::string listed(const std::vector<std::string>& names, const std::string& last_joint) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? last_joint : ", ") + names[i];
  }
  return text;
}

// What comes before the subcommand: --help, --version, nothing, or a name that is no subcommand.
void check_subcommand(int argc, const char* const* argv) {
  const std::string fix = "; the subcommands are " + listed(subcommands, " and ") + " ('vboard --help')";
  if (argc < 2) {
    throw BadInput("give a subcommand, e.g. vboard run IMAGE" + fix);
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "--version" ||
      std::find(subcommands.begin(), subcommands.end(), first) != subcommands.end()) {
    return;
  }
  // A word without a leading dash was meant as a subcommand, so the suggestions come from the
  // subcommands. An empty argument lands here too; it has to be tested first, before its first
  // character is looked at.
  if (first.empty() || first[0] != '-') {
    const auto near = closest_names(first, subcommands);
    throw BadInput("'" + first + "' is no subcommand of vboard" + (near.empty() ? fix : did_you_mean(near) + fix));
  }
  // Only these two options are valid before a subcommand, so a near miss such as --versoin is
  // compared with them alone. Any other option gets the advice to put it after the subcommand.
  const auto near = closest_names(first, {"--help", "--version"});
  if (!near.empty()) {
    throw BadInput(first + ": no such option" + did_you_mean(near));
  }
  throw BadInput(first + ": the subcommand comes first and its options after it, e.g. vboard run IMAGE " + first +
                 fix);
}

// The long names of an app's options, as typed ("--json").
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  // Positionals have no long names, so the image argument adds nothing to the list.
  for (const CLI::Option* option : app.get_options()) {
    for (const auto& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
  }
  return names;
}

// A whole number from `min` to `max`, echoing what was typed when it is not one.
uint64_t parse_whole(const std::string& option, const std::string& text, uint64_t min, uint64_t max,
                     const std::string& what, const std::string& hint) {
  const std::string typed = option + " " + (text.empty() ? std::string("''") : text);
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would make
  // a good number look out of range.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // The digits-only test is needed because strtoull also takes blanks and signs: it would turn -1
  // into 18446744073709551615. Empty text passes that test and has to be caught by itself. The
  // largest 64-bit number has 20 digits, so longer text is refused at once, even when the extra
  // digits are leading zeros.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos ||
      errno == ERANGE || value < min || value > max) {
    throw BadInput(typed + ": " + what + " is a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max) + hint);
  }
  return value;
}

// --trace mmio, --trace mmio=RCC,GPIOA, --trace calls=MX_*. Several add up: a plain mmio (every peripheral)
// is set in `every_peripheral` and wins over the named ones.
void add_trace(TraceOptions& trace, const std::string& text, bool& every_peripheral) {
  // Only the first equals sign splits the text, so a pattern after calls= may hold another one.
  // Without an equals sign the whole text is the kind and the argument stays empty.
  const auto equals = text.find('=');
  const std::string kind = text.substr(0, equals);
  const std::string argument = equals == std::string::npos ? std::string() : text.substr(equals + 1);
  if (kind == "mmio") {
    trace.mmio = true;
    // True for plain mmio, and also for mmio= and mmio=, with nothing but commas behind the sign:
    // no name was given, so no peripheral is singled out.
    if (argument.find_first_not_of(',') == std::string::npos) {
      every_peripheral = true;
    }
    // Empty pieces between commas are skipped. For RCC,,GPIOA the commas are at 3 and 4: RCC is
    // taken, the piece starting at 4 has no length, and from 5 the search finds no comma, so min
    // gives the size, 10, and GPIOA is the last piece.
    for (size_t start = 0; start < argument.size();) {
      const auto comma = std::min(argument.find(',', start), argument.size());
      if (comma > start) {
        trace.mmio_peripherals.push_back(argument.substr(start, comma - start));
      }
      start = comma + 1;
    }
    return;
  }
  // calls without a pattern falls through to the refusal; unlike mmio, it has no meaning that
  // covers everything.
  if (kind == "calls" && !argument.empty()) {
    trace.calls.push_back(argument);
    return;
  }
  throw BadInput("--trace " + text + ": write mmio, mmio=PERIPH[,PERIPH...] or calls=PATTERN" + usage_hint);
}

// Decides whether parse_value reads the text as a float. Text starting with 0x is ruled out first,
// because a hex number such as 0x1E holds an E that would pass for an exponent. The names inf and
// nan contain none of the searched characters and are listed by themselves.
bool looks_like_float(const std::string& text) {
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return false;
  }
  return text.find_first_of(".eE") != std::string::npos || text == "inf" || text == "-inf" || text == "nan";
}

// A whole number of `unit` from 1 to `max`, echoing what was typed when it is not one.
uint64_t parse_duration(const std::string& option, const std::string& text, uint64_t max, const std::string& unit,
                        const std::string& why_not_zero, const std::string& hint = usage_hint) {
  const std::string typed = option + " " + (text.empty() ? std::string("''") : text);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw BadInput(typed + ": write a whole number of " + unit + " from 1 to " + std::to_string(max) + hint);
  }
  // Digits alone can still overflow 64 bits, which strtoull reports through errno; such a value
  // gets the same "at most" message as one that is merely above max.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > max) {
    throw BadInput(typed + ": at most " + std::to_string(max) + " " + unit + " of simulated time" + hint);
  }
  // Zero has its own message, with the caller's reason why it makes no sense for this option. Text
  // such as 000 passes the digit test and ends here as well.
  if (value == 0) {
    throw BadInput(typed + ": must be at least 1 " + unit + ": " + why_not_zero + hint);
  }
  return value;
}

// What --gdb does with each option: the ones that set up the board apply, and so do the ones that report or
// write what a run leaves (written when the session ends); the ones that act on or judge a run have nothing to
// do under a debugger, which decides itself what runs and when the board stops. An option missing here (a new
// one) is refused until someone decides it applies.
const std::vector<std::string> gdb_applies{"image",      "gdb",   "gdb-attach", "fault",      "backup-rtc",
                                           "pin",        "help",  "json",       "print",      "pins",
                                           "trace",      "trace-file", "log",   "log-file",   "spectrum",
                                           "uart",       "vcd",   "screenshot", "clock-graph", "save-state",
                                           "load-state", "scenario"};
// Replaces the general reason in the refusal with what to do in GDB instead. The table only words
// the message: an option in neither list is refused all the same.
const std::vector<std::pair<std::string, std::string>> gdb_instead{
    {"set", "use GDB's set var NAME = VALUE (after break main, continue)"},
    {"until", "use GDB's break FUNCTION and continue"},
    {"raise", "pend it from GDB by writing the NVIC's ISPR or the SCB's ICSR"},
    {"call", "use GDB's call FUNCTION() once the board is stopped"},
    {"time-limit", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
    {"run-for", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
    {"observe", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"}};

void refuse_what_gdb_cannot_apply(const CLI::App& run, const std::string& gdb_option) {
  for (const CLI::Option* option : run.get_options()) {
    // Options that were not typed have a count of 0 and are passed over, so defaults cannot cause
    // a refusal.
    if (option->count() == 0) {
      continue;
    }
    // The lists hold long names without dashes. The positional image has no long name, so its
    // plain name, image, is used to find it in gdb_applies.
    const std::string name = option->get_lnames().empty() ? option->get_name() : option->get_lnames().front();
    if (std::find(gdb_applies.begin(), gdb_applies.end(), name) != gdb_applies.end()) {
      continue;
    }
    std::string instead = "it has no meaning under the debugger";
    for (const auto& [refused, hint] : gdb_instead) {
      if (refused == name) {
        instead = hint;
      }
    }
    throw BadInput(gdb_option + " does not take --" + name + ": " + instead + usage_hint);
  }
}

// The state files' names; that a saved state never overwrites the image or the state the run starts from is
// checked with the other outputs (refuse_clashing_outputs).
void check_state_files(const CliRequest& request) {
  // Both file names are optionals: one that is absent was not asked for, while one that is present
  // but empty was typed as a blank and is refused.
  if (request.load_state && request.load_state->empty()) {
    throw BadInput("--load-state: empty file name; give a file --save-state wrote" + std::string(usage_hint));
  }
  if (request.load_state && request.run.backup_rtc) {
    throw BadInput("--backup-rtc with --load-state: the backup domain is part of the saved board; drop --backup-rtc" +
                   std::string(usage_hint));
  }
  if (!request.save_state) {
    return;
  }
  if (request.save_state->empty()) {
    throw BadInput("--save-state: empty file name; give the file the board state goes to" + std::string(usage_hint));
  }
}

Assignment parse_assignment(const std::string& text) {
  const auto equals = text.find('=');
  // The three refused forms are no equals sign, nothing before it and nothing after it. The first
  // sign splits, so a=b=c names a and leaves b=c as the value.
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw BadInput("--set " + text + ": write SYMBOL=VALUE, 0xADDR=VALUE or PERIPH.REG[.FIELD]=VALUE" + usage_hint);
  }
  // A typed variable takes the value in its own type (a float, a 64-bit number); the board checks it then.
  Assignment assignment{text.substr(0, equals), 0, text.substr(equals + 1), {}};
  // A value that is no 32-bit number is not refused here, since the variable may have a wider
  // type. For x=5000000000 value stays 0, value_error holds the message and text keeps what was
  // typed. Whoever uses value must look at value_error first.
  try {
    assignment.value = parse_value(assignment.text);
  } catch (const BadInput& error) {
    assignment.value_error = "--set " + text + ": " + error.what();
  }
  return assignment;
}

}  // namespace

// Names the first leftover argument of a parse that allowed extras, trying the most specific
// explanation first: a stray word, a known option with the wrong dashes, a close misspelling, an
// option of the other command, and last a plain "no such option". Returns quietly when nothing is
// left over. `other` may be null, which skips the comparison with a second command.
void refuse_extras(const CLI::App& command, const std::string& hint, const CLI::App* other) {
  const auto extras = command.remaining();
  if (extras.empty()) {
    return;
  }
  const std::string& extra = extras.front();
  const std::string name = command.get_name();
  // A lone dash or a word without one cannot be an option, so it is taken for a surplus
  // positional.
  if (extra.size() < 2 || extra[0] != '-') {
    throw BadInput("'" + extra + "': " + name + " takes one IMAGE and options after it" + hint);
  }
  // The value is cut off and the dashes are made two before comparing: -json=1 gives typed -json,
  // for the message, and spelled --json, for the lookup.
  const std::string typed = extra.substr(0, extra.find('='));
  const std::string spelled = "--" + typed.substr(typed.find_first_not_of('-'));
  const auto own = option_names(command);
  if (std::find(own.begin(), own.end(), spelled) != own.end()) {
    throw BadInput(typed + ": write it with two dashes, " + spelled + hint);
  }
  const auto near = closest_names(spelled, own);
  if (!near.empty()) {
    throw BadInput(typed + ": " + name + " has no such option" + did_you_mean(near) + hint);
  }
  if (other != nullptr) {
    const auto theirs = option_names(*other);
    if (std::find(theirs.begin(), theirs.end(), spelled) != theirs.end()) {
      throw BadInput(typed + ": an option of 'vboard " + other->get_name() + "', not of 'vboard " + name + "'" + hint);
    }
  }
  throw BadInput(typed + ": " + name + " has no such option" + hint);
}

// Returns the 32 bits to store for a number, whatever its notation: 1.5 gives the float pattern
// 0x3FC00000, -1 gives 0xFFFFFFFF in two's complement, and 0x10 gives 16. A decimal point or an
// exponent selects the float form, so 1 and 1.0 give different bits.
uint32_t parse_value(const std::string& text) {
  const std::string fix = ": write a decimal number, a 0x hex number or a float literal such as 1.5";
  if (text.empty()) {
    throw BadInput("malformed value ''" + fix);
  }
  char* end = nullptr;
  errno = 0;
  if (looks_like_float(text)) {
    const float value = std::strtof(text.c_str(), &end);
    // No progress means that nothing was a number, a character left at end means trailing text
    // such as 1.5x, and ERANGE means that the value does not fit a float.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
      throw BadInput("malformed value '" + text + "'" + fix);
    }
    uint32_t bits = 0;
    // Copies the float's bits unchanged; a cast would convert the number and turn 1.5 into 1.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  const bool negative = text[0] == '-';
  if (negative) {
    const long long value = std::strtoll(text.c_str(), &end, 0);
    // The lowest value accepted is -2147483648, stored as 0x80000000. An upper limit is not
    // needed, since the text starts with a minus sign.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN) {
      throw BadInput("malformed value '" + text + "'" + fix);
    }
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  }
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Base 0 is what makes 0x work, but it also reads a leading zero as octal, so 010 would silently
  // become 8. Such text is refused; a single 0 is still accepted.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value > 0xFFFFFFFFULL ||
      (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X')) {
    throw BadInput("malformed value '" + text + "'" + fix);
  }
  return static_cast<uint32_t>(value);
}

std::string version_text() {
  unsigned major = 0;
  unsigned minor = 0;
  // Asks the Unicorn library itself, so the text shows the version in use at run time.
  uc_version(&major, &minor);
  return std::string("vboard ") + vboard_version + ": the virtual STM32F746 board (Cortex-M7 on Unicorn " +
         std::to_string(major) + "." + std::to_string(minor) + ", board state format " +
         std::to_string(board_state_version) + ")\n";
}

// True when the request names some output: JSON, printed values, pins, a trace, a capture or a
// file such as a screenshot or saved state. Options that only steer the run, such as --set or
// --until, do not count, and neither does --log. A new report option has to be added to this list
// by hand.
bool asks_for_reports(const CliRequest& request) {
  const RunOptions& run = request.run;
  return request.json || !run.prints.empty() || run.pins || run.spectrum || run.trace.any() || !run.uarts.empty() ||
         run.vcd || request.screenshot || !request.clock_graph.empty() || request.save_state;
}

// `read_scenario` false: the arguments are a command line a scenario was merged into.
static CliRequest parse_arguments(int argc, const char* const* argv, bool read_scenario) {
  // CLI11 writes into these variables during app.parse, so the ones bound below must live at least
  // until then. Numbers are bound as strings so that parse_whole and parse_duration can check them
  // and quote exactly what was typed.
  CliRequest request;
  std::vector<std::string> sets;
  std::vector<std::string> prints;
  std::string until;

  CLI::App app{"The virtual STM32F746 board: boots a firmware image on an emulated Cortex-M7", "vboard"};
  app.require_subcommand(1);
  app.set_version_flag("--version", version_text(), "Print the board's version and exit");
  CLI::App* run = app.add_subcommand("run", "Boot IMAGE from reset and report where the core spins");
  // Unknown options are left over and named afterwards, with the closest ones (refuse_extras).
  run->allow_extras();
  run->set_version_flag("--version", version_text(), "Print the board's version and exit");
  // Required, unless the --scenario names it.
  run->add_option("image", request.image, "The firmware ELF image")->check(file_value())->type_name("IMAGE");
  run->add_option("--set", sets,
                  "SYMBOL=VALUE, 0xADDR=VALUE or PERIPH.REG[.FIELD]=VALUE (e.g. TIM2.ARR=999), written when main is "
                  "entered; a variable path (huart1.Init.BaudRate, a[3], p->x) takes VALUE in its own type "
                  "(repeatable)")
      ->type_name("SYMBOL=VALUE");
  run->add_option("--until", until,
                  "FUNCTION, FUNCTION+0xOFFSET, 0xADDRESS or a time (300ms, 250us): stop there (outcome 'until')")
      ->type_name("TARGET");
  run->add_option("--raise", request.run.raises, "NMI or IRQ<n> (0..97), pended when main is entered (repeatable)")
      ->type_name("EXCEPTION");
  run->add_option("--print", prints,
                  "NAME[,NAME...]: symbols, 0x addresses, PERIPH.REG[.FIELD] (e.g. RCC.CR) or variable paths "
                  "(huart1.Init, testInput_f32_10khz[0:8], huart1.Instance->BRR) read at the end (repeatable)")
      ->delimiter(',')
      ->type_name("NAME");
  std::string time_limit;
  std::string observe;
  run->add_option("--time-limit", time_limit, "Simulated time limit in ms, from 1 (default 10000)")->type_name("MS");
  std::string run_for;
  run->add_option("--run-for", run_for, "Run this many ms of simulated time, idle or not, and report (outcome 'ran')")
      ->type_name("MS");
  run->add_option("--observe", observe,
                  "How long in simulated us a spin must last, interrupts served, to be final (default 5000; less "
                  "than two tick periods, 2000 us, lets a wait on the tick pass for a spin)")
      ->type_name("US");
  run->add_flag("--json", request.json, "Print the report as JSON");
  run->add_option("--fault", request.run.faults, fault_usage())->type_name("NAME");
  std::string backup_rtc;
  run->add_option("--backup-rtc", backup_rtc,
                  "lse, lsi, hse or none: the RTC source a warm reset finds in the backup domain")
      ->type_name("SOURCE");
  run->add_option("--call", request.run.calls, "FUNCTION: call it once the image is idle, then run on (repeatable)")
      ->type_name("FUNCTION");
  std::string gdb_port;
  run->add_option("--gdb", gdb_port,
                  "Halt at the reset vector and serve GDB on 127.0.0.1:PORT, 0 to 65535 (0 picks a free port); the "
                  "report options apply and are written when the session ends (kill, detach)")
      ->type_name("PORT");
  std::string gdb_attach_port;
  run->add_option("--gdb-attach", gdb_attach_port,
                  "Serve GDB on 127.0.0.1:PORT with the board running from reset: GDB attaches to it running and "
                  "halts it where it is, a detach lets it run on")
      ->type_name("PORT");
  std::vector<std::string> pin_drives;
  run->add_option("--pin", pin_drives,
                  "PIN=LEVEL[@TIME]: drive a pin from the board side, e.g. PD6=1@2ms (repeatable)")
      ->type_name("PIN=LEVEL[@TIME]");
  run->add_flag("--pins", request.run.pins, "Report the final pin map with each pin's owner");
  std::vector<std::string> traces;
  run->add_option("--trace", traces,
                  "mmio[=PERIPH,...]: log the firmware's register accesses; calls=PATTERN: log entry and exit of "
                  "the functions matching the glob (e.g. 'MX_*'); repeatable")
      ->type_name("KIND");
  run->add_option("--trace-file", request.trace_file, "Write the trace there instead of standard error")
      ->check(file_value())
      ->type_name("FILE");
  std::string log;
  run->add_option("--log", log,
                  "CATEGORIES: print the event log's entries of these as they happen (guest, warn, unimp, irq, "
                  "fault, pins or all, comma-separated), with virtual time, instructions, PC, function and origin")
      ->type_name("CATEGORIES");
  run->add_option("--log-file", request.log_file, "FILE: write the --log entries there instead of standard error")
      ->check(file_value())
      ->type_name("FILE");
  std::vector<std::string> uarts;
  run->add_option("--uart", uarts,
                  "INSTANCE=FILE: what that USART sends goes to FILE as raw bytes ('-': standard output, before the "
                  "report), e.g. USART1=-; the report lists each frame with its timing (repeatable)")
      ->check(file_after_equals())
      ->type_name("USART=FILE");
  run->add_option("--clock-graph", request.clock_graph,
                  "FILE.dot: write the clock tree the RCC model computed, for Graphviz (dot -Tsvg)")
      ->check(file_value())
      ->type_name("FILE.dot");
  run->add_flag("--spectrum", request.run.spectrum,
                "Report the self-test's 1024 magnitudes (Fft_output_array) with the bins found and expected");
  std::string vcd;
  run->add_option("--vcd", vcd,
                  "FILE.vcd: a Value Change Dump of the run (pins, timer outputs, interrupt lines, bring-up routine) "
                  "for GTKWave, in virtual time (1 ps)")
      ->check(file_value())
      ->type_name("FILE.vcd");
  run->add_option("--screenshot", request.screenshot,
                  "FILE.png: write what the panel shows at the end of the run (the LTDC's layers, from memory)")
      ->check(file_value())
      ->type_name("FILE.png");
  run->add_option("--save-state", request.save_state,
                  "FILE: save the whole board as the run ends (with --until: at that function's entry)")
      ->check(file_value())
      ->type_name("FILE");
  run->add_option("--load-state", request.load_state,
                  "FILE: resume the board a --save-state of this image wrote; the other options apply from there")
      ->check(file_value())
      ->type_name("FILE");
  std::string scenario;
  run->add_option("--scenario", scenario,
                  "FILE.yaml: take the run's options from a scenario file, keys named as the long options (until: "
                  "Fft_process, set: {refIndex: 214}); an option also given here replaces a single value and adds "
                  "to a repeatable option's values")
      ->type_name("FILE.yaml");

  // Binds the same request.image as run does. That is no conflict, because a command line has
  // exactly one subcommand. Here the image is required, as there is no scenario that could supply
  // it.
  CLI::App* faults = app.add_subcommand(
      "faults", "Boot IMAGE once per fault the board can inject, boards in parallel, and tabulate where each stopped");
  faults->allow_extras();
  faults->add_option("image", request.image, "The firmware ELF image")->required()->type_name("IMAGE");
  faults->add_flag("--json", request.json, "Print the table as JSON");
  std::string campaign_time_limit;
  faults->add_option("--time-limit", campaign_time_limit,
                     "Simulated time limit of each boot in ms (default 10000); a boot still running then is a hang")
      ->type_name("MS");
  std::string jobs;
  faults->add_option("--jobs", jobs, "Boards run at once (default, or 0: one per core)")->type_name("N");

  // Listed for the usage text; main hands `vboard inject ...` to its own parser (cli/inject_command).
  app.add_subcommand("inject", "Inject faults into the self-test and measure what it catches (vboard inject --help)");
  // Declared with a description only, so that they appear in the general help; no option of theirs
  // is known to this parser.
  app.add_subcommand("regs",
                     "List the board's peripherals, or one's registers and fields after a run (vboard regs --help)");
  app.add_subcommand("svd", "Write the board's register description for debuggers (CMSIS-SVD): vboard svd > board.svd");

  // Read from the raw arguments, because the error handlers below need the right hint even when
  // parsing stopped before the subcommand was marked as parsed.
  const bool campaign = argc >= 2 && std::string(argv[1]) == "faults";
  const std::string hint = campaign ? faults_hint : usage_hint;
  try {
    // Help, version and missing-argument signals all derive from ParseError in CLI11, so their
    // handlers have to stand before the general one, which would otherwise report a plain --help
    // as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // "Usage: vboard run ...", as it is typed.
    std::cout << (run->parsed() ? run->help("vboard") : faults->parsed() ? faults->help("vboard") : app.help());
    // The request is returned unchecked and mostly unfilled; this flag tells the caller that there
    // is nothing left to run.
    request.help_shown = true;
    return request;
  } catch (const CLI::CallForVersion&) {
    std::cout << version_text();
    request.help_shown = true;
    return request;
  } catch (const CLI::RequiredError& error) {
    if (request.image.empty()) {
      throw BadInput(std::string(campaign ? "faults" : "run") +
                     ": give the firmware IMAGE (its ELF file), e.g. vboard " + (campaign ? "faults" : "run") +
                     " build/target/firmware.elf" + hint);
    }
    throw BadInput(std::string(error.what()) + hint);
  } catch (const CLI::ParseError& error) {
    throw BadInput(std::string(error.what()) + hint);
  }
  // Runs before any value is converted, so a misspelled option is named before complaints about
  // the others. The second command is passed along so that, for example, a run option given to
  // faults can be recognized as such.
  refuse_extras(campaign ? *faults : *run, hint, campaign ? run : faults);
  // The merged arguments are parsed from the start and that result is returned whole, so nothing
  // below sees a half-merged request. The inner call passes false for read_scenario, which ends
  // the recursion after one level.
  if (read_scenario && run->parsed() && run->count("--scenario") > 0) {
    return parse_with_scenario(argv[0], *run, scenario, [](const std::vector<std::string>& args) {
      // The pointers borrow from args, which outlives the inner call; the strings must not be
      // changed or moved while merged is in use.
      std::vector<const char*> merged;
      for (const auto& arg : args) {
        merged.push_back(arg.c_str());
      }
      return parse_arguments(static_cast<int>(merged.size()), merged.data(), false);
    });
  }
  // Can only be checked now: a scenario may name the image, and on a merged command line it has
  // been filled in by this point.
  if (run->parsed() && run->count("image") == 0) {
    throw BadInput("run: give the firmware IMAGE (its ELF file), e.g. vboard run build/target/firmware.elf" + hint);
  }
  request.fault_campaign = faults->parsed();
  // The tests ask whether the option was typed, not whether its text is empty, so --time-limit ''
  // reaches parse_duration and is refused instead of being ignored. Options of the subcommand that
  // was not used have a count of 0, so their blocks are skipped.
  if (faults->count("--time-limit") > 0) {
    request.run.time_limit_ms = parse_duration("--time-limit", campaign_time_limit, max_time_limit_ms, "ms",
                                               "the boots would end before they start", hint);
  }
  if (faults->count("--jobs") > 0) {
    request.jobs = static_cast<unsigned>(parse_whole("--jobs", jobs, 0, 1024, "the number of boards at once", hint));
  }
  if (run->count("--gdb") > 0) {
    // The range check caps the number at 65535, so the cast to 16 bits loses nothing. The same
    // holds for --gdb-attach below.
    request.gdb_port = static_cast<uint16_t>(parse_whole("--gdb", gdb_port, 0, 65535, "a TCP port", hint));
  }
  if (run->count("--gdb-attach") > 0) {
    // gdb_port can only be set by the --gdb block above, so a value here means that both options
    // were given. Swapping the two blocks would break this test.
    if (request.gdb_port) {
      throw BadInput("--gdb and --gdb-attach: give one; --gdb waits halted at the reset vector, --gdb-attach runs" +
                     std::string(usage_hint));
    }
    request.gdb_port =
        static_cast<uint16_t>(parse_whole("--gdb-attach", gdb_attach_port, 0, 65535, "a TCP port", hint));
    request.gdb_attach = true;
  }
  // Placed before the remaining values are checked, so an option that the debugger rules out is
  // refused for that reason, even if its value is malformed too.
  if (request.gdb_port) {
    refuse_what_gdb_cannot_apply(*run, request.gdb_attach ? "--gdb-attach" : "--gdb");
  }
  if (run->count("--until") > 0 && until.empty()) {
    throw BadInput("--until '': empty name; name a function, an address or a time" +
                   std::string(usage_hint));
  }
  for (const auto& call : request.run.calls) {
    if (call.empty()) {
      throw BadInput("--call '': empty name; name a function of the image" + std::string(usage_hint));
    }
  }
  if (run->count("--time-limit") > 0) {
    request.run.time_limit_ms =
        parse_duration("--time-limit", time_limit, max_time_limit_ms, "ms", "the run would end before it starts");
  }
  if (run->count("--run-for") > 0) {
    if (run->count("--time-limit") > 0) {
      throw BadInput("--run-for and --time-limit: give one; --run-for sets how long the run lasts" +
                     std::string(usage_hint));
    }
    request.run.run_for_ms =
        parse_duration("--run-for", run_for, max_time_limit_ms, "ms", "the run would end before it starts");
  }
  if (run->count("--observe") > 0) {
    request.run.observe_us = parse_duration("--observe", observe, max_observe_us, "us",
                                            "a spin must last a while, interrupts served, before it is final");
  }
  for (const auto& set : sets) {
    request.run.sets.push_back(parse_assignment(set));
  }
  for (const auto& uart : uarts) {
    request.run.uarts.push_back(parse_uart_capture(uart));
  }
  for (const auto& print : prints) {
    if (print.empty()) {
      throw BadInput("--print: empty name" + std::string(usage_hint));
    }
    request.run.prints.push_back(print);
  }
  for (const auto& drive : pin_drives) {
    request.run.pin_drives.push_back(parse_pin_drive(drive));
  }
  // Collected over all --trace options and applied after the loop, so the order in which they are
  // typed makes no difference: mmio=RCC followed by mmio, or the reverse, both end with an empty
  // list, which means every peripheral.
  bool every_peripheral = false;
  for (const auto& trace : traces) {
    add_trace(request.run.trace, trace, every_peripheral);
  }
  if (every_peripheral) {
    request.run.trace.mmio_peripherals.clear();
  }
  // Runs after the list may have been cleared, so names that a plain mmio overrides are not looked
  // up. Each remaining name is replaced by its canonical form.
  for (auto& name : request.run.trace.mmio_peripherals) {
    name = canonical_peripheral_name(name, "--trace mmio=" + name);
  }
  for (auto& fault : request.run.faults) {
    fault = canonical_fault_name(fault, "--fault " + fault);
  }
  if (run->count("--trace-file") > 0 && request.trace_file.empty()) {
    throw BadInput("--trace-file '': empty file name; give FILE" + std::string(usage_hint));
  }
  if (run->count("--clock-graph") > 0 && request.clock_graph.empty()) {
    throw BadInput("--clock-graph '': empty file name; give FILE.dot" + std::string(usage_hint));
  }
  // Must come before the --log-file check, which reads request.run.log to tell whether any
  // category was chosen.
  if (run->count("--log") > 0) {
    request.run.log = parse_log_categories(log);
  }
  if (run->count("--log-file") > 0 && request.log_file.empty()) {
    throw BadInput("--log-file '': empty file name; give FILE" + std::string(usage_hint));
  }
  if (!request.log_file.empty() && request.run.log == 0) {
    throw BadInput("--log-file " + request.log_file + " without --log; add --log guest,warn,unimp (or all)" +
                   std::string(usage_hint));
  }
  // any() is meaningful here because the --trace options were added above; tested earlier, it
  // would refuse every --trace-file.
  if (!request.trace_file.empty() && !request.run.trace.any()) {
    throw BadInput("--trace-file " + request.trace_file + " without --trace; add --trace mmio or --trace calls=..." +
                   std::string(usage_hint));
  }
  if (!until.empty()) {
    request.run.until = until;
  }
  if (run->count("--backup-rtc") > 0) {
    // Matching ignores case, but the spelling from this list is what gets stored: LSE becomes lse,
    // so later code has one form to compare with.
    const std::vector<std::string> sources{"lse", "lsi", "hse", "none"};
    const auto source = std::find_if(sources.begin(), sources.end(),
                                     [&](const std::string& name) { return same_name_any_case(name, backup_rtc); });
    if (source == sources.end()) {
      throw BadInput("--backup-rtc " + (backup_rtc.empty() ? std::string("''") : backup_rtc) +
                     ": write lse, lsi, hse or none" + did_you_mean(closest_names(backup_rtc, sources)) + usage_hint);
    }
    request.run.backup_rtc = *source;
  }
  // Has to follow the --backup-rtc block, because it refuses that option together with
  // --load-state by looking at the stored source.
  check_state_files(request);
  // The name goes through a local string, so request.run.vcd is set only when the option was given
  // with a name.
  if (run->count("--vcd") > 0) {
    if (vcd.empty()) {
      throw BadInput("--vcd '': empty file name; give FILE.vcd" + std::string(usage_hint));
    }
    request.run.vcd = vcd;
  }
  if (request.screenshot && request.screenshot->empty()) {
    throw BadInput("--screenshot: empty file name; give FILE.png" + std::string(usage_hint));
  }
  return request;
}

CliRequest parse_command_line(int argc, const char* const* argv) {
  // Goes first so that a missing or misspelled subcommand gets its own message with suggestions
  // rather than CLI11's general one. It also guarantees that argv[1] exists.
  check_subcommand(argc, argv);
  return parse_arguments(argc, argv, true);
}

}  // namespace vboard::cli
