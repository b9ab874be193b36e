#pragma once
// The `vboard` command: its subcommands, outputs and exit codes (see cli/vboard_main.cpp).

namespace vboard::cli {

// Runs the command line `argv` as `vboard` does and returns the process's exit code.
int vboard_main(int argc, char** argv);

}  // namespace vboard::cli
