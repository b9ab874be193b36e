#pragma once

namespace vboard::cli {

// `vboard inject IMAGE [options]` and `vboard inject merge FILE...`: parses its own command line (argv[1] is
// "inject"), runs, prints the report on standard output and returns the exit code (0, or 64 for bad usage or
// input, through BadInput).
int inject_main(int argc, const char* const* argv);

}  // namespace vboard::cli
