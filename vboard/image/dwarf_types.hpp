#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class TypeKind {
  signed_integer,
  unsigned_integer,
  boolean,
  character,
  floating,
  enumeration,
  structure,
  array,
  pointer,
  other
};

struct VariableType;

struct TypeMember {
  std::string name;
  uint32_t offset = 0;  // bytes from the start of the structure
  const VariableType* type = nullptr;
  // A bit-field: `bit_size` bits from bit `bit_offset` (counted from the least significant bit of the byte at
  // `offset`, little-endian); 0 for an ordinary member.
  uint32_t bit_size = 0;
  uint32_t bit_offset = 0;
};

struct Enumerator {
  std::string name;
  int64_t value = 0;
};

// A type as the image's DWARF describes it, typedefs and qualifiers (const, volatile) looked through; a typedef
// of a base type or an enumeration keeps the typedef's name ("uint32_t"), an unnamed structure takes its typedef's.
struct VariableType {
  TypeKind kind = TypeKind::other;
  std::string name;        // as C++ writes it: "uint32_t", "UART_HandleTypeDef", "float[2048]", "USART_TypeDef *"
  uint32_t size = 0;       // bytes
  bool is_signed = false;  // character and enumeration: the signedness of their values
  bool is_union = false;   // structure: a union (every member at offset 0)
  std::vector<TypeMember> members;        // structure
  std::vector<Enumerator> enumerators;    // enumeration
  const VariableType* element = nullptr;  // array: the element type; pointer: the target (nullptr for void)
  uint32_t count = 0;                     // array: elements of the first dimension (0: not known)
};

struct GlobalVariable {
  std::string name;
  uint32_t address = 0;
  const VariableType* type = nullptr;  // owned by the DwarfTypes that found it
};

// The image's global and file-scope variables with their types, from its DWARF information through elfutils'
// libdw. Variables are indexed when the file is opened, types are read on first use. An image without debug
// information finds nothing. Not safe for use from several threads at once.
class DwarfTypes {
 public:
  // BadInput when the file cannot be opened.
  static DwarfTypes open(const std::string& path);
  ~DwarfTypes();
  DwarfTypes(DwarfTypes&&) noexcept;
  DwarfTypes& operator=(DwarfTypes&&) noexcept;

  [[nodiscard]] bool has_debug_info() const;
  // A variable with a static address (DW_OP_addr), by its name as the source declares it.
  [[nodiscard]] std::optional<GlobalVariable> find(const std::string& name) const;

 private:
  struct State;
  explicit DwarfTypes(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vboard
