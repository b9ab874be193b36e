#pragma once

// Scenario files: `vboard run --scenario FILE.yaml` takes the run's options from a YAML map whose keys are the
// long names of `vboard run`'s own options (`set`, `fault`, `pin`, `until`, `time-limit`, `trace`, `json`, ...)
// and `image`. The file is turned into the command line it stands for, so every option works in it the same way
// and there is no second table of keys to keep in step with the options.
//
//   value forms     `until: Fft_process`; a list `pin: [PD6=1@2ms, PD6=0@3ms]`; a map for NAME=VALUE options,
//                   `set: {refIndex: 214}`, whose entry may hold a list (`pin: {PD6: [1@2ms, 0@3ms]}`); a flag
//                   takes true or false (false leaves it off).
//   precedence      an option the command line also gives: its single value replaces the scenario's (a flag
//                   included: `--json=false` turns off the scenario's `json: true`); a repeatable option's
//                   values are added after the scenario's, so a later --set of the same name wins.
//   paths           a relative path in the file (image, --trace-file, --vcd, --uart FILE, ...) starts from the
//                   scenario's directory; an option's value is a path when its declaration carries file_value()
//                   or file_after_equals().
//   errors          exit 64 with one line: FILE:LINE: for a key no option has (with the closest names), a key
//                   given twice, a value of the wrong shape and a value the option refuses (the option's own
//                   message); options that refuse each other name the line of the one the message names first;
//                   a file that is missing, not a regular file, unreadable, not YAML or not one map of options.
//                   A value the command line replaces takes no part in the run and is not checked.

#include <functional>
#include <string>
#include <vector>

#include "cli/options.hpp"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace vboard::cli {

// The check that marks an option whose value is a file, and one whose value is NAME=FILE ('-' is no file).
const CLI::Validator& file_value();
const CLI::Validator& file_after_equals();

// Reads the scenario at `path` with the keys `run` declares. Throws BadInput naming FILE:LINE.
std::vector<ScenarioValue> read_scenario(const std::string& path, CLI::App& run);

// The request the command line (already parsed into `run`) gives with the scenario at `path` merged in.
// `parse` parses a merged command line (`program` run IMAGE ...), not reading its --scenario again.
CliRequest parse_with_scenario(const char* program, CLI::App& run, const std::string& path,
                               const std::function<CliRequest(const std::vector<std::string>&)>& parse);

// `message`, an error found once the image is loaded, with FILE:LINE in front when it names a value the
// scenario gave ("--until nosuch: unknown symbol" for `until: nosuch`).
std::string locate_in_scenario(const std::string& scenario, const std::vector<ScenarioValue>& values,
                               const std::string& message);

}  // namespace vboard::cli
