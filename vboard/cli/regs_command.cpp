/*
 * Implements the register listing by turning its arguments into a `vboard run` command line, so
 * run options are parsed by the same code as for a real run. Options that don't fit a listing are
 * refused twice, once among the typed words and once among the values a scenario supplied. Without
 * a target it describes the peripherals of a fresh board and runs nothing. With one it runs the
 * firmware to its end and then reads the registers from that same machine. The text or JSON goes
 * back through a string, and the return value is the exit code.
 */
#include "cli/regs_command.hpp"

#include <algorithm>
#include <iostream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "board/firmware_run.hpp"
#include "board/machine.hpp"
#include "board/register_listing.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/scenario.hpp"
#include "image/elf_image.hpp"

namespace vboard::cli {
namespace {

const char* const regs_usage =
    "Usage: vboard regs IMAGE [PERIPH[.REG]] [run options]\n"
    "  IMAGE alone: the board's peripherals (base, size, clock gate, interrupt lines, faults).\n"
    "  PERIPH or PERIPH.REG: each register with its offset, reset value, access and fields, and its value at\n"
    "  the end of a run of IMAGE; the run options of 'vboard run' apply (--until, --set, --fault, --time-limit,\n"
    "  --run-for, --pin, --backup-rtc, --call, --observe, --raise, --vcd, --scenario), and --json gives the\n"
    "  listing as JSON.\n";

// Options of `vboard run` that make another report or another session; the listing is this command's report.
// The board states and the event log too: the listing's run starts from reset, saves nothing and prints no log,
// so taking them would resume nothing and write no file, and say nothing of either.
const std::vector<std::string> refused_options{"--gdb",         "--print",      "--pins",       "--spectrum",
                                               "--uart",        "--trace",      "--trace-file", "--clock-graph",
                                               "--screenshot",  "--save-state", "--load-state", "--gdb-attach",
                                               "--log",         "--log-file"};

// Exit code of a run whose listing was written but an output of it lost, as for `vboard run`.
constexpr int exit_output_lost = 74;

// Shared by the plain peripheral list and the listing of one peripheral, so both give these keys
// alike.
nlohmann::json peripheral_json(const Machine& machine, const PeripheralInfo& info) {
  nlohmann::json out;
  out["name"] = std::string(info.name);
  out["base"] = info.base;
  out["size"] = info.size;
  out["clock"] = clock_gate_name(machine, info.gate);
  out["interrupts"] = info.irqs;
  // Set to an array explicitly: a peripheral without faults then gives [] instead of null.
  out["faults"] = nlohmann::json::array();
  for (const auto& fault : info.faults) {
    out["faults"].push_back({{"name", std::string(fault.name)}, {"effect", std::string(fault.effect)}});
  }
  return out;
}

// Reads the machine at the moment of the call, so it must be called after the run for the value to
// be the final one. The register is read once, and its fields are cut from that one value, so they
// agree with it.
nlohmann::json register_row_json(const Machine& machine, const BoardRegisters& entry, const RegisterRow& row) {
  const uint32_t address = entry.info->base + row.offset;
  const uint32_t value = machine.debug_read(address, 4);
  nlohmann::json out;
  out["name"] = row.name;
  out["offset"] = row.offset;
  out["address"] = address;
  out["reset"] = row.reset;
  out["access"] = register_access(row);
  out["value"] = value;
  out["fields"] = nlohmann::json::array();
  for (const auto& field : row.fields) {
    // A 32-bit field needs its own case because shifting a 32-bit value by 32 is undefined in C++.
    // Otherwise a width of 3 gives 8 - 1 = 7, and with lsb 4 a value of 0x50 yields field value 5.
    const uint32_t mask = field.width >= 32 ? 0xFFFFFFFFU : (1U << field.width) - 1U;
    out["fields"].push_back({{"name", field.name},
                             {"lsb", field.lsb},
                             {"width", field.width},
                             {"access", field_access(row, field)},
                             {"one_to_clear", field_one_to_clear(row, field)},
                             {"reset", (row.reset >> field.lsb) & mask},
                             {"value", (value >> field.lsb) & mask}});
  }
  return out;
}

}  // namespace

// Fields become an object keyed by name, unlike the array in the listing, so of two fields with
// one name the last would stay. No fields gives {} instead of null.
nlohmann::json register_json(uint32_t value, const std::vector<FieldValue>& fields) {
  nlohmann::json out;
  out["value"] = value;
  out["fields"] = nlohmann::json::object();
  for (const auto& field : fields) {
    out["fields"][field.name] = field.value;
  }
  return out;
}

namespace {
// The listing once the command line is parsed; what it refuses names the scenario's line that gave the value.
int list_registers(const CliRequest& request, const std::string& target, std::string& out);
}  // namespace

// Needs argc of at least 2, since the arguments are copied from argv[2] on, past the program and
// subcommand names. Bad input leaves as a BadInput exception, not as a return code.
int regs_command(int argc, const char* const* argv, std::string& out) {
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    out = regs_usage;
    return 0;
  }
  if (args[0].empty() || args[0][0] == '-') {
    throw BadInput("regs " + args[0] + ": give the firmware IMAGE first; run 'vboard regs --help' for the usage");
  }
  const std::string image_path = args[0];
  std::string target;
  size_t first_option = 1;
  // The target is recognised by position and by not starting with a dash. In `vboard regs fw.elf
  // RCC.CR --until main` it is RCC.CR, options start at index 2, and the run parser sees `vboard
  // run fw.elf --until main`.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    target = args[1];
    first_option = 2;
  }
  std::vector<std::string> run_args{"vboard", "run", image_path};
  for (size_t i = first_option; i < args.size(); ++i) {
    // Cuts off an attached value so that both spellings match the list: "--trace-file=t.txt"
    // becomes "--trace-file". Without '=' find returns npos and the whole word is kept.
    const std::string option = args[i].substr(0, args[i].find('='));
    if (std::find(refused_options.begin(), refused_options.end(), option) != refused_options.end()) {
      throw BadInput("regs does not take " + option + ": the register listing is its report; use 'vboard run' for " +
                     option);
    }
    // Caught before the run parser sees it, which would otherwise answer with its own usage. A
    // refused option standing earlier on the line still throws first.
    if (option == "--help" || option == "-h") {
      out = regs_usage;
      return 0;
    }
    run_args.push_back(args[i]);
  }
  // These pointers borrow the strings in run_args, which must not grow or change until parsing is
  // done.
  std::vector<const char*> run_argv;
  for (const auto& arg : run_args) {
    run_argv.push_back(arg.c_str());
  }
  const CliRequest request = parse_command_line(static_cast<int>(run_argv.size()), run_argv.data());
  // Scenario values never passed through the loop over typed words, so the same list is applied
  // again. The stored name has no dashes: `trace` is compared as "--trace".
  for (const auto& value : request.scenario_values) {
    const std::string option = "--" + value.option;
    if (std::find(refused_options.begin(), refused_options.end(), option) != refused_options.end()) {
      throw BadInput(request.scenario + ":" + std::to_string(value.line) + ": regs does not take " + option +
                     ": the register listing is its report; use 'vboard run' for " + option);
    }
  }
  // Covers only the listing itself. The refusal above already carries its file and line, so it is
  // thrown outside this block and not located a second time.
  try {
    return list_registers(request, target, out);
  } catch (const BadInput& error) {
    throw BadInput(locate_in_scenario(request.scenario, request.scenario_values, error.what()));
  }
}

namespace {

// The image is loaded ahead of both branches, although the peripheral list does not use its
// contents.
int list_registers(const CliRequest& request, const std::string& target, std::string& out) {
  const ElfImage image = ElfImage::load(request.image);

  if (target.empty()) {
    // These options only make sense with a run, so giving one without a target is refused instead
    // of being ignored.
    if (request.run.until || !request.run.sets.empty() || !request.run.faults.empty() || !request.run.calls.empty()) {
      throw BadInput(
          "regs IMAGE without PERIPH lists the board's peripherals and runs nothing; name a peripheral "
          "(e.g. 'vboard regs IMAGE RCC --until main') for values after a run");
    }
    const Machine machine;
    if (request.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& entry : board_registers(machine)) {
        list.push_back(peripheral_json(machine, *entry.info));
      }
      out = list.dump(2) + "\n";
    } else {
      out = peripheral_list_text(machine);
    }
    return 0;
  }

  // Built before the target is looked up because the lookup needs its machine. The firmware starts
  // only at run.run(), so an unknown peripheral is refused without waiting for a run.
  FirmwareRun run(image, request.run);
  const Machine& machine = run.machine();
  const auto board = board_registers(machine);
  const std::string periph_part = target.substr(0, target.find('.'));
  // Both names are upper-cased in copies, so rcc finds RCC while messages keep the spelling that
  // was typed.
  const auto entry = std::find_if(board.begin(), board.end(), [&](const BoardRegisters& e) {
    std::string a(e.info->name);
    std::string b = periph_part;
    std::transform(a.begin(), a.end(), a.begin(), ::toupper);
    std::transform(b.begin(), b.end(), b.begin(), ::toupper);
    return a == b;
  });
  if (entry == board.end()) {
    throw BadInput("regs " + target + ": the board has no peripheral " + periph_part +
                   did_you_mean(closest_register_names(machine, periph_part)) + "; 'vboard regs IMAGE' lists them");
  }
  // Takes the full target, register part included, and settles which rows to show before the run.
  // The entry points into board and the rows are pointers too, so board and run have to stay alive
  // until the output is built.
  const auto rows = registers_to_list(machine, *entry, target);

  // Everything below depends on this having finished: machine refers to the run's own board, whose
  // registers now hold their final values.
  const RunReport report = run.run();
  if (request.json) {
    nlohmann::json json = peripheral_json(machine, *entry->info);
    json["outcome"] = report.outcome;
    json["sim_time_us"] = report.sim_time_us;
    json["registers"] = nlohmann::json::array();
    for (const auto* row : rows) {
      json["registers"].push_back(register_row_json(machine, *entry, *row));
    }
    out = json.dump(2) + "\n";
  } else {
    out = peripheral_heading(machine, *entry->info) + "; values after the run (outcome " + report.outcome + " at " +
          report.spin_symbol + ", " + std::to_string(report.sim_time_us) + " us)\n";
    for (const auto* row : rows) {
      out += register_row_text(machine, *entry->info, *row);
    }
  }
  // The listing is already in out at this point, so a lost VCD does not discard it. Only the exit
  // code changes, replacing the one the run would have given.
  if (report.vcd_failure) {
    std::cerr << "vboard: " << terminal_safe(*report.vcd_failure) << "\n";
    return exit_output_lost;
  }
  return report.exit_code();
}

}  // namespace

}  // namespace vboard::cli
