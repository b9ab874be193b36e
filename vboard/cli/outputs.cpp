/*
 * Guards the files a run is about to write, then opens those the command itself owns. A request's
 * file outputs are gathered into one list that keeps the option text beside each path, so a
 * refusal can quote what was asked for. Each path is reduced to an identity and compared with the
 * inputs and with the outputs before it. The check reads only file metadata and throws at the
 * first clash, so it has to come before the constructor that opens the outputs.
 */
#include "cli/outputs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/error.hpp"

namespace vboard::cli {
namespace {

struct Named {
  std::string option;  // "--trace-file t.txt", as typed
  std::string path;
};

// When stat fails, exists stays false and dev and ino stay zero, so those two mean something only
// while exists is true. The path in normal is filled in either case.
struct Identity {
  bool exists = false;
  bool device = false;  // a character device: may take several outputs
  dev_t dev = 0;
  ino_t ino = 0;
  std::string normal;
};

// stat follows symbolic links, so a link and its target get the same dev and ino. A failure is not
// reported here: the path simply counts as not existing yet.
Identity identity(const std::string& path) {
  Identity id;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.device = S_ISCHR(info.st_mode);
    id.dev = info.st_dev;
    id.ino = info.st_ino;
  }
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // Resolves the part of the path that exists and keeps the rest, so an output not yet created
  // still gets a comparable name: from /w, "./t.txt" and "t.txt" both become /w/t.txt if neither
  // exists. If this fails, the absolute path is tidied by text alone.
  auto normal = std::filesystem::weakly_canonical(absolute, error);
  id.normal = (error ? absolute : normal).lexically_normal().string();
  return id;
}

// Names decide only when at least one side does not exist. Two existing hard links to one file
// have different names but match here by inode.
bool same_file(const Identity& a, const Identity& b) {
  if (a.exists && b.exists) {
    return a.dev == b.dev && a.ino == b.ino;
  }
  return a.normal == b.normal;
}

// The order matters for messages: of two clashing outputs, the later one in this list is named
// first and the earlier one as the file it collides with. A UART on "-" is standard output, not a
// file, and stays out. A trace or log without a file is not listed either, so both may share
// standard error.
std::vector<Named> file_outputs(const CliRequest& request) {
  std::vector<Named> outputs;
  for (const auto& uart : request.run.uarts) {
    if (uart.path != "-") {
      outputs.push_back({"--uart " + uart.instance + "=" + uart.path, uart.path});
    }
  }
  if (!request.trace_file.empty()) {
    outputs.push_back({"--trace-file " + request.trace_file, request.trace_file});
  }
  if (!request.log_file.empty()) {
    outputs.push_back({"--log-file " + request.log_file, request.log_file});
  }
  if (!request.clock_graph.empty()) {
    outputs.push_back({"--clock-graph " + request.clock_graph, request.clock_graph});
  }
  if (request.screenshot) {
    outputs.push_back({"--screenshot " + *request.screenshot, *request.screenshot});
  }
  if (request.save_state) {
    outputs.push_back({"--save-state " + *request.save_state, *request.save_state});
  }
  if (request.run.vcd) {
    outputs.push_back({"--vcd " + *request.run.vcd, *request.run.vcd});
  }
  return outputs;
}

const char* const hint = "; run 'vboard run --help' for the options";

}  // namespace

// The stream checks come first because they need only the request and the stream flags. With both
// --json and a closed standard output, a raw UART is refused for the JSON.
void refuse_clashing_outputs(const CliRequest& request, StandardStreams streams) {
  for (const auto& uart : request.run.uarts) {
    if (uart.path != "-") {
      continue;
    }
    const std::string option = "--uart " + uart.instance + "=-";
    if (request.json) {
      throw BadInput(option +
                     " with --json: the raw bytes would go to standard output ahead of the JSON; capture "
                     "to a file instead (--uart " +
                     uart.instance + "=FILE)" + hint);
    }
    if (streams.stdout_closed) {
      throw BadInput(option + ": standard output is closed; capture to a file (--uart " + uart.instance + "=FILE)");
    }
  }
  if (request.run.trace.any() && request.trace_file.empty() && streams.stderr_closed) {
    throw BadInput("--trace: standard error, where the trace goes, is closed; add --trace-file FILE");
  }
  if (request.run.log != 0 && request.log_file.empty() && streams.stderr_closed) {
    throw BadInput("--log: standard error, where the event log goes, is closed; add --log-file FILE");
  }
  const auto outputs = file_outputs(request);
  const Identity image = identity(request.image);
  const std::optional<Identity> state =
      request.load_state ? std::optional(identity(*request.load_state)) : std::nullopt;
  const std::optional<Identity> scenario =
      request.scenario.empty() ? std::nullopt : std::optional(identity(request.scenario));
  // Runs parallel to outputs: seen[j] is the identity of outputs[j]. The inner loop reads only j <
  // i, so each pair is compared once and those entries are already filled.
  std::vector<Identity> seen;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Identity id = identity(outputs[i].path);
    if (same_file(id, image)) {
      throw BadInput(outputs[i].option + ": that is the image " + request.image +
                     "; writing there would destroy it, so name another file");
    }
    if (state && same_file(id, *state)) {
      throw BadInput(outputs[i].option + ": that is the --load-state file " + *request.load_state +
                     " the run starts from; writing there would destroy it, so name another file");
    }
    // A character device is exempt here and between outputs, since writing to it replaces no file
    // contents. The image and saved-state checks above have no such exemption.
    if (scenario && !id.device && same_file(id, *scenario)) {
      throw BadInput(outputs[i].option + ": that is the --scenario file " + request.scenario +
                     " the run's options come from; writing there would destroy it, so name another file");
    }
    for (size_t j = 0; j < i; ++j) {
      if (!id.device && same_file(id, seen[j])) {
        throw BadInput(outputs[i].option + ": the same file as " + outputs[j].option +
                       "; the second would overwrite the first, so give each output its own file");
      }
    }
    seen.push_back(id);
  }
}

// An output that was not requested leaves its optional empty, so callers must test before using
// one. The trace and the log depend on being switched on: a file name alone opens nothing here.
// The second argument repeats the option as typed, in the same wording as the clash messages.
CommandOutputs::CommandOutputs(const CliRequest& request) {
  if (request.run.trace.any()) {
    if (request.trace_file.empty()) {
      trace.emplace(OutputFile::standard_error("the trace on standard error"));
    } else {
      trace.emplace(request.trace_file, "--trace-file " + request.trace_file);
    }
  }
  if (request.run.log != 0) {
    if (request.log_file.empty()) {
      log.emplace(OutputFile::standard_error("the event log on standard error"));
    } else {
      log.emplace(request.log_file, "--log-file " + request.log_file);
    }
  }
  if (!request.clock_graph.empty()) {
    clock_graph.emplace(request.clock_graph, "--clock-graph " + request.clock_graph);
  }
  if (request.screenshot) {
    screenshot.emplace(*request.screenshot, "--screenshot " + *request.screenshot);
  }
  if (request.save_state) {
    // The only output here that asks for the whole writing mode; the others take OutputFile's
    // default.
    save_state.emplace(*request.save_state, "--save-state " + *request.save_state, OutputFile::Writing::whole);
  }
}

}  // namespace vboard::cli
