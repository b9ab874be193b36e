/*
 * Runs one firmware image on one simulated board and turns the way it stops into a report. The
 * constructor loads the image, resets the machine, checks the options and sets up the watchers;
 * run_until() then handles the machine's stops one by one until the run pauses or ends, and
 * finish() gathers the report. A spin is final only when the core comes back to the same state for
 * a whole observation window, and the function it spins in names the outcome. Targets of --set and
 * --raise are checked up front but act when main is first reached. snapshot() and restore() carry
 * this run's own progress beside the machine's state.
 */
#include "board/firmware_run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/host_interrupt.hpp"
#include "board/register_names.hpp"

namespace vboard {
namespace {

constexpr Picoseconds picoseconds_per_us = 1'000'000;
// Both bounds are half the 64-bit range in picoseconds, so a start time and a window that each
// keep to it add up in run_until without wrapping.
static_assert(max_time_limit_ms == UINT64_MAX / 2 / (1000 * picoseconds_per_us));
static_assert(max_observe_us == UINT64_MAX / 2 / picoseconds_per_us);

// Looks at the prefix only: 0xZZ counts as an address here and is then refused by parse_address,
// with a message about addresses rather than symbols.
bool is_address(const std::string& text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// stoull stops at the first character that is not hex, so the count it used must match the whole
// text: 0x12G4 uses 4 of 6 characters and is refused. A failed conversion sets the count to 0,
// which cannot match because callers pass text that is_address accepted.
uint32_t parse_address(const std::string& text) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  // unsigned long long is at least 64 bits wide, so 0x100000000 converts without error and needs
  // this range test.
  if (used != text.size() || value > 0xFFFFFFFFULL) {
    throw BadInput("malformed address '" + text + "'; write a 32-bit hex address such as 0x40023830");
  }
  return static_cast<uint32_t>(value);
}

// A symbol of unknown size, or one larger than a word, is accessed as one 4-byte word.
unsigned width_of(const Symbol& symbol) {
  if (symbol.size == 1 || symbol.size == 2) {
    return symbol.size;
  }
  return 4;
}

// Takes xPSR in the last place instead of PC, since run_until compares the PC on its own. A loop
// whose flags differ from one look to the next therefore does not count as unchanged.
std::array<uint32_t, 16> core_registers(Engine& engine) {
  static constexpr std::array<int, 16> ids{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                           UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                           UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                           UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
  std::array<uint32_t, 16> values{};
  for (size_t i = 0; i < ids.size(); ++i) {
    values[i] = engine.reg(ids[i]);
  }
  return values;
}

// What an unknown name for --set or --print could have meant: the symbols it could be, or the closest symbols
// and register names.
std::string unknown_name_hint(const Machine& machine, const SymbolLookup& found, const std::string& name) {
  if (!found.ambiguous.empty()) {
    return found.hint();
  }
  // Symbols go first; register names only fill the list up to three.
  std::vector<std::string> near = found.closest;
  for (const auto& reg : closest_register_names(machine, name)) {
    if (near.size() < 3) {
      near.push_back(reg);
    }
  }
  return did_you_mean(near);
}

}  // namespace

// The match is on the exact name, so any other function, and the "?" that function_name gives for
// an address outside every function, ends as "spin".
std::string outcome_for_spin(const std::string& function) {
  if (function == "main") {
    return "idle";
  }
  if (function == "Fft_process") {
    return "selftest_failed";
  }
  if (function == "Fft_init") {
    return "alloc_failed";
  }
  if (function == "_Error_Handler") {
    return "error_handler";
  }
  if (function == "Default_Handler") {
    return "default_handler";
  }
  return "spin";
}

std::string FirmwareRun::trace_unwritten() const {
  return recorder_ ? recorder_->unwritten() : std::string();
}

// 0 is a run that ended as intended, 1 a failure the firmware found in its own computation or
// allocation. Everything else, such as error_handler, timeout, lockup, storm or spin, falls
// through to 2.
int RunReport::exit_code() const {
  if (outcome == "idle" || outcome == "until" || outcome == "ran" || outcome == "debugger") {
    return 0;
  }
  if (outcome == "selftest_failed" || outcome == "alloc_failed") {
    return 1;
  }
  if (outcome == "interrupted") {
    return 128 + SIGINT;  // as a shell reports a process SIGINT ended
  }
  return 2;
}

FirmwareRun::FirmwareRun(const ElfImage& image, RunOptions options) : image_(image), options_(std::move(options)) {
  // Loading and reset come ahead of validate(), which asks the machine which addresses are mapped
  // and writable.
  machine_.load(image_);
  machine_.reset(ResetKind::power_on);
  validate();
  machine_.log().set_function_namer([this](uint32_t pc) { return function_name(pc); });
  if (options_.log != 0 && options_.log_text) {
    // Log text is held back until serve_debugger() marks the run as started. A run that is refused
    // thus prints none of it through this sink, and restore() can drop it in favour of the saved
    // state's log.
    machine_.log().set_sink(options_.log, [this](const LogEvent& event) {
      if (log_started_) {
        options_.log_text(format_log_event(event));
      } else {
        held_log_ += format_log_event(event);
      }
    });
  }
  prepare_board(machine_, options_);
  apply_board_options();
  pin_watch_ = std::make_unique<PinWatch>(machine_, image_.symbols);
  // The recorder always follows the bring-up routines, for the timeline; what the user asked to trace joins.
  if (options_.timeline || options_.vcd) {
    timeline_routines_ = bring_up_routines(image_.symbols);
  }
  // The recorder also exists when only the timeline or the VCD needs it, so the text sink is
  // attached only for a trace the user asked for, and finish() tests the same options before it
  // reports a trace.
  if (options_.trace.any() || !timeline_routines_.empty()) {
    recorder_ = std::make_unique<FlightRecorder>(machine_, image_.symbols, options_.trace, timeline_routines_);
    if (options_.trace_text && options_.trace.any()) {
      recorder_->set_text_sink(options_.trace_text);
    }
  }
  if (options_.vcd) {
    vcd_ = std::make_unique<VcdWriter>(machine_, image_.symbols, *options_.vcd);
    // Needs the recorder made above; without bring-up routines or a trace there is none to follow.
    if (recorder_) {
      vcd_->follow_routines(*recorder_, timeline_routines_);
    }
  }
  // Last of all checks, so a capture file is not emptied for a run that is refused.
  uart_captures_ = std::make_unique<UartCaptures>(machine_, options_.uarts);
  schedule_pin_drives(machine_, options_.pin_drives);
}

// Refuses bad options before any instruction runs, and keeps what it resolves: main's address, the
// stop target, the exceptions to raise, and the registers and variables behind the names.
// apply_set() and finish() look names up in those tables, so a name has to pass through here
// first.
void FirmwareRun::validate() {
  // A zero limit ends the run before it starts; a zero window makes every passing loop look final.
  if (options_.time_limit_ms == 0) {
    throw BadInput("--time-limit 0: must be at least 1 ms");
  }
  if (options_.observe_us == 0) {
    throw BadInput("--observe 0: must be at least 1 us");
  }
  if (options_.time_limit_ms > max_time_limit_ms) {
    throw BadInput("--time-limit " + std::to_string(options_.time_limit_ms) + ": at most " +
                   std::to_string(max_time_limit_ms) + " ms of simulated time");
  }
  if (options_.run_for_ms && (*options_.run_for_ms == 0 || *options_.run_for_ms > max_time_limit_ms)) {
    throw BadInput("--run-for " + std::to_string(*options_.run_for_ms) + ": write a whole number of ms from 1 to " +
                   std::to_string(max_time_limit_ms));
  }
  if (options_.observe_us > max_observe_us) {
    throw BadInput("--observe " + std::to_string(options_.observe_us) + ": at most " + std::to_string(max_observe_us) +
                   " us of simulated time");
  }
  const auto& symbols = image_.symbols;
  if (const auto main = symbols.find("main"); main) {
    main_address_ = main->address;
  }
  if ((!options_.sets.empty() || !options_.raises.empty()) && !main_address_) {
    throw BadInput("image " + image_.path + " has no symbol 'main', so --set and --raise have no moment to act");
  }
  for (const auto& set : options_.sets) {
    // A target is tried as a register, then a DWARF variable, then an address, then a symbol.
    // apply_set() follows the same order, so what is checked here is what gets written.
    if (const auto reg = find_register_name(machine_, symbols, set.target, "--set"); reg) {
      // A value that is not a plain number is an error only once the target is known: a typed
      // variable reads set.text in its own way, so value_error does not count against it.
      if (!set.value_error.empty()) {
        throw BadInput(set.value_error);
      }
      check_register_write(*reg, set.value, "--set " + set.target);
      named_registers_.insert_or_assign(set.target, *reg);
      continue;
    }
    const VariablePath* variable = variable_path(set.target, true);
    if (variable == nullptr && !set.value_error.empty()) {
      throw BadInput(set.value_error);
    }
    if (variable != nullptr) {
      // With no text the value is given as raw bits, and is checked as bits.
      if (set.text.empty()) {
        variables_->check_bits(*variable, set.value);
      } else {
        variables_->check_value(*variable, set.text);
      }
      continue;
    }
    if (is_address(set.target)) {
      const uint32_t address = parse_address(set.target);
      if (!machine_.debug_address_valid(address, 4)) {
        throw BadInput("--set " + set.target +
                       ": address is not mapped on the board; use a RAM (ITCM RAM, SRAM) or register address");
      }
      check_settable(set.target, address, 4);
      continue;
    }
    // Reached by names that DWARF does not describe as a variable; the symbol table then supplies
    // the address and width.
    const auto found = symbols.lookup(set.target);
    if (!found.symbol) {
      throw BadInput("--set " + set.target + ": unknown symbol; use a variable name from the image or a 0x address" +
                     unknown_name_hint(machine_, found, set.target));
    }
    check_settable(set.target, found.symbol->address, width_of(*found.symbol));
  }
  for (const auto& name : options_.prints) {
    if (const auto reg = find_register_name(machine_, symbols, name, "--print"); reg) {
      named_registers_.insert_or_assign(name, *reg);
      continue;
    }
    // variable_path() has already checked and stored the variable, and finish() reads it from
    // there. A plain integer or pointer gives nullptr and goes on to the symbol table.
    if (variable_path(name, false) != nullptr) {
      continue;
    }
    if (is_address(name)) {
      if (!machine_.debug_address_valid(parse_address(name), 4)) {
        throw BadInput("--print " + name + ": address is not mapped on the board");
      }
      continue;
    }
    const auto found = symbols.lookup(name);
    const auto& symbol = found.symbol;
    if (!symbol) {
      throw BadInput("--print " + name + ": unknown symbol; use a variable name from the image or a 0x address" +
                     unknown_name_hint(machine_, found, name));
    }
    if (!machine_.debug_address_valid(symbol->address, width_of(*symbol))) {
      throw BadInput("--print " + name + ": the image places it at " + hex32(symbol->address) +
                     ", which is not mapped on the board");
    }
  }
  if (options_.until) {
    resolve_until(*options_.until);
  }
  for (const auto& typed : options_.raises) {
    // NMI, nmi, IRQ5, irq5: the exception's name in any case.
    std::string raise = typed;
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(raise.begin(), raise.end(), raise.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (raise == "NMI") {
      raise_exceptions_.push_back(exception_number::nmi);
      continue;
    }
    // Wants one or two digits after IRQ: "IRQ" alone has length 3, and IRQ100 has 6. With so few
    // digits the stoi below cannot overflow.
    if (raise.rfind("IRQ", 0) != 0 || raise.size() == 3 || raise.size() > 5 ||
        raise.find_first_not_of("0123456789", 3) != std::string::npos) {
      throw BadInput("--raise " + typed + ": write NMI or IRQ<n> with n from 0 to " +
                     std::to_string(device_irq_count - 1));
    }
    const int irq = std::stoi(raise.substr(3));
    if (irq >= device_irq_count) {
      throw BadInput("--raise " + typed + ": interrupt number out of range; the STM32F746 has IRQ0 to IRQ" +
                     std::to_string(device_irq_count - 1));
    }
    // Exceptions are numbered with the system ones first, so IRQ5 is stored as first_irq + 5.
    raise_exceptions_.push_back(exception_number::first_irq + irq);
  }
}

// 300ms, 250us, 40ns, 2s: a whole number and its unit, in picoseconds; nullopt when `text` is not written so.
static std::optional<Picoseconds> parse_time(const std::string& text) {
  const auto unit_at = text.find_first_not_of("0123456789");
  // Wants one to nine digits and then a unit. "300" has no unit, and "0x8000" splits into 0 and
  // the unknown unit "x8000", so neither is a time and the caller goes on to try an address or a
  // name. 300ms gives 300 * 1000 * 1,000,000 = 300,000,000,000 ps.
  if (unit_at == 0 || unit_at == std::string::npos || unit_at > 9) {
    return std::nullopt;
  }
  const std::string unit = text.substr(unit_at);
  const uint64_t value = std::stoull(text.substr(0, unit_at));
  if (unit == "ns") {
    return value * 1'000;
  }
  if (unit == "us") {
    return value * picoseconds_per_us;
  }
  if (unit == "ms") {
    return value * 1000 * picoseconds_per_us;
  }
  if (unit == "s") {
    return value * 1'000'000 * picoseconds_per_us;
  }
  return std::nullopt;
}

// A function's entry, FUNCTION+OFFSET (within the function), a 0x address inside a function of the image, or
// a virtual time. A whole symbol name comes first, so a name that holds a '+' (operator+) is still found.
void FirmwareRun::resolve_until(const std::string& target) {
  const std::string typed = "--until " + target;
  const std::string fix =
      "; write a function name, FUNCTION+0xOFFSET, a 0x code address, or a time such as 300ms or 250us";
  if (const auto time = parse_time(target); time) {
    if (*time == 0) {
      throw BadInput(typed + ": a time of 0 stops before the run starts" + fix);
    }
    until_time_ = *time;
    return;
  }
  const auto& symbols = image_.symbols;
  if (is_address(target)) {
    // Bit 0 of a code address marks Thumb state and is not part of the location, so 0x08000123
    // means the instruction at 0x08000122.
    const uint32_t address = parse_address(target) & ~1U;
    if (!symbols.function_at(address)) {
      throw BadInput(typed + ": no function of the image holds that address" + fix);
    }
    until_address_ = address;
    return;
  }
  SymbolLookup found = symbols.lookup(target);
  auto symbol = found.symbol;
  uint32_t offset = 0;
  const auto plus = target.rfind('+');
  // Splits at the last '+' only when the whole text is no symbol and is not ambiguous either:
  // main+0x10 becomes "main" and an offset of 16.
  if (!symbol && found.ambiguous.empty() && plus != std::string::npos && plus > 0) {
    found = symbols.lookup(target.substr(0, plus));
    symbol = found.symbol;
    const std::string digits = target.substr(plus + 1);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would be
    // taken for a failure.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 0);
    // The minus sign is refused by hand because strtoull accepts it and wraps the value round.
    // Base 0 lets the prefix choose the number system, so 0x10 is 16, 10 is ten and 010 is 8.
    if (!symbol || digits.empty() || *end != '\0' || errno == ERANGE || digits[0] == '-' || value > UINT32_MAX) {
      throw BadInput(typed + ": " + (symbol ? "malformed offset '" + digits + "'" : "unknown symbol" + found.hint()) +
                     fix);
    }
    offset = static_cast<uint32_t>(value);
  }
  if (!symbol) {
    throw BadInput(typed + ": unknown symbol" + found.hint() + fix);
  }
  if (symbol->kind == SymbolKind::object) {
    throw BadInput(typed + ": a variable, not code; name a function of the image");
  }
  // A symbol of size 0 has no known end, so its offset goes unchecked; otherwise the offset must
  // fall inside the function, and a 20-byte function takes offsets up to 18.
  if (offset != 0 && symbol->size != 0 && offset >= symbol->size) {
    throw BadInput(typed + ": " + symbol->demangled + " is only " + std::to_string(symbol->size) + " bytes long" + fix);
  }
  if (offset % 2 != 0) {
    throw BadInput(typed + ": Thumb instructions lie at even addresses" + fix);
  }
  until_address_ = symbol->address + offset;
}

// Reads a name as a register, an address or a symbol, in that order. Typed variables are not
// handled here: finish() takes them out before it calls this.
uint32_t FirmwareRun::read_value(const std::string& name) const {
  if (const auto reg = named_registers_.find(name); reg != named_registers_.end()) {
    return read_register(machine_, reg->second);
  }
  if (is_address(name)) {
    return machine_.debug_read(parse_address(name), 4);
  }
  const auto symbol = image_.symbols.lookup(name).symbol;
  if (!symbol) {
    throw BadInput("unknown symbol " + name);
  }
  return machine_.debug_read(symbol->address, width_of(*symbol));
}

// A name the image's DWARF information describes, when it is a path (huart1.Init.BaudRate, a[3], p->x) or a
// variable whose type a plain word would misread (a float, a structure, an array, an enumeration); a whole number
// or pointer named alone keeps the plain reading. For --set every such variable is typed, so the value is checked
// against its type. Addresses and names the DWARF does not know are not variables (nullptr).
const VariablePath* FirmwareRun::variable_path(const std::string& name, bool for_set) {
  // Once a name is stored, later calls get the same path whatever for_set says, so a plain integer
  // named by --set is also printed as a typed variable.
  if (const auto known = variable_paths_.find(name); known != variable_paths_.end()) {
    return &known->second;
  }
  if (is_address(name)) {
    return nullptr;
  }
  // The debug information is opened for the first name that is neither known nor an address, so a
  // run that names no such thing does not read it.
  if (!dwarf_types_) {
    dwarf_types_ = std::make_unique<DwarfTypes>(DwarfTypes::open(image_.path));
    variables_ = std::make_unique<VariableAccess>(*dwarf_types_, machine_);
  }
  if (!variables_->names_variable(name)) {
    return nullptr;
  }
  VariablePath path = variables_->resolve(name, for_set ? "--set" : "--print");
  const TypeKind kind = path.type->kind;
  // An integer or pointer of up to 4 bytes with no steps is plain: a lone uint32_t is left to the
  // symbol table for --print, while a[3] has a step and a float another kind, so both stay typed.
  const bool plain = path.steps.empty() && path.type->size <= 4 &&
                     (kind == TypeKind::signed_integer || kind == TypeKind::unsigned_integer || kind == TypeKind::pointer);
  if (plain && !for_set) {
    return nullptr;
  }
  return &variable_paths_.emplace(name, std::move(path)).first->second;
}

void FirmwareRun::apply_set(const Assignment& set) {
  if (const auto reg = named_registers_.find(set.target); reg != named_registers_.end()) {
    write_register(machine_, reg->second, set.value);
    return;
  }
  if (const auto variable = variable_paths_.find(set.target); variable != variable_paths_.end()) {
    if (set.text.empty()) {
      variables_->write_bits(variable->second, set.value);
    } else {
      variables_->write(variable->second, set.text);
    }
    return;
  }
  if (is_address(set.target)) {
    machine_.debug_write(parse_address(set.target), 4, set.value);
    return;
  }
  // Dereferenced without a test because validate() refuses a target whose symbol it cannot find.
  const auto symbol = image_.symbols.lookup(set.target).symbol;
  machine_.debug_write(symbol->address, width_of(*symbol), set.value);
}

// Before the run, so a --set that cannot act stops nothing half done.
void FirmwareRun::check_settable(const std::string& target, uint32_t address, unsigned size) const {
  if (machine_.debug_address_valid(address, size) && !machine_.debug_address_writable(address, size)) {
    throw BadInput("--set " + target + ": " + hex32(address) +
                   " is in flash, which a debugger write cannot change; use a RAM (ITCM RAM, SRAM) or register address");
  }
}

// Assignments go in the order given, so the last one to the same target wins. The exceptions are
// made pending afterwards, so their handlers find the assigned values in place.
void FirmwareRun::act_at_main() {
  for (const auto& set : options_.sets) {
    try {
      apply_set(set);
    } catch (const BadInput& error) {
      // A write through a pointer the image set up (huart1.Instance->BRR) is only known to miss here.
      const std::string_view what = error.what();
      // A message that already starts with the option is passed on as it is; any other gets the
      // option and target put in front, so the user can tell which assignment failed.
      if (what.starts_with("--set ")) {
        throw;
      }
      throw BadInput("--set " + set.target + ": " + std::string(what));
    }
  }
  for (const int exception : raise_exceptions_) {
    machine_.exceptions().set_pending(exception, true);
  }
}

std::string FirmwareRun::function_name(uint32_t pc) const {
  const auto function = image_.symbols.function_at(pc);
  return function ? function->demangled : std::string("?");
}

RunReport FirmwareRun::run() {
  // run_until returns nullopt only at a pause, and an empty RunPause asks for none, so there is a
  // report to dereference.
  return *run_until(RunPause{});
}

// Called at the start of each run_until. The first call releases the log text held since
// construction; from then on the sink passes text straight through.
void FirmwareRun::serve_debugger() {
  if (!log_started_) {
    log_started_ = true;
    if (!held_log_.empty()) {
      options_.log_text(held_log_);
      held_log_.clear();
    }
  }
  for (const auto& name : profiled_functions) {
    // The image need not contain every profiled function; one it lacks is left out.
    if (const auto function = image_.symbols.find(name); function) {
      machine_.profiler().watch(name, function->address);
    }
  }
}

RunReport FirmwareRun::debugger_report(const std::string& how) {
  RunReport report = finish("debugger", machine_.pc());
  // Puts the debugger's reason first and keeps a cause that finish() found, such as a sleeping
  // core, behind it.
  report.cause = report.cause ? how + "; " + *report.cause : how;
  return report;
}

// Can be called between two stretches of a run. It makes a recorder when the options asked for
// none, and updates the options so that the report agrees with what was traced.
void FirmwareRun::trace_mmio(bool on, const std::vector<std::string>& peripherals) {
  if (!recorder_) {
    recorder_ = std::make_unique<FlightRecorder>(machine_, image_.symbols, TraceOptions{}, timeline_routines_);
  }
  recorder_->trace_mmio(on, peripherals);
  if (on && options_.trace_text) {
    recorder_->set_text_sink(options_.trace_text);
  }
  options_.trace.mmio = on;
  options_.trace.mmio_peripherals = on ? peripherals : std::vector<std::string>{};
  // Stays set once tracing was on, so finish() still reports the trace after it is switched off
  // again.
  mmio_traced_ = mmio_traced_ || on;
}

std::optional<RunReport> FirmwareRun::run_until(const RunPause& pause) {
  serve_debugger();
  // Needed only until main is first reached, because the assignments and exceptions act once.
  if (main_address_ && !main_reached_) {
    machine_.add_breakpoint(*main_address_);
  }
  if (until_address_) {
    machine_.add_breakpoint(*until_address_);
  }
  std::optional<uint32_t> pause_address;
  std::optional<uint64_t> pause_at;
  // With a function, the instruction count starts when that function is reached, so pause_at stays
  // empty until then. Without one, pause.instructions is compared with the machine's total count
  // directly.
  if (pause.function) {
    const auto function = image_.symbols.find(*pause.function);
    if (!function || function->kind == SymbolKind::object) {
      throw BadInput("pause at " + *pause.function + ": not a function of the image");
    }
    pause_address = function->address & ~1U;
    machine_.add_breakpoint(*pause_address);
  } else if (pause.instructions != 0) {
    pause_at = pause.instructions;
  }
  // The pause's breakpoint goes when the run pauses or ends, unless another part of the run needs it there.
  const auto drop_pause_breakpoint = [&] {
    // One address can serve several purposes, and removing its breakpoint would remove it for all
    // of them. It stays while main is still awaited there, while it is the --until target, or
    // while a started call returns to it.
    if (pause_address && (!main_address_ || *pause_address != *main_address_ || main_reached_) &&
        (!until_address_ || *pause_address != *until_address_) && (!call_return_ || *pause_address != *call_return_)) {
      machine_.remove_breakpoint(*pause_address);
    }
    pause_address.reset();
  };
  // --run-for replaces the time limit and an --until time can only lower it: 500 ms with --until
  // 300ms gives 300 ms. The limit is compared with the board's clock, so it is a point in board
  // time, not a span from this call.
  Picoseconds limit = options_.run_for_ms.value_or(options_.time_limit_ms) * 1000 * picoseconds_per_us;
  if (until_time_) {
    limit = std::min(limit, *until_time_);
  }
  const Picoseconds window = options_.observe_us * picoseconds_per_us;
  // A pause in the middle of a spin keeps the candidate, so the observation window goes on across
  // it instead of starting again.
  if (!paused_) {
    candidate_.reset();
  }
  paused_ = false;

  for (;;) {
    // Tested ahead of each stretch, so a pause at a function with a count of 0 stops on its first
    // instruction, before it executes.
    if (pause_at && machine_.instructions() >= *pause_at) {
      drop_pause_breakpoint();
      paused_ = true;
      return std::nullopt;
    }
    const StopInfo stop = machine_.run(RunLimits{.until_time = limit, .storm_window = window, .pause_at = pause_at});
    switch (stop.kind) {
      case StopKind::paused:
        continue;  // the pause, at the top of the loop
      case StopKind::breakpoint:
        // A started call is finished ahead of the other breakpoint tests. The candidate goes with
        // it, as the idle loop has to settle afresh before the next call or the end.
        if (call_return_ && stop.pc == *call_return_) {
          finish_call();
          candidate_.reset();
          continue;
        }
        // Does not leave the switch: when main is also the --until or pause target, --set and
        // --raise act first and the tests below then stop the run.
        if (main_address_ && stop.pc == *main_address_ && !main_reached_) {
          main_reached_ = true;
          act_at_main();
          if ((!until_address_ || *until_address_ != *main_address_) && (!pause_address || *pause_address != stop.pc)) {
            machine_.remove_breakpoint(*main_address_);
          }
        }
        if (until_address_ && stop.pc == *until_address_) {
          drop_pause_breakpoint();
          return finish("until", stop.pc);
        }
        if (pause_address && stop.pc == *pause_address) {
          drop_pause_breakpoint();
          // The function was reached: the pause is now due after the requested number of further
          // instructions.
          pause_at = machine_.instructions() + pause.instructions;
        }
        continue;
      case StopKind::halted:
        // Only a halt with a host interrupt pending counts as interrupted; any other ends like a
        // run whose time ran out.
        if (interrupt_requested()) {
          drop_pause_breakpoint();
          RunReport report = finish("interrupted", machine_.pc());
          report.cause = "interrupted from the host (SIGINT, Ctrl-C)";
          return report;
        }
        [[fallthrough]];
      case StopKind::instruction_budget:
      case StopKind::time_limit:
        drop_pause_breakpoint();
        return time_ran_out(machine_.pc());
      case StopKind::lockup: {
        drop_pause_breakpoint();
        RunReport report = finish("lockup", stop.pc);
        report.cause = machine_.exception_unit().lockup_cause();
        return report;
      }
      case StopKind::storm: {
        drop_pause_breakpoint();
        RunReport report = finish("storm", stop.pc);
        report.cause = storm_cause(stop);
        return report;
      }
      case StopKind::spin:
        break;
    }

    const auto registers = core_registers(machine_.engine());
    // The same PC with different registers is a loop that still makes progress, such as a counted
    // delay, so each change starts the window again.
    if (!candidate_ || candidate_->pc != stop.pc || candidate_->registers != registers) {
      candidate_ = Candidate{stop.pc, machine_.now(), registers};
    }
    // With a window of 1000 us, a spin first seen at 5 ms is final at 6 ms if nothing changes
    // before then.
    const Picoseconds settled = candidate_->since + window;
    if (machine_.now() >= settled) {
      const std::string outcome = outcome_for_spin(function_name(stop.pc));
      // A settled idle loop is the moment for the next queued call. The counter moves on before
      // the call runs, so each is started once, and the run ends as idle only when none is left.
      if (outcome == "idle" && calls_started_ < call_addresses_.size()) {
        start_call(call_addresses_[calls_started_++], stop.pc);
        candidate_.reset();
        continue;
      }
      if (outcome == "idle" && (options_.run_for_ms || until_time_)) {
        // Moving the start forward makes the check wait another full window; the run then ends
        // through its time limit.
        candidate_->since = machine_.now();  // the run goes on to its time: idle is not the end of it
        continue;
      }
      // Remembers when the spin began, so the reported stop time leaves out the window spent
      // making sure of it.
      spin_since_ = candidate_->since;
      drop_pause_breakpoint();
      return finish(outcome, stop.pc);
    }
    if (stop.spin != SpinKind::self_branch) {
      continue;  // keep executing: the loop may be waiting on memory that only time changes
    }
    // Nothing but an event can move a branch to itself on: jump to the next one, or to the end of the window.
    Picoseconds target = std::min(settled, limit);
    // Takes the earliest of the window's end, the limit and the next event. If the window ends at
    // 6 ms and an event is due at 5.2 ms, the clock jumps to 5.2 ms, so the event's effect on the
    // loop is not skipped.
    if (const auto next = machine_.events().next_time(); next && *next < target) {
      target = *next;
    }
    if (!machine_.idle_until(target) && machine_.now() >= limit) {
      drop_pause_breakpoint();
      return time_ran_out(stop.pc);
    }
  }
}

// Adds this run's progress to the machine's state. restore() reads the fields in exactly this
// order, so a change here needs the same change there.
BoardState FirmwareRun::snapshot() const {
  BoardState state = machine_.snapshot();
  StateWriter out;
  out.boolean(paused_);
  out.boolean(main_reached_);
  out.boolean(candidate_.has_value());
  // Without a candidate, zeros are written in its place, so the layout stays the same and the
  // reader needs no branches.
  out.u32(candidate_ ? candidate_->pc : 0);
  out.u64(candidate_ ? candidate_->since : 0);
  for (size_t i = 0; i < 16; ++i) {
    out.u32(candidate_ ? candidate_->registers[i] : 0);
  }
  out.u64(calls_started_);
  out.optional_u64(call_return_);
  out.values(call_saved_registers_);
  out.optional_u64(spin_since_);
  pin_watch_->save_state(out);
  state.add("run:firmware", std::move(out));
  // The recorder has its own section, because a state may be saved with one and restored into a
  // run without, or the other way round.
  if (recorder_) {
    StateWriter trace;
    recorder_->save_state(trace);
    state.add("run:recorder", std::move(trace));
  }
  return state;
}

void FirmwareRun::restore(const BoardState& state) {
  StateReader in = state.reader("run:firmware");
  machine_.restore(state);
  held_log_.clear();  // the state's log replaces what this board recorded; what this run adds follows
  if (vcd_) {
    vcd_->take_start_values();
  }
  paused_ = in.boolean();
  main_reached_ = in.boolean();
  const bool has_candidate = in.boolean();
  Candidate candidate{};
  candidate.pc = in.u32();
  candidate.since = in.u64();
  for (auto& value : candidate.registers) {
    value = in.u32();
  }
  candidate_ = has_candidate ? std::optional<Candidate>(candidate) : std::nullopt;
  calls_started_ = in.u64();
  call_return_ = in.optional_u64<uint32_t>();
  in.values_into(call_saved_registers_);
  spin_since_ = in.optional_u64<Picoseconds>();
  pin_watch_->load_state(in);
  in.expect_end();
  // The state may come from a run with more queued calls than this one has, and the counter must
  // not point past this run's list.
  if (calls_started_ > call_addresses_.size()) {
    calls_started_ = call_addresses_.size();
  }
  if (call_return_) {
    // The state was saved inside a started call, and run_until recognises the call's end by a stop
    // at this address.
    machine_.add_breakpoint(*call_return_);
  }
  if (recorder_ && state.has("run:recorder")) {
    StateReader trace = state.reader("run:recorder");
    recorder_->load_state(trace);
    trace.expect_end();
  }
  if (main_reached_ && main_address_) {
    // Main is already behind this state, so its breakpoint goes, unless --until stops there as
    // well.
    if (!until_address_ || *until_address_ != *main_address_) {
      machine_.remove_breakpoint(*main_address_);
    }
    // This run's --set and --raise act now: the state is past the moment they were meant for.
    act_at_main();
  }
  // This run's faults join the ones the state holds, its pin drives the ones still ahead in it.
  for (const auto& fault : options_.faults) {
    machine_.inject_fault(fault);
  }
  for (const auto& drive : options_.pin_drives) {
    // Times are in picoseconds and shown in microseconds. With the state at 300000 us, a drive at
    // 250000 us is refused, and so is one at exactly 300000 us.
    if (drive.at <= machine_.now()) {
      throw BadInput("--pin " + pin_name(drive.port, drive.pin) + " at " + std::to_string(drive.at / 1'000'000) +
                     " us: the board state is at " + std::to_string(machine_.now() / 1'000'000) +
                     " us already; a drive after a saved state must come later");
    }
  }
  schedule_pin_drives(machine_, options_.pin_drives);
}

// The run reached its end in time: the --until time, the --run-for span, or else the time limit.
RunReport FirmwareRun::time_ran_out(uint32_t pc) {
  // The limit is the lower of the --until time and the span, so reaching the --until time is
  // tested first and gives "until"; otherwise --run-for gives "ran" and the plain limit "timeout".
  if (until_time_ && machine_.now() >= *until_time_) {
    return finish("until", pc);
  }
  return finish(options_.run_for_ms ? "ran" : "timeout", pc);
}

// An absent symbol gives nullopt without a word, since an image need not have it; one placed
// outside the board's memory gives nullopt and a warning.
std::optional<uint32_t> FirmwareRun::readable_symbol(const std::string& name) {
  const auto symbol = image_.symbols.find(name);
  if (!symbol) {
    return std::nullopt;
  }
  if (!machine_.debug_address_valid(symbol->address, width_of(*symbol))) {
    const BoardLog::OriginScope board(machine_.log(), LogOrigin::board);
    machine_.log().warning(name + " lies at " + hex32(symbol->address) + ", outside the board's memory: not read");
    return std::nullopt;
  }
  return machine_.debug_read(symbol->address, width_of(*symbol));
}

std::string FirmwareRun::storm_cause(const StopInfo& stop) const {
  const ExceptionState& state = machine_.exceptions();
  // The vector table holds one 4-byte entry per exception number: with the table at 0x08000000,
  // exception 15 (SysTick) has its entry at 0x0800003C.
  const uint32_t vector_address = state.vtor + 4U * static_cast<uint32_t>(stop.exception);
  std::string handler = "?";
  if (machine_.debug_address_valid(vector_address, 4)) {
    // Vector entries carry the Thumb bit, which is cleared to get the handler's address.
    handler = function_name(machine_.debug_read(vector_address, 4) & ~1U);
  }
  return exception_name(stop.exception) + " (handler " + handler + ") was entered " + std::to_string(stop.entries) +
         " times in " + std::to_string(options_.observe_us) +
         " us of simulated time while the code it interrupts ran no instruction";
}

// Gathers the report for each way a run ends. The order matters: steps that may log, such as
// reading symbols and printing values, come before the log is copied into the report.
RunReport FirmwareRun::finish(std::string outcome, uint32_t pc) {
  // What the board logs from here on is its own end-of-run checks (a debugger's reads say so themselves).
  const BoardLog::OriginScope board(machine_.log(), LogOrigin::board);
  RunReport report;
  if (vcd_) {
    // First, so that a dump cut at its bound is among the warnings the report lists.
    if (std::string failure = vcd_->finish(); !failure.empty()) {
      report.vcd_failure = std::move(failure);
    }
  }
  report.outcome = std::move(outcome);
  report.spin_pc = pc;
  report.spin_symbol = function_name(pc);
  // The result variables as the image places them; one the guest could not reach either is left out.
  report.test_index = readable_symbol("testIndex");
  report.ref_index = readable_symbol("refIndex");
  report.instructions = machine_.instructions();
  report.sim_time_us = machine_.now() / picoseconds_per_us;
  // For a settled spin this is when the spin began; for other ends it is the current time.
  // sim_time_us above is the current time in both cases.
  report.stop_time_us = spin_since_.value_or(machine_.now()) / picoseconds_per_us;
  // A sleeping core is named by where it sleeps, as a spin there would be; the cause says it sleeps, and that
  // the sleep can never end when nothing on the board is scheduled any more that could raise an interrupt.
  if (machine_.asleep()) {
    report.cause = std::string("the core sleeps in ") + machine_.sleeping_in() + " at " + hex32(pc) +
                   (machine_.events().empty() ? "; nothing is scheduled that could wake it" : "");
  }
  const auto totals = machine_.profiler().totals(machine_.thread_instructions());
  report.profile = totals;
  for (const auto& name : options_.prints) {
    if (const auto variable = variable_paths_.find(name); variable != variable_paths_.end()) {
      VariableValue value = variables_->read(variable->second);
      uint32_t word = 0;  // a scalar's bits for `values`; the typed value is in `variable_values`
      // Only a scalar that holds a whole number has a single word to show; a structure, an array
      // or a float leaves the word at 0 and its content in variable_values.
      if (const auto* whole = std::get_if<uint64_t>(&value.json); whole && value.kind == VariableValue::Kind::scalar) {
        word = static_cast<uint32_t>(*whole);
      }
      report.values.emplace_back(name, word);
      report.variable_values.insert_or_assign(name, std::move(value));
      continue;
    }
    const auto reg = named_registers_.find(name);
    if (reg == named_registers_.end()) {
      // A debugger read of a register address no model holds reads 0, as a guest read would; it is logged the
      // same way, so the report does not pass the 0 off as the chip's value.
      if (is_address(name) && machine_.bus().contains(parse_address(name)) &&
          !machine_.bus().models(parse_address(name))) {
        const BoardLog::OriginScope debugger(machine_.log(), LogOrigin::debugger);
        machine_.log().unimplemented("--print " + name + ": debugger read of unmodelled peripheral address (reads 0)");
      }
      report.values.emplace_back(name, read_value(name));
      continue;
    }
    const uint32_t value = read_register(machine_, reg->second);
    report.values.emplace_back(reg->second.name(), value);
    // A whole register is also split into its fields; a name that already picks one field has
    // nothing left to split.
    if (reg->second.field == nullptr) {
      report.register_fields[reg->second.name()] = decode_fields(*reg->second.row, value);
    }
  }
  fill_clock_report(report);
  for (const auto& model : machine_.models()) {
    auto figures = model->figures();
    if (!figures.empty()) {
      report.peripherals.emplace_back(model->name(), std::move(figures));
    }
  }
  check_uart_handle_rates(machine_, image_.symbols);
  // Copied out only now, so that warnings from readable_symbol() and entries for unmodelled
  // --print addresses are included.
  report.guest_errors = machine_.log().guest_errors();
  report.warnings = machine_.log().warnings();
  report.unimplemented = machine_.log().unimplemented_features();
  report.events = machine_.log().events();
  report.events_not_kept = machine_.log().events_not_kept();
  report.event_counts = machine_.log().event_counts();
  report.log_categories = options_.log;
  if (options_.pins && machine_.context().gpio) {
    report.pins = pin_map(*machine_.context().gpio);
  }
  if (recorder_) {
    report.timeline = recorder_->timeline(machine_.now(), machine_.instructions_now());
    report.timeline_dropped = recorder_->timeline_dropped();
    // A recorder kept only for the timeline does not put a trace into the report.
    if (options_.trace.any() || mmio_traced_) {
      report.trace = recorder_->log();
    }
  }
  if (options_.spectrum) {
    report.spectrum = read_spectrum();
  }
  report.uarts = uart_captures_->transcripts();
  // Tells a run that ended for another reason, such as idle, that its --until target was not
  // reached.
  if (options_.until && report.outcome != "until") {
    report.until_not_reached = *options_.until;
  }
  return report;
}

// Fft_output_array is the module's private pointer to the heap block Fft_init allocates; the magnitudes are
// read through it as a debugger's `x/1024f *Fft_output_array` would.
Spectrum FirmwareRun::read_spectrum() const {
  // Each early return says in `missing` why there are no magnitudes, so an empty list comes with
  // its reason.
  Spectrum spectrum;
  const auto pointer = image_.symbols.find("Fft_output_array");
  if (!pointer || pointer->kind != SymbolKind::object) {
    spectrum.missing = "the image has no Fft_output_array";
    return spectrum;
  }
  spectrum.buffer = machine_.debug_read(pointer->address, 4);
  if (spectrum.buffer == 0) {
    spectrum.missing = "the magnitude buffer was never allocated: Fft_init did not run";
    return spectrum;
  }
  // Fft_init clears the buffer; the magnitudes are there once arm_cmplx_mag_f32 has returned (a run stopped
  // at Fft_process, or inside the transform, has zeros that nothing computed).
  const auto searches = machine_.profiler().returns("arm_max_f32");
  // When the profiler has no count for the function, the search is taken as done; only a known
  // count of 0 says it was not.
  spectrum.peak_searched = !searches || *searches > 0;
  if (const auto computed = machine_.profiler().returns("arm_cmplx_mag_f32"); computed && *computed == 0) {
    spectrum.missing =
        "the magnitudes were not computed yet: the run stopped before arm_cmplx_mag_f32 returned in Fft_process";
    return spectrum;
  }
  // Computed in 64 bits because the pointer comes from guest memory: a value near 0xFFFFFFF0 would
  // wrap in 32 bits and look like a low address. With 1024 bins at 0x20001000 the last one lies at
  // 0x20001FFC.
  const uint64_t last = uint64_t{spectrum.buffer} + 4 * (spectrum_bins - 1);
  if (last > UINT32_MAX || !machine_.debug_address_valid(spectrum.buffer, 4) ||
      !machine_.debug_address_valid(static_cast<uint32_t>(last), 4)) {
    spectrum.missing = "Fft_output_array holds " + hex32(spectrum.buffer) + ", outside the board's memory";
    return spectrum;
  }
  spectrum.magnitudes.reserve(spectrum_bins);
  for (uint32_t bin = 0; bin < spectrum_bins; ++bin) {
    const uint32_t bits = machine_.debug_read(spectrum.buffer + 4 * bin, 4);
    float value = 0;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, where a
    // cast would give about a billion.
    std::memcpy(&value, &bits, sizeof value);
    spectrum.magnitudes.push_back(value);
  }
  return spectrum;
}

}  // namespace vboard
