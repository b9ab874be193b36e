#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct SourceLocation {
  std::string file;  // as the compiler recorded it, shortened to its last two path components ("Src/main.cpp")
  int line = 0;
};

// A function that holds an address: an inlined subroutine or the subprogram around it.
struct SourceScope {
  std::string function;
  bool inlined = false;
  // For an inlined scope: where its parent called it (DW_AT_call_file, DW_AT_call_line).
  std::optional<SourceLocation> call_site;
};

// The core state one frame is unwound from: r0-r15 (DWARF register numbers 0-15) and a copy of the stack from
// `stack_base` (normally SP).
struct FrameSnapshot {
  std::array<uint32_t, 16> registers{};
  uint32_t stack_base = 0;
  std::vector<uint32_t> stack;  // words from stack_base up
};

// The image's DWARF line, scope and call-frame information, read with elfutils' libdw: what addr2line and a
// debugger's backtrace show. An image without debug information gives empty answers, not errors. Not safe for
// use from several threads at once.
class SourceLines {
 public:
  // BadInput when the file cannot be opened.
  static SourceLines open(const std::string& path);
  ~SourceLines();
  SourceLines(SourceLines&&) noexcept;
  SourceLines& operator=(SourceLines&&) noexcept;

  [[nodiscard]] bool has_debug_info() const;
  // The source line of the instruction at `address`.
  [[nodiscard]] std::optional<SourceLocation> line_at(uint32_t address) const;
  // The functions around `address`, innermost first (inlined subroutines, then their subprogram).
  [[nodiscard]] std::vector<SourceScope> scopes_at(uint32_t address) const;
  // The address the function executing at `snapshot` returns to, from its call-frame information (the
  // return-address rule of .debug_frame; LR itself where the frame has not saved it). Thumb bit cleared.
  [[nodiscard]] std::optional<uint32_t> return_address(const FrameSnapshot& snapshot) const;

 private:
  struct State;
  explicit SourceLines(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vboard
