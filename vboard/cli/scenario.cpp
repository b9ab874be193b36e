/*
 * Turns a YAML map of options into a second `vboard run` command line and parses that, so a value
 * from the file meets the same checks as a typed one. Reader flattens the map into a list of
 * option, text and line; parse_with_scenario merges that list with what CLI11 has already parsed
 * and hands the result to the caller's parser. When the parser refuses, the file's values are
 * tried one by one to find the line to name. The App must hold the parsed command line before the
 * merge, which reads its counts and results.
 */
#include "cli/scenario.hpp"

#include <yaml-cpp/yaml.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/error.hpp"
#include "base/names.hpp"

namespace vboard::cli {
namespace {

namespace fs = std::filesystem;

// Starts with a semicolon because it is appended to a finished message.
const char* const run_usage_hint = "; run 'vboard run --help' for the options";

// A value's check never refuses anything: its name is what marks the option as taking a file.
const std::string file_check = "file";
// Must differ from file_check: has_check() looks a validator up by this name, and here only the
// part behind '=' is a path.
const std::string file_after_equals_check = "file after =";

// Decides which YAML shapes add() accepts, what tokens() writes, and whether the command line
// replaces the file's value or adds to it.
enum class Arity { flag, single, several };

struct Key {
  std::string name;  // the long option name without dashes; "image" for the image
  // Points into the App, which owns the option, so a Key must not outlive the App.
  CLI::Option* option = nullptr;
  Arity arity = Arity::single;
};

std::string where(const std::string& path, const YAML::Mark& mark) {
  return mark.line >= 0 ? path + ":" + std::to_string(mark.line + 1) : path;
}

// CLI11 throws OptionNotFound when no validator of that name is attached, so the exception is the
// answer "no".
bool has_check(CLI::Option& option, const std::string& name) {
  try {
    option.get_validator(name);
    return true;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

// The keys a scenario may hold: every option of `vboard run` by its long name, and the image. --help has nothing
// to do in a file and a scenario does not name another one.
std::vector<Key> scenario_keys(CLI::App& run) {
  std::vector<Key> keys;
  for (CLI::Option* option : run.get_options()) {
    // An option without a long name is taken as positional and goes by its own name.
    const bool positional = option->get_lnames().empty();
    const std::string name = positional ? option->get_name() : option->get_lnames().front();
    if (name == "help" || name == "scenario") {
      continue;
    }
    // An option that expects at most 0 values is a flag, unless it is positional; a maximum above
    // 1 makes it repeatable.
    const Arity arity = option->get_expected_max() == 0 && !positional ? Arity::flag
                        : option->get_expected_max() > 1               ? Arity::several
                                                                       : Arity::single;
    keys.push_back({name, option, arity});
  }
  return keys;
}

std::string unknown_key_hint(const std::string& typed, const std::vector<Key>& keys) {
  std::string bare = typed;
  // '--until' is compared as 'until'. When the text is empty or all dashes, find_first_not_of
  // gives npos and the erase leaves an empty name.
  bare.erase(0, bare.find_first_not_of('-'));
  std::vector<std::string> names;
  for (const auto& key : keys) {
    names.push_back(key.name);
  }
  const std::vector<std::string> close = closest_names(bare, names);
  if (close.empty()) {
    return "; the keys are the long names of vboard run's options without their dashes (until, set, fault, pin, "
           "time-limit, ...; vboard run --help lists them) and image";
  }
  return did_you_mean(close);
}

std::string lower(const std::string& text) {
  std::string result;
  for (const char c : text) {
    // The cast to unsigned char is required: std::tolower is undefined for a negative char, which
    // a byte of UTF-8 text can be.
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

// A flag's value, as YAML writes a boolean.
bool is_true(const std::string& text) {
  const std::string word = lower(text);
  return word == "true" || word == "yes" || word == "on";
}

// Not the opposite of is_true(): a word such as 'maybe' is neither, and push() refuses a flag on
// that ground.
bool is_false(const std::string& text) {
  const std::string word = lower(text);
  return word == "false" || word == "no" || word == "off";
}

// A relative path in the file names a file beside it.
std::string from_directory(const fs::path& directory, const std::string& path) {
  // An empty path stays empty, as joining it would name the directory itself. An empty directory
  // means the scenario was named without one, so its relative paths already start from the right
  // place.
  if (path.empty() || path == "-" || fs::path(path).is_absolute() || directory.empty()) {
    return path;
  }
  // In runs/a.yaml, ../fw.elf becomes runs/../fw.elf and then fw.elf. The step works on the text
  // alone and does not follow symbolic links.
  return (directory / path).lexically_normal().string();
}

// Flattens one YAML map into values_ in the order of the file; a list or a map under a key becomes
// several entries with the same option name. An object serves one read(), which moves the list out
// at its end.
class Reader {
 public:
  Reader(std::string path, CLI::App& run) : path_(std::move(path)), keys_(scenario_keys(run)) {
    // Taken from the member, because the parameter has been moved from by now.
    directory_ = fs::path(path_).parent_path();
  }

  std::vector<ScenarioValue> read(const YAML::Node& map) {
    // Holds the line of each key's first appearance, so the message about a second one can give
    // both.
    std::map<std::string, int> seen;
    for (const auto& entry : map) {
      const YAML::Node name = entry.first;  // the iterator's pair is a temporary: hold the nodes themselves
      if (!name.IsScalar()) {
        throw BadInput(where(path_, name.Mark()) + ": a key is an option's name, not a list or a map" +
                       unknown_key_hint("", keys_));
      }
      const Key& key = find_key(name);
      const int line = name.Mark().line + 1;
      if (const auto earlier = seen.find(key.name); earlier != seen.end()) {
        throw BadInput(where(path_, name.Mark()) + ": " + key.name + " is given twice (lines " +
                       std::to_string(earlier->second) + " and " + std::to_string(line) +
                       "); give it once, with a list for several values");
      }
      seen.emplace(key.name, line);
      add(key, entry.second, name.Mark());
    }
    // The move is needed because values_ is a member, which a plain return would copy.
    return std::move(values_);
  }

 private:
  // The reference points into keys_, which does not change after construction, so it stays valid
  // while add() uses it.
  const Key& find_key(const YAML::Node& name) {
    const std::string& typed = name.Scalar();
    const auto known = std::find_if(keys_.begin(), keys_.end(), [&](const Key& key) { return key.name == typed; });
    if (known != keys_.end()) {
      return *known;
    }
    const std::string at = where(path_, name.Mark()) + ": ";
    // scenario_keys() leaves this name out, so without the test it would be reported as an
    // ordinary unknown key.
    if (typed == "scenario") {
      throw BadInput(at + "a scenario does not name another scenario; give its options here");
    }
    if (!typed.empty() && typed[0] == '-') {
      throw BadInput(at + "unknown key '" + typed + "': write the option's name without its dashes" +
                     unknown_key_hint(typed, keys_));
    }
    throw BadInput(at + "unknown key '" + typed + "'" + unknown_key_hint(typed, keys_));
  }

  // The values of one key: a single value, a list of them, or a map of NAME: VALUE (or NAME: [VALUE, ...])
  // entries that stand for NAME=VALUE.
  void add(const Key& key, const YAML::Node& node, const YAML::Mark& key_mark) {
    // A null value is reported at its key, the place where the reader has to add something.
    const std::string at = where(path_, node.IsNull() ? key_mark : node.Mark()) + ": " + key.name + ": ";
    // Entries from this index on belong to the current key, which lets the end of the method count
    // them whatever shape they came in.
    const size_t first = values_.size();
    if (node.IsNull()) {
      throw BadInput(at + "no value; write " + key.name + ": VALUE, or leave the key out");
    }
    if (node.IsScalar()) {
      push(key, node.Scalar(), node.Mark());
    } else if (node.IsSequence()) {
      for (const auto& element : node) {
        if (element.IsMap()) {
          add_entries(key, element);
        } else if (element.IsScalar()) {
          push(key, element.Scalar(), element.Mark());
        } else {
          throw BadInput(where(path_, element.Mark()) + ": " + key.name +
                         ": each element of the list is one value (or one NAME: VALUE)");
        }
      }
    } else {
      // Each entry of a map becomes a value of its own, so only a repeatable option can take one
      // directly.
      if (key.arity != Arity::several) {
        throw BadInput(at + "takes one value, not a map of NAME: VALUE entries");
      }
      add_entries(key, node);
    }
    // A list is accepted for a single-value option if it yields exactly one value: `until: [a]`
    // passes, while `[a, b]` counts 2 and `[]` counts 0, and both are refused. A repeatable option
    // may have an empty list, which adds nothing.
    const size_t count = values_.size() - first;
    if (key.arity != Arity::several && count != 1) {
      throw BadInput(at + "takes one value, not a list of " + std::to_string(count));
    }
  }

  // Writes one NAME=VALUE text for each scalar, repeating the NAME for a list: PD6 with [1@2ms,
  // 0@3ms] pushes PD6=1@2ms, then PD6=0@3ms. Each text keeps the line of its value, which may lie
  // below that of its NAME.
  void add_entries(const Key& key, const YAML::Node& map) {
    for (const auto& entry : map) {
      const YAML::Node name = entry.first;
      const YAML::Node value = entry.second;
      const std::string at = where(path_, name.Mark()) + ": " + key.name + ": ";
      if (!name.IsScalar()) {
        throw BadInput(at + "write NAME: VALUE entries, each NAME a single value");
      }
      if (value.IsScalar()) {
        push(key, name.Scalar() + "=" + value.Scalar(), value.Mark());
        continue;
      }
      if (!value.IsSequence()) {
        throw BadInput(at + name.Scalar() + ": " + (value.IsNull() ? "no value" : "a map is no value") + "; write " +
                       name.Scalar() + ": VALUE or " + name.Scalar() + ": [VALUE, ...]");
      }
      for (const auto& element : value) {
        if (!element.IsScalar()) {
          throw BadInput(where(path_, element.Mark()) + ": " + key.name + ": " + name.Scalar() +
                         ": each element of the list is one value");
        }
        push(key, name.Scalar() + "=" + element.Scalar(), element.Mark());
      }
    }
  }

  // Every value passes through here on its way into values_. Flags are checked now because
  // tokens() later takes any word that is not true as false.
  void push(const Key& key, std::string value, const YAML::Mark& mark) {
    if (key.arity == Arity::flag && !is_true(value) && !is_false(value)) {
      throw BadInput(where(path_, mark) + ": " + key.name + ": '" + value +
                     "': this option is a flag, so write true or false");
    }
    // Paths are resolved before the value is stored, so the merged command line and the later
    // search for a value in an error message both use the resolved text.
    if (has_check(*key.option, file_check)) {
      value = from_directory(directory_, value);
    } else if (has_check(*key.option, file_after_equals_check)) {
      // Only the part behind the first '=' is a path: in directory runs, A=fw.bin becomes
      // A=runs/fw.bin. A value without '=' stays as written and is left to the option's own
      // parsing.
      if (const auto equals = value.find('='); equals != std::string::npos) {
        value = value.substr(0, equals + 1) + from_directory(directory_, value.substr(equals + 1));
      }
    }
    values_.push_back({key.name, std::move(value), mark.line + 1});
  }

  std::string path_;
  fs::path directory_;
  std::vector<Key> keys_;
  std::vector<ScenarioValue> values_;
};

std::string read_file(const std::string& path) {
  const std::string opening = "--scenario " + (path.empty() ? std::string("''") : path) + ": ";
  if (path.empty()) {
    throw BadInput(opening + "empty file name; give the scenario's YAML file" + run_usage_hint);
  }
  std::error_code error;
  // The overload with an error_code keeps a failed lookup from throwing a filesystem exception, so
  // the failure ends in a BadInput like the others.
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    throw BadInput(opening + "no such file; give the scenario's YAML file" + run_usage_hint);
  }
  if (!fs::is_regular_file(status)) {
    throw BadInput(opening + (fs::is_directory(status) ? "a directory" : "not a regular file") +
                   "; give the scenario's YAML file" + run_usage_hint);
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw BadInput(opening + "cannot read it (" + std::strerror(errno) + ")");
  }
  std::ostringstream text;
  // Inserting an empty buffer sets the fail bit of `text`, not of `file`, so an empty file passes
  // the check below and is refused by read_scenario() as empty.
  text << file.rdbuf();
  if (file.bad()) {
    throw BadInput(opening + "cannot read it (" + std::strerror(errno) + ")");
  }
  return text.str();
}

const char* const example = "e.g. until: Fft_process";

// The command line tokens a value stands for; a flag set to false stands for none.
std::vector<std::string> tokens(const ScenarioValue& value, const std::vector<Key>& keys) {
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == value.option; });
  if (key != keys.end() && key->arity == Arity::flag) {
    // A flag is written bare. push() has already made sure that the word is a true or a false one.
    return is_true(value.value) ? std::vector<std::string>{"--" + value.option} : std::vector<std::string>{};
  }
  if (value.option == "image") {
    // A path that starts with a dash would read as an option.
    return {value.value.rfind('-', 0) == 0 ? "./" + value.value : value.value};
  }
  // The '=' form keeps option and value in one token, so a value that starts with a dash is not
  // read as an option.
  return {"--" + value.option + "=" + value.value};
}

using Parse = std::function<CliRequest(const std::vector<std::string>&)>;

// The message of what `args` refuse, or empty when they parse.
std::string refusal(const Parse& parse, const std::vector<std::string>& args) {
  // Only BadInput counts as a refusal; another exception passes through to the caller.
  try {
    parse(args);
    // Empty text stands for success, so a BadInput has to carry a message for its refusal to be
    // noticed.
    return {};
  } catch (const BadInput& error) {
    return error.what();
  }
}

}  // namespace

// The static object lives until the program ends, so the reference can be handed out freely. An
// empty string is how a CLI11 check reports that it accepts the value.
const CLI::Validator& file_value() {
  static const CLI::Validator check([](std::string&) { return std::string(); }, "", file_check);
  return check;
}

const CLI::Validator& file_after_equals() {
  static const CLI::Validator check([](std::string&) { return std::string(); }, "", file_after_equals_check);
  return check;
}

std::vector<ScenarioValue> read_scenario(const std::string& path, CLI::App& run) {
  const std::string text = read_file(path);
  // Tested before the YAML parser runs, so a firmware image passed by mistake gets a message of
  // its own instead of a syntax error.
  if (text.find('\0') != std::string::npos) {
    throw BadInput("--scenario " + path + ": a binary file, not YAML (the image?); give the scenario's YAML file" +
                   run_usage_hint);
  }
  std::vector<YAML::Node> documents;
  try {
    // LoadAll rather than Load, which would return the first document and leave a second one
    // unnoticed.
    documents = YAML::LoadAll(text);
  } catch (const YAML::Exception& error) {
    throw BadInput(where(path, error.mark) + ": not YAML: " + error.msg);
  }
  // Text without any document gives an empty list and a document without content gives a null
  // node. This test comes first because the ones below index into the list.
  if (documents.empty() || documents[0].IsNull()) {
    throw BadInput(path + ": empty; a scenario is a map of options, " + std::string(example));
  }
  if (documents.size() > 1) {
    throw BadInput(where(path, documents[1].Mark()) +
                   ": a second YAML document; a scenario is one map of options, so remove the '---'");
  }
  const YAML::Node& map = documents[0];
  if (!map.IsMap()) {
    throw BadInput(where(path, map.Mark()) + ": a scenario is a map of options (" + example + "), not " +
                   (map.IsSequence() ? "a list" : "a single value"));
  }
  return Reader(path, run).read(map);
}

// Picks the image, writes the merged command line, parses it, places a refusal at its line and
// finally records which values came from the file. `parse` runs at least twice, so it must give
// the same answer for the same arguments.
CliRequest parse_with_scenario(const char* program, CLI::App& run, const std::string& path, const Parse& parse) {
  const std::vector<ScenarioValue> values = read_scenario(path, run);
  const std::vector<Key> keys = scenario_keys(run);
  const auto arity = [&](const std::string& name) {
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
    return key == keys.end() ? Arity::single : key->arity;
  };
  // The image is positional and is looked up by its bare name; the other options need their
  // dashes.
  const auto on_command_line = [&](const std::string& name) {
    return run.get_option(name == "image" ? name : "--" + name)->count() > 0;
  };

  std::string image;
  if (on_command_line("image")) {
    image = run.get_option("image")->results().front();
  }
  // Points into `values`, which stays unchanged for the rest of the function.
  const ScenarioValue* scenario_image = nullptr;
  for (const auto& value : values) {
    if (value.option == "image") {
      scenario_image = &value;
    }
  }
  if (image.empty() && scenario_image == nullptr) {
    throw BadInput("--scenario " + path + ": no image; give IMAGE on the command line or image: FILE in the scenario" +
                   run_usage_hint);
  }
  const std::vector<std::string> head{program, "run"};
  // The check above guarantees that scenario_image is set when `image` is empty. A typed image is
  // used as it stands, not resolved against the scenario's directory.
  const std::string image_token = image.empty() ? tokens(*scenario_image, keys).front() : image;

  // The run the command line makes of the file, written out again from what the command line's parse holds,
  // option by option, each value as --NAME=VALUE behind the image, so no option's list takes up the image and
  // the file's values of a repeatable option come before the command line's. A value the command line replaces
  // takes no part (nor is it checked).
  std::vector<std::string> merged = head;
  merged.push_back(image_token);
  // The file's values that really take part: only these are searched for the cause of a refusal or
  // recorded in the request.
  std::vector<ScenarioValue> used;
  if (image.empty()) {
    used.push_back(*scenario_image);
  }
  for (const CLI::Option* option : run.get_options()) {
    if (option->get_lnames().empty()) {
      continue;
    }
    const std::string name = option->get_lnames().front();
    const bool typed = option->count() > 0;
    for (const auto& value : values) {
      // With set a=1 in the file and --set a=2 typed, the line gets --set=a=1, then --set=a=2.
      // With `until` in both, only the typed value is written.
      if (value.option == name && (!typed || arity(name) == Arity::several)) {
        const auto value_tokens = tokens(value, keys);
        merged.insert(merged.end(), value_tokens.begin(), value_tokens.end());
        used.push_back(value);
      }
    }
    for (const auto& result : option->results()) {
      merged.push_back("--" + name + "=" + result);
    }
  }

  // A refusal that one value of the file reproduces on its own is that value's, at its line.
  const auto value_at_fault = [&](const std::string& message) -> const ScenarioValue* {
    // Messages are compared whole, so a value that is refused alone for a different reason, such
    // as a missing companion option, is not blamed.
    for (const auto& value : used) {
      std::vector<std::string> args = head;
      args.push_back(image_token);
      const auto value_tokens = tokens(value, keys);
      // The image is already in `args`, and a flag set to false has no token to try.
      if (value.option == "image" || value_tokens.empty()) {
        continue;
      }
      args.insert(args.end(), value_tokens.begin(), value_tokens.end());
      if (refusal(parse, args) == message) {
        return &value;
      }
    }
    return nullptr;
  };
  if (const std::string message = refusal(parse, merged); !message.empty()) {
    if (const ScenarioValue* value = value_at_fault(message)) {
      throw BadInput(path + ":" + std::to_string(value->line) + ": " + message);
    }
    // Values that refuse each other: the line of the file's option the refusal names first.
    const ScenarioValue* named = nullptr;
    size_t first = std::string::npos;
    for (const auto& value : used) {
      const std::string option = "--" + value.option;
      // The search goes on after a hit that is only the start of a longer name: --trace inside
      // --trace-file is followed by '-', not by a space, a colon or the end.
      for (size_t at = message.find(option); at != std::string::npos; at = message.find(option, at + 1)) {
        const size_t end = at + option.size();
        if ((end == message.size() || message[end] == ' ' || message[end] == ':') && at < first) {
          named = &value;
          first = at;
        }
      }
    }
    throw BadInput(named != nullptr ? path + ":" + std::to_string(named->line) + ": " + message : message);
  }
  // refusal() keeps only the message, so the accepted line is parsed again to get its request.
  CliRequest request = parse(merged);
  request.scenario = path;
  // A value the command line gives as well is the command line's as much as the file's: not located.
  for (const auto& value : used) {
    bool typed_too = false;
    // Only a repeatable option can have values from both sides; a single one is in `used` only
    // when the command line did not give it.
    if (value.option != "image" && arity(value.option) == Arity::several) {
      const auto& results = run.get_option("--" + value.option)->results();
      typed_too = std::find(results.begin(), results.end(), value.value) != results.end();
    }
    if (!typed_too) {
      request.scenario_values.push_back(value);
    }
  }
  return request;
}

std::string locate_in_scenario(const std::string& scenario, const std::vector<ScenarioValue>& values,
                               const std::string& message) {
  // Goes through the values in the order of the file and stops at the first match; a message that
  // matches none is returned unchanged.
  for (const auto& value : values) {
    const std::string at = scenario + ":" + std::to_string(value.line) + ": ";
    if (value.option == "image") {
      // The image has no option name to look for, so its path anywhere in the message is enough.
      if (message.find(value.value) != std::string::npos) {
        return at + message;
      }
      continue;
    }
    const std::string opening = "--" + value.option + " ";
    if (message.rfind(opening, 0) != 0) {
      continue;
    }
    const std::string rest = message.substr(opening.size());
    // What the option's message echoes: the whole value, its NAME before '=' or one of its comma-separated names.
    std::vector<std::string> echoes{value.value, value.value.substr(0, value.value.find('='))};
    // For 'ab,cd' of size 5 the comma at 2 gives 'ab' and start 3; with no further comma, min()
    // turns npos into 5, which gives 'cd' and start 6, and the loop ends.
    for (size_t start = 0; start < value.value.size();) {
      const size_t comma = std::min(value.value.find(',', start), value.value.size());
      echoes.push_back(value.value.substr(start, comma - start));
      start = comma + 1;
    }
    for (const auto& echo : echoes) {
      // An echo must end at a boundary, so 'foo' does not claim a message about 'foobar'. Empty
      // echoes, as from two commas in a row, are skipped because they would match the start of any
      // text.
      if (!echo.empty() && rest.rfind(echo, 0) == 0 &&
          (rest.size() == echo.size() || rest[echo.size()] == ':' || rest[echo.size()] == ' ')) {
        return at + message;
      }
    }
  }
  return message;
}

}  // namespace vboard::cli
