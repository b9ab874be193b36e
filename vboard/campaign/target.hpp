#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/machine.hpp"
#include "campaign/fault_space.hpp"

namespace vboard::campaign {

// How a run with one fault ended, compared with the golden run.
enum class Outcome {
  masked,    // idle, with the result bit-identical to the golden run's
  detected,  // one of the firmware's own failure stops
  silent,    // idle although the result differs: the check's blind spot
  hang,      // still running at the time limit
  crash,     // lockup, an interrupt storm, or the default handler
};
inline constexpr size_t outcome_count = 5;
inline constexpr std::array<std::string_view, outcome_count> outcome_names{"masked", "detected", "silent", "hang",
                                                                           "crash"};
inline std::string_view outcome_name(Outcome outcome) {
  return outcome_names[static_cast<size_t>(outcome)];
}

// What a branch to itself at some address means for the firmware.
enum class SpinMeaning { idle, detected, crash, other };

// Memory a memory fault can hit: spans of words, taken as one run of words.
struct WordSpan {
  uint32_t base = 0;
  uint32_t words = 0;
};
using WordRegion = std::vector<WordSpan>;

// Where an instruction comes from, for the report.
struct InstructionInfo {
  std::string function;     // innermost scope, an inlined one included
  std::string symbol;       // the function of the symbol table that holds it
  std::string file;         // source file and line, empty without debug information
  int line = 0;
  std::string instruction;  // disassembled, or the encoding in hex
};

// What a campaign needs to know of the program it injects into. Implemented for the firmware image
// (FirmwareTarget) and, in the tests, for hand-assembled code.
class CampaignTarget {
 public:
  virtual ~CampaignTarget() = default;
  // A new board standing at the window's first instruction, before it executes (the golden run's).
  [[nodiscard]] virtual std::unique_ptr<Machine> board_at_start() const = 0;
  // A new board a checkpoint can be restored into (the image loaded, if any); by default one at the start.
  [[nodiscard]] virtual std::unique_ptr<Machine> new_board() const { return board_at_start(); }
  // Where the window ends, with the board at its start: the first time the core is about to execute this
  // address, the window is over (that instruction is not part of it).
  [[nodiscard]] virtual uint32_t window_end(Machine& start) const = 0;
  [[nodiscard]] virtual SpinMeaning spin_meaning(uint32_t pc) const = 0;
  // The name of the stop at `pc`, for the report ("Fft_process", "Default_Handler").
  [[nodiscard]] virtual std::string stop_name(uint32_t pc) const = 0;
  // The words an idle run is compared on with the golden run. The first is the check's result (testIndex).
  [[nodiscard]] virtual std::vector<uint32_t> result(Machine& board) const = 0;
  // The words of `region` as the board stands now; empty when the program has no such memory.
  [[nodiscard]] virtual WordRegion region(MemoryRegion region, Machine& board) const = 0;
  // For the report; called on the campaign's own thread only, after the runs.
  [[nodiscard]] virtual InstructionInfo describe(uint32_t address, Machine& board) const;
};

}  // namespace vboard::campaign
