#pragma once
// GDB's "monitor" commands on the board: what the command line asks of a run, asked at GDB's prompt of the
// board where it stands. Registers by name with their fields decoded (the models' own tables, as --print and
// `vboard regs` show them), the board's faults and one injected now, virtual time, the register trace started or
// stopped (as --trace mmio=...), the board's logs, and a reset. An unknown command, register, peripheral or fault
// is answered with the closest names; every answer is text for GDB's console, errors included, so a mistyped
// name never stops a GDB script.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/firmware_run.hpp"
#include "board/machine.hpp"

namespace vboard::debug {

class BoardMonitor {
 public:
  // `run` (may be nullptr) is the firmware run the machine belongs to: it names functions and takes the trace.
  BoardMonitor(Machine& machine, FirmwareRun* run) : machine_(machine), run_(run) {}

  // The answer to one command line, ending in a newline.
  std::string answer(std::string_view command);

  // The commands by name, for "help" and the suggestions.
  static const std::vector<std::string>& command_names();

 private:
  std::string help() const;
  std::string reset(const std::vector<std::string>& args);
  std::string log() const;
  std::string time() const;
  std::string reg(const std::vector<std::string>& args) const;
  std::string regs(const std::vector<std::string>& args) const;
  std::string faults() const;
  std::string fault(const std::vector<std::string>& args);
  std::string trace(const std::vector<std::string>& args);
  [[nodiscard]] std::string where() const;  // "0x080047fe in main"
  [[nodiscard]] const SymbolTable& symbols() const;

  Machine& machine_;
  FirmwareRun* run_;
  SymbolTable no_symbols_;
};

}  // namespace vboard::debug
