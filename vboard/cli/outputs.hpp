#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/output_file.hpp"
#include "cli/options.hpp"

namespace vboard::cli {

// Where standard output and standard error stand when the command starts.
struct StandardStreams {
  bool stdout_closed = false;
  bool stderr_closed = false;
};

// The run's outputs are checked before anything runs, each BadInput with the option that named it: an output
// on the image's own file (it would destroy the image), on the --load-state or --scenario file the run reads, two outputs on one file (the last writer would win),
// raw UART bytes on standard output under --json (the JSON would not parse), an output on a closed standard
// stream. Files are compared by identity: device and inode where the file exists, the normalised absolute
// path (symbolic links resolved) otherwise. Character devices such as /dev/null may take several outputs.
void refuse_clashing_outputs(const CliRequest& request, StandardStreams streams);

// The command's own outputs (the UART captures and the VCD are the run's, opened by it in the same way), opened
// before the run (OutputFile), so a path that cannot be written is bad input before anything ran: the trace's
// text (its file, or standard error), the event log's, the clock graph, the screenshot and the saved state
// (written whole).
struct CommandOutputs {
  explicit CommandOutputs(const CliRequest& request);
  std::optional<OutputFile> trace;
  std::optional<OutputFile> log;  // the event log's lines (--log): its file, or standard error
  std::optional<OutputFile> clock_graph;
  std::optional<OutputFile> screenshot;
  std::optional<OutputFile> save_state;
};

}  // namespace vboard::cli
