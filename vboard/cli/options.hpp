#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/firmware_run.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace vboard::cli {

// What `vboard --version` names.
inline constexpr const char* vboard_version = "1.0";

// The command's runs always report the bring-up timeline.
inline RunOptions with_timeline() {
  RunOptions options;
  options.timeline = true;
  return options;
}

// One value a scenario file gave an option: its long name (`set`; `image` for the image), the value as the
// command line takes it (a relative path already taken from the scenario's directory) and its line there.
struct ScenarioValue {
  std::string option;
  std::string value;
  int line = 0;
};

struct CliRequest {
  std::string image;
  RunOptions run = with_timeline();
  bool json = false;
  std::optional<uint16_t> gdb_port;       // --gdb: serve the GDB remote protocol instead of running to an outcome
  bool gdb_attach = false;                // --gdb-attach: the same, the board running from reset while no GDB holds it
  bool help_shown = false;                // --help printed the usage; nothing to run
  std::string trace_file;                 // --trace-file: the trace's text goes there instead of standard error
  std::string log_file;                   // --log-file: the event log goes there instead of standard error
  std::string clock_graph;                // --clock-graph: the clock tree in DOT goes to this file
  bool fault_campaign = false;            // `vboard faults IMAGE`: one boot per fault the board can inject
  unsigned jobs = 0;                      // faults --jobs: boards at once; 0 one per core
  std::optional<std::string> screenshot;  // --screenshot FILE.png: the panel's picture at the end of the run
  std::optional<std::string> load_state;  // --load-state FILE: start from that saved board instead of reset
  std::optional<std::string> save_state;  // --save-state FILE: the board as the run ends goes to that file
  std::string scenario;                   // --scenario FILE.yaml: the run's options came (also) from that file
  // What the scenario gave that the run uses, for errors found once the image is loaded.
  std::vector<ScenarioValue> scenario_values;
};

// Whether the request asks for anything a run reports or writes when it ends (the report itself with --json or
// --print, the pin map, the trace, a capture, a picture, a dump, a saved state): under --gdb the session is then
// the run, and its end writes them.
bool asks_for_reports(const CliRequest& request);

// Parses `vboard run IMAGE [options]` and `vboard faults IMAGE [options]` (and `vboard --help`, `--version`).
// Throws BadInput with one line naming the cause and the fix: a name that is no subcommand or option comes with
// the closest ones; fault and peripheral names are taken in any case and come out in the board's spelling.
CliRequest parse_command_line(int argc, const char* const* argv);

// What CLI11 left over in `command`, parsed with allow_extras(): BadInput for the first, an option the command
// does not have (with the closest ones it has, or the `other` command that has it) or a stray argument; `hint`
// ends the message ("; run 'vboard run --help' for the options").
void refuse_extras(const CLI::App& command, const std::string& hint, const CLI::App* other = nullptr);

// VALUE of --set: decimal, 0x hex or a float literal (stored as its IEEE single-precision bits).
uint32_t parse_value(const std::string& text);

}  // namespace vboard::cli
