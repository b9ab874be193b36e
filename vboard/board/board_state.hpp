#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/state_stream.hpp"

namespace vboard {

// A board at one moment: the sum of what each owner of state wrote about itself (the core, the exception
// state, the clock, the event queue, the logs, the run loop, each memory, each model, and for a firmware run
// its own progress and the flight recorder), one named section per owner, with the identity of the image the
// board was running. `Machine::snapshot` and `FirmwareRun::snapshot` make one; `restore` puts a board back
// exactly there, whether the board ran on since or is fresh.
//
// How a test starts from a booted board instead of booting again:
//
//   static const BoardState booted = [] {
//     FirmwareRun run(firmware(), options);
//     run.run_until(RunPause{.function = "Fft_init"});   // or run() to idle
//     return run.snapshot();
//   }();
//   FirmwareRun run(firmware(), options);  // each test: a fresh board ...
//   run.restore(booted);                   // ... exactly where the boot left it
//   const RunReport report = run.run();    // runs on with this run's options
//
// As a file (`--save-state`, `--load-state`) the state is the same sections in the format described at
// `encode_board_state` below.
struct BoardState {
  struct Section {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::string image;      // the image's file, for messages
  uint64_t image_id = 0;  // image_identity() of its loadable contents
  std::vector<Section> sections;

  void add(std::string name, StateWriter&& writer) { sections.push_back(Section{std::move(name), writer.take()}); }
  // The section's reader; BadState when the state has none of that name.
  [[nodiscard]] StateReader reader(const std::string& name) const;
  [[nodiscard]] bool has(const std::string& name) const;
};

// The board state file, version 3 (all numbers little-endian):
//
//   offset  size  field
//   0       8     magic "VBSTATE\0"
//   8       4     format version (3; version 2 added the event log to the "logs" section, version 3 the
//                 "ITCM RAM" section)
//   12      4     section count N
//   16      8     image identity (FNV-1a 64 over each loadable segment's address, size and bytes)
//   24      8     length L of the image name, then L bytes of it (the path the state was saved from)
//   ...           N sections, each: 8 bytes name length, the name, 8 bytes content length, the content
//   end - 8 8     FNV-1a 64 over every byte before it
//
// Each section's content is what its owner's save_state writes (see the owners' declarations); nothing in it is
// host-dependent (fixed widths, no pointers), so a file moves between machines. A file is refused (BadState,
// which the command reports with exit 64 in one line) when it is shorter than a header, has another magic or
// version, a length that runs past the end, bytes after the last section, or a checksum that does not match;
// a section that its owner cannot read completely is refused by that owner.
inline constexpr uint32_t board_state_version = 3;
std::vector<uint8_t> encode_board_state(const BoardState& state);
// `source` names the file in messages.
BoardState decode_board_state(std::span<const uint8_t> bytes, const std::string& source);

void write_board_state_file(const std::string& path, const BoardState& state);
BoardState read_board_state_file(const std::string& path);

}  // namespace vboard
