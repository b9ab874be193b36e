#include "cli/options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <filesystem>
#include <iostream>

#include "base/error.hpp"
#include "base/event_log.hpp"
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

const char* const usage_hint = "; run 'vboard run --help' for the options";

// --trace mmio, --trace mmio=RCC,GPIOA, --trace calls=MX_*. Several add up: a plain mmio (every peripheral)
// is set in `every_peripheral` and wins over the named ones.
void add_trace(TraceOptions& trace, const std::string& text, bool& every_peripheral) {
  const auto equals = text.find('=');
  const std::string kind = text.substr(0, equals);
  const std::string argument = equals == std::string::npos ? std::string() : text.substr(equals + 1);
  if (kind == "mmio") {
    trace.mmio = true;
    if (argument.find_first_not_of(',') == std::string::npos) {
      every_peripheral = true;
    }
    for (size_t start = 0; start < argument.size();) {
      const auto comma = std::min(argument.find(',', start), argument.size());
      if (comma > start) {
        trace.mmio_peripherals.push_back(argument.substr(start, comma - start));
      }
      start = comma + 1;
    }
    return;
  }
  if (kind == "calls" && !argument.empty()) {
    trace.calls.push_back(argument);
    return;
  }
  throw BadInput("--trace " + text + ": write mmio, mmio=PERIPH[,PERIPH...] or calls=PATTERN" + usage_hint);
}

bool looks_like_float(const std::string& text) {
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return false;
  }
  return text.find_first_of(".eE") != std::string::npos || text == "inf" || text == "-inf" || text == "nan";
}

// A whole number of `unit` from 1 to `max`, echoing what was typed when it is not one.
uint64_t parse_duration(const std::string& option, const std::string& text, uint64_t max, const std::string& unit,
                        const std::string& why_not_zero) {
  const std::string typed = option + " " + (text.empty() ? std::string("''") : text);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw BadInput(typed + ": write a whole number of " + unit + " from 1 to " + std::to_string(max) + usage_hint);
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > max) {
    throw BadInput(typed + ": at most " + std::to_string(max) + " " + unit + " of simulated time" + usage_hint);
  }
  if (value == 0) {
    throw BadInput(typed + ": must be at least 1 " + unit + ": " + why_not_zero + usage_hint);
  }
  return value;
}

// What --gdb does with each option: the ones that set up the board apply; the ones that judge or report a run
// have nothing to do under a debugger, which decides itself when the board stops. An option missing here (a new
// one) is refused until someone decides it applies.
const std::vector<std::string> gdb_applies{"image", "gdb", "fault", "backup-rtc", "pin", "help", "scenario"};
const std::vector<std::pair<std::string, std::string>> gdb_instead{
    {"set", "use GDB's set var NAME = VALUE (after break main, continue)"},
    {"print", "use GDB's print NAME or x ADDRESS"},
    {"until", "use GDB's break FUNCTION and continue"},
    {"raise", "pend it from GDB by writing the NVIC's ISPR or the SCB's ICSR"},
    {"call", "use GDB's call FUNCTION() once the board is stopped"},
    {"json", "there is no report under the debugger"},
    {"pins", "there is no report under the debugger; read the GPIO registers with x instead"},
    {"time-limit", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
    {"run-for", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
    {"observe", "the debugger decides when the board stops (a breakpoint, Ctrl-C)"},
    {"trace", "the trace is written when a run ends; under the debugger use break and watch"},
    {"trace-file", "the trace is written when a run ends; under the debugger use break and watch"},
    {"log", "the event log belongs to a run; under the debugger use break and watch"},
    {"log-file", "the event log belongs to a run; under the debugger use break and watch"},
    {"spectrum", "there is no report under the debugger; print Fft_output_array from GDB instead"},
    {"uart", "the captured output is part of a run's report; read the USART's registers with x instead"},
    {"screenshot", "the picture is taken when a run ends; read the frame buffer with x instead"},
    {"vcd", "the dump covers a run to its end; under the debugger use break and watch"},
    {"save-state", "a state is saved when a run ends; run without --gdb to save one"},
    {"load-state", "the debugger starts the board from reset; resume a state with a run instead"}};

void refuse_what_gdb_cannot_apply(const CLI::App& run) {
  for (const CLI::Option* option : run.get_options()) {
    if (option->count() == 0) {
      continue;
    }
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
    throw BadInput("--gdb does not take --" + name + ": " + instead + usage_hint);
  }
}

// Whether two names are one file (a link or another spelling of the same path included).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) {
    return true;
  }
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) && !error;
}

// A saved state is an output: it never overwrites the image or the state the run starts from.
void check_state_files(const CliRequest& request) {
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
  const std::string& path = *request.save_state;
  if (path.empty()) {
    throw BadInput("--save-state: empty file name; give the file the board state goes to" + std::string(usage_hint));
  }
  if (same_file(path, request.image)) {
    throw BadInput("--save-state " + path + ": that is the image; save the state to another file" +
                   std::string(usage_hint));
  }
  if (request.load_state && same_file(path, *request.load_state)) {
    throw BadInput("--save-state " + path +
                   ": that is the --load-state file the run starts from; save to another file" +
                   std::string(usage_hint));
  }
}

// The dump never overwrites the image or another output of the run.
void check_vcd_path(const CliRequest& request, const std::string& vcd) {
  if (vcd.empty()) {
    throw BadInput("--vcd: empty file name; give FILE.vcd" + std::string(usage_hint));
  }
  namespace fs = std::filesystem;
  std::error_code error;
  const auto same = [&](const std::string& other) {
    return !other.empty() && fs::weakly_canonical(vcd, error) == fs::weakly_canonical(other, error);
  };
  if (same(request.image)) {
    throw BadInput("--vcd " + vcd + " is the image; give another file for the dump" + std::string(usage_hint));
  }
  std::vector<std::pair<std::string, std::string>> outputs{{"--trace-file", request.trace_file},
                                                           {"--log-file", request.log_file},
                                                           {"--clock-graph", request.clock_graph},
                                                           {"--screenshot", request.screenshot.value_or("")},
                                                           {"--save-state", request.save_state.value_or("")},
                                                           {"--load-state", request.load_state.value_or("")}};
  for (const auto& uart : request.run.uarts) {
    outputs.emplace_back("--uart " + uart.instance, uart.path);
  }
  for (const auto& [option, path] : outputs) {
    if (same(path)) {
      throw BadInput("--vcd " + vcd + " is also the file of " + option + "; give each output its own file" +
                     std::string(usage_hint));
    }
  }
  if (fs::is_directory(vcd, error)) {
    throw BadInput("--vcd " + vcd + " is a directory; give a file name such as run.vcd" + std::string(usage_hint));
  }
}

Assignment parse_assignment(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw BadInput("--set " + text + ": write SYMBOL=VALUE, 0xADDR=VALUE or PERIPH.REG[.FIELD]=VALUE" + usage_hint);
  }
  // A typed variable takes the value in its own type (a float, a 64-bit number); the board checks it then.
  Assignment assignment{text.substr(0, equals), 0, text.substr(equals + 1), {}};
  try {
    assignment.value = parse_value(assignment.text);
  } catch (const BadInput& error) {
    assignment.value_error = "--set " + text + ": " + error.what();
  }
  return assignment;
}

}  // namespace

uint32_t parse_value(const std::string& text) {
  const std::string fix = ": write a decimal number, a 0x hex number or a float literal such as 1.5";
  if (text.empty()) {
    throw BadInput("malformed value ''" + fix);
  }
  char* end = nullptr;
  errno = 0;
  if (looks_like_float(text)) {
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
      throw BadInput("malformed value '" + text + "'" + fix);
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  const bool negative = text[0] == '-';
  if (negative) {
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN) {
      throw BadInput("malformed value '" + text + "'" + fix);
    }
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  }
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value > 0xFFFFFFFFULL ||
      (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X')) {
    throw BadInput("malformed value '" + text + "'" + fix);
  }
  return static_cast<uint32_t>(value);
}

// `read_scenario` false: the arguments are a command line a scenario was merged into.
static CliRequest parse_arguments(int argc, const char* const* argv, bool read_scenario) {
  CliRequest request;
  std::vector<std::string> sets;
  std::vector<std::string> prints;
  std::string until;

  CLI::App app{"The virtual STM32F746 board: boots a firmware image on an emulated Cortex-M7", "vboard"};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "Boot IMAGE from reset and report where the core spins");
  // Required, unless the --scenario names it.
  run->add_option("image", request.image, "The firmware ELF image")->check(file_value());
  run->add_option("--set", sets,
                  "SYMBOL=VALUE, 0xADDR=VALUE or PERIPH.REG[.FIELD]=VALUE (e.g. TIM2.ARR=999), written when main is "
                  "entered; a variable path (huart1.Init.BaudRate, a[3], p->x) takes VALUE in its own type "
                  "(repeatable)");
  run->add_option("--until", until,
                  "FUNCTION, FUNCTION+0xOFFSET, 0xADDRESS or a time (300ms, 250us): stop there (outcome 'until')");
  run->add_option("--raise", request.run.raises, "NMI or IRQ<n> (0..97), pended when main is entered (repeatable)");
  run->add_option("--print", prints,
                  "NAME[,NAME...]: symbols, 0x addresses, PERIPH.REG[.FIELD] (e.g. RCC.CR) or variable paths "
                  "(huart1.Init, testInput_f32_10khz[0:8], huart1.Instance->BRR) read at the end (repeatable)")
      ->delimiter(',');
  std::string time_limit;
  std::string observe;
  run->add_option("--time-limit", time_limit, "Simulated time limit in ms (default 10000)");
  std::string run_for;
  run->add_option("--run-for", run_for, "Run this many ms of simulated time, idle or not, and report (outcome 'ran')");
  run->add_option("--observe", observe,
                  "How long in simulated us a spin must last, interrupts served, to be final (default 5000)");
  run->add_flag("--json", request.json, "Print the report as JSON");
  run->add_option("--fault", request.run.faults, fault_usage());
  std::string backup_rtc;
  run->add_option("--backup-rtc", backup_rtc,
                  "lse, lsi, hse or none: the RTC source a warm reset finds in the backup domain")
      ->check(CLI::IsMember({"lse", "lsi", "hse", "none"}));
  run->add_option("--call", request.run.calls, "FUNCTION: call it once the image is idle, then run on (repeatable)");
  run->add_option("--gdb", request.gdb_port,
                  "Halt at the reset vector and serve GDB on 127.0.0.1:PORT (0 picks a free port)");
  std::vector<std::string> pin_drives;
  run->add_option("--pin", pin_drives,
                  "PIN=LEVEL[@TIME]: drive a pin from the board side, e.g. PD6=1@2ms (repeatable)");
  run->add_flag("--pins", request.run.pins, "Report the final pin map with each pin's owner");
  std::vector<std::string> traces;
  run->add_option("--trace", traces,
                  "mmio[=PERIPH,...]: log the firmware's register accesses; calls=PATTERN: log entry and exit of "
                  "the functions matching the glob (e.g. 'MX_*'); repeatable");
  run->add_option("--trace-file", request.trace_file, "Write the trace there instead of standard error")
      ->check(file_value());
  std::string log;
  run->add_option("--log", log,
                  "CATEGORIES: print the event log's entries of these as they happen (guest, warn, unimp, irq, "
                  "fault, pins or all, comma-separated), with virtual time, instructions, PC, function and origin");
  run->add_option("--log-file", request.log_file, "FILE: write the --log entries there instead of standard error")
      ->check(file_value());
  std::vector<std::string> uarts;
  run->add_option("--uart", uarts,
                  "INSTANCE=FILE: what that USART sends goes to FILE as raw bytes ('-': standard output, before the "
                  "report), e.g. USART1=-; the report lists each frame with its timing (repeatable)")
      ->check(file_after_equals());
  run->add_option("--clock-graph", request.clock_graph,
                  "FILE.dot: write the clock tree the RCC model computed, for Graphviz (dot -Tsvg)")
      ->check(file_value());
  run->add_flag("--spectrum", request.run.spectrum,
                "Report the self-test's 1024 magnitudes (Fft_output_array) with the bins found and expected");
  std::string vcd;
  run->add_option("--vcd", vcd,
                  "FILE.vcd: a Value Change Dump of the run (pins, timer outputs, interrupt lines, bring-up routine) "
                  "for GTKWave, in virtual time (1 ps)")
      ->check(file_value());
  run->add_option("--screenshot", request.screenshot,
                  "FILE.png: write what the panel shows at the end of the run (the LTDC's layers, from memory)")
      ->check(file_value());
  run->add_option("--save-state", request.save_state,
                  "FILE: save the whole board as the run ends (with --until: at that function's entry)")
      ->check(file_value());
  run->add_option("--load-state", request.load_state,
                  "FILE: resume the board a --save-state of this image wrote; the other options apply from there")
      ->check(file_value());
  std::string scenario;
  run->add_option("--scenario", scenario,
                  "FILE.yaml: take the run's options from a scenario file, keys named as the long options (until: "
                  "Fft_process, set: {refIndex: 214}); an option also given here replaces a single value and adds "
                  "to a repeatable option's values");

  CLI::App* faults = app.add_subcommand(
      "faults", "Boot IMAGE once per fault the board can inject, boards in parallel, and tabulate where each stopped");
  faults->add_option("image", request.image, "The firmware ELF image")->required();
  faults->add_flag("--json", request.json, "Print the table as JSON");
  std::string campaign_time_limit;
  faults->add_option("--time-limit", campaign_time_limit,
                     "Simulated time limit of each boot in ms (default 10000); a boot still running then is a hang");
  faults->add_option("--jobs", request.jobs, "Boards run at once (default: one per core)");

  // Listed for the usage text; main hands `vboard inject ...` to its own parser (cli/inject_command).
  app.add_subcommand("inject", "Inject faults into the self-test and measure what it catches (vboard inject --help)");
  app.add_subcommand("regs",
                     "List the board's peripherals, or one's registers and fields after a run (vboard regs --help)");
  app.add_subcommand("svd", "Write the board's register description for debuggers (CMSIS-SVD): vboard svd > board.svd");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << (run->parsed() ? run->help() : faults->parsed() ? faults->help() : app.help());
    request.help_shown = true;
    return request;
  } catch (const CLI::ParseError& error) {
    throw BadInput(std::string(error.what()) + usage_hint);
  }
  if (read_scenario && run->parsed() && run->count("--scenario") > 0) {
    return parse_with_scenario(argv[0], *run, scenario, [](const std::vector<std::string>& args) {
      std::vector<const char*> merged;
      for (const auto& arg : args) {
        merged.push_back(arg.c_str());
      }
      return parse_arguments(static_cast<int>(merged.size()), merged.data(), false);
    });
  }
  if (run->parsed() && run->count("image") == 0) {
    throw BadInput("image is required" + std::string(usage_hint));
  }
  request.fault_campaign = faults->parsed();
  if (faults->count("--time-limit") > 0) {
    request.run.time_limit_ms = parse_duration("--time-limit", campaign_time_limit, max_time_limit_ms, "ms",
                                               "the boots would end before they start");
  }
  if (request.gdb_port) {
    refuse_what_gdb_cannot_apply(*run);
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
  bool every_peripheral = false;
  for (const auto& trace : traces) {
    add_trace(request.run.trace, trace, every_peripheral);
  }
  if (every_peripheral) {
    request.run.trace.mmio_peripherals.clear();
  }
  if (run->count("--trace-file") > 0 && request.trace_file.empty()) {
    throw BadInput("--trace-file '': empty file name; give FILE" + std::string(usage_hint));
  }
  if (run->count("--clock-graph") > 0 && request.clock_graph.empty()) {
    throw BadInput("--clock-graph '': empty file name; give FILE.dot" + std::string(usage_hint));
  }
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
  if (!request.trace_file.empty() && !request.run.trace.any()) {
    throw BadInput("--trace-file " + request.trace_file + " without --trace; add --trace mmio or --trace calls=..." +
                   std::string(usage_hint));
  }
  if (!until.empty()) {
    request.run.until = until;
  }
  if (!backup_rtc.empty()) {
    request.run.backup_rtc = backup_rtc;
  }
  check_state_files(request);
  if (run->count("--vcd") > 0) {
    check_vcd_path(request, vcd);
    request.run.vcd = vcd;
  }
  if (request.screenshot && request.screenshot->empty()) {
    throw BadInput("--screenshot: empty file name; give FILE.png" + std::string(usage_hint));
  }
  return request;
}

CliRequest parse_command_line(int argc, const char* const* argv) {
  return parse_arguments(argc, argv, true);
}

}  // namespace vboard::cli
