#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "board/machine.hpp"
#include "image/dwarf_types.hpp"

namespace vboard {

// One step of a variable path: .member, ->member, [index] or [first:end] (a slice, last step only).
struct PathStep {
  enum class Kind { member, arrow, index, slice } kind = Kind::member;
  std::string member;
  uint64_t first = 0;
  uint64_t end = 0;  // slice: one past the last element
  // How the step moves the address: first read a pointer there (->, [] on a pointer), then add `add` bytes.
  bool deref = false;
  uint64_t add = 0;
  std::string prefix;  // the path before this step, for the messages
};

// A variable path checked against the types: `huart1.Init.BaudRate`, `hltdc.LayerCfg[0].WindowX1`,
// `testInput_f32_10khz[0:8]`, `huart1.Instance->BRR`.
struct VariablePath {
  std::string text;
  GlobalVariable root;
  std::vector<PathStep> steps;
  const VariableType* type = nullptr;  // what the path names (a slice: the element type)
  bool slice = false;
  uint32_t bit_size = 0;  // the path ends at a bit-field: its width and first bit
  uint32_t bit_offset = 0;
};

// A value read from the board, as a tree: a scalar, a structure's members or an array's elements.
struct VariableValue {
  enum class Kind { scalar, structure, array, unreadable } kind = Kind::scalar;
  std::string text;  // scalar: as printed ("115200", "-89.45", "true", "HAL_OK", "65 'A'", "0x40011000");
                     // unreadable: why
  // scalar, for JSON: a whole number, a float, a bool or a string (an enumerator's name)
  std::variant<int64_t, uint64_t, double, bool, std::string> json;
  std::string name;                     // a structure's member: its name
  std::vector<VariableValue> members;   // structure, each with its name
  std::vector<VariableValue> elements;  // array: the first ones
  uint64_t more = 0;                    // array: elements left out to keep the report bounded
};

// At most this many elements of one array are read into a value, and this many scalars in all.
inline constexpr uint64_t max_printed_elements = 64;
inline constexpr uint64_t max_printed_scalars = 1024;

// The value as the text report shows it: `{ Init = { BaudRate = 115200, ... }, ... }`, `[ 1.5, -2, ... (8 more) ]`.
std::string format_variable(const VariableValue& value);

// Typed reads and writes of the image's variables on a board, as a debugger's print and set var do. Pointers
// are followed on the board at the moment of the access, through its debugger reads (peripheral registers
// without side effects). Errors are BadInput with one line naming the path and the fix.
class VariableAccess {
 public:
  VariableAccess(const DwarfTypes& types, Machine& machine) : types_(types), machine_(machine) {}

  // Whether `text` starts with the name of a variable the DWARF information describes.
  [[nodiscard]] bool names_variable(const std::string& text) const;
  // Parses and checks the path against the types (members exist, indices in range of the arrays); `option`
  // ("--print", "--set") opens the error messages.
  [[nodiscard]] VariablePath resolve(const std::string& text, const std::string& option) const;
  // Checks that `value` (as typed after the '=') fits the path's type; throws BadInput naming the type when not.
  void check_value(const VariablePath& path, const std::string& value) const;
  [[nodiscard]] VariableValue read(const VariablePath& path) const;
  // Writes `value` (the text after the '='); a path that is not a scalar is refused.
  void write(const VariablePath& path, const std::string& value);
  // Checks that the raw bit pattern `bits` fits the path's width.
  void check_bits(const VariablePath& path, uint64_t bits) const;
  // Writes the raw bit pattern `bits` at the path's width (library callers that give no text).
  void write_bits(const VariablePath& path, uint64_t bits);

 private:
  [[nodiscard]] uint32_t address_of(const VariablePath& path) const;

  const DwarfTypes& types_;
  Machine& machine_;
};

}  // namespace vboard
