// Variables and their types through libdw: the units' top-level DW_TAG_variable entries (and those inside
// namespaces) with a DW_OP_addr location, and the type tree below DW_AT_type (base types, enumerations,
// structures, unions and classes, arrays with their subranges, pointers, typedefs and qualifiers).

#include "image/dwarf_types.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "base/error.hpp"

namespace vboard {

// Kept behind a pointer so that moving the DwarfTypes leaves this object, and with it the
// VariableType addresses already handed out, in place. The deque owns the types; built and the
// element and member pointers only refer to them.
struct DwarfTypes::State {
  int fd = -1;
  Dwarf* dwarf = nullptr;
  std::map<std::string, Dwarf_Off> variables;  // name -> the DIE with its location
  std::deque<VariableType> types;              // stable addresses
  std::map<Dwarf_Off, const VariableType*> built;
  ~State() {
    // libdw reads through the descriptor, which dwarf_begin does not take over, so the session
    // ends first and the descriptor is closed after it.
    if (dwarf != nullptr) {
      dwarf_end(dwarf);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  const VariableType* build(Dwarf_Die* die, int depth = 0);
};

namespace {

// The integrating lookup also follows DW_AT_specification and DW_AT_abstract_origin, so a variable
// defined apart from its declaration still gets the declaration's name. An unnamed DIE gives an
// empty string.
std::string name_of(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, DW_AT_name, &attribute) != nullptr) {
    if (const char* name = dwarf_formstring(&attribute); name != nullptr) {
      return name;
    }
  }
  return {};
}

std::optional<Dwarf_Word> unsigned_attribute(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (dwarf_attr_integrate(die, name, &attribute) == nullptr || dwarf_formudata(&attribute, &value) != 0) {
    return std::nullopt;
  }
  return value;
}

bool type_of(Dwarf_Die* die, Dwarf_Die* type) {
  Dwarf_Attribute attribute;
  return dwarf_attr_integrate(die, DW_AT_type, &attribute) != nullptr && dwarf_formref_die(&attribute, type) != nullptr;
}

// Only a location made of one address operation counts: a register, a frame offset or a longer
// expression gives nothing, and the variable stays out of the index.
std::optional<uint32_t> static_address(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr(die, DW_AT_location, &attribute) == nullptr) {
    return std::nullopt;
  }
  Dwarf_Op* ops = nullptr;
  size_t count = 0;
  if (dwarf_getlocation(&attribute, &ops, &count) != 0 || count != 1) {
    return std::nullopt;
  }
  if (ops[0].atom == DW_OP_addr || ops[0].atom == DW_OP_addrx) {
    return static_cast<uint32_t>(ops[0].number);
  }
  return std::nullopt;
}

void index_variables(Dwarf_Die* parent, std::map<std::string, Dwarf_Off>& variables) {
  Dwarf_Die child;
  for (int more = dwarf_child(parent, &child); more == 0; more = dwarf_siblingof(&child, &child)) {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_namespace) {
      // Names are indexed without their namespace, so a variable x inside a namespace and a global
      // x compete for one entry, and the one met first keeps it.
      index_variables(&child, variables);
      continue;
    }
    if (tag != DW_TAG_variable || !static_address(&child)) {
      continue;
    }
    const std::string name = name_of(&child);
    if (!name.empty()) {
      variables.emplace(name, dwarf_dieoffset(&child));  // the first unit's wins, as the linker's would
    }
  }
}

VariableType simple_type(TypeKind kind, std::string name, uint32_t size) {
  VariableType type;
  type.kind = kind;
  type.name = std::move(name);
  type.size = size;
  return type;
}

}  // namespace

// Turns one type DIE into a VariableType, once per offset: later calls return the entry in built.
// It recurses into targets, members and elements, with depth counting the nested calls. The result
// is never null and lives as long as the State.
const VariableType* DwarfTypes::State::build(Dwarf_Die* die, int depth) {
  const Dwarf_Off offset = dwarf_dieoffset(die);
  if (const auto found = built.find(offset); found != built.end()) {
    return found->second;
  }
  const int tag = dwarf_tag(die);
  Dwarf_Die target;
  const bool has_target = type_of(die, &target);
  // Qualifiers and typedefs are looked through; a chain deeper than any real one is a corrupt file.
  if (tag == DW_TAG_const_type || tag == DW_TAG_volatile_type || tag == DW_TAG_restrict_type ||
      tag == DW_TAG_atomic_type || tag == DW_TAG_typedef) {
    // A qualifier without a target is plain void, as in const void *. The depth test also ends a
    // chain that leads back to itself, since a qualifier or typedef enters built only after its
    // target is resolved.
    if (!has_target || depth > 64) {
      types.push_back(simple_type(TypeKind::other, tag == DW_TAG_typedef ? name_of(die) : "void", 0));
      built[offset] = &types.back();
      return &types.back();
    }
    const VariableType* underlying = build(&target, depth + 1);
    const bool scalar = underlying->kind != TypeKind::structure && underlying->kind != TypeKind::array &&
                        underlying->kind != TypeKind::pointer;
    // The copy gets the typedef's name and leaves the original entry alone: with typedef unsigned
    // int uint32_t, one entry says "unsigned int" and another "uint32_t". Structures, arrays and
    // pointers are shared instead.
    if (tag == DW_TAG_typedef && scalar) {
      types.push_back(*underlying);
      types.back().name = name_of(die);
      underlying = &types.back();
    } else if (tag == DW_TAG_typedef && underlying->kind == TypeKind::structure && underlying->name.empty()) {
      // Renamed in place, so pointers to the structure see the name too. The first typedef to get
      // here wins; a second one finds the name no longer empty. The cast is allowed because the
      // object in the deque is not const.
      const_cast<VariableType*>(underlying)->name = name_of(die);
    }
    built[offset] = underlying;
    return underlying;
  }
  types.push_back(VariableType{});
  // The reference stays good while the recursive calls below append more types: push_back on a
  // deque does not move existing elements. With a vector it would dangle.
  VariableType& type = types.back();
  built[offset] = &type;  // before the members: a structure may point to itself
  type.name = name_of(die);
  type.size = static_cast<uint32_t>(unsigned_attribute(die, DW_AT_byte_size).value_or(0));
  switch (tag) {
    case DW_TAG_base_type: {
      switch (unsigned_attribute(die, DW_AT_encoding).value_or(0)) {
        case DW_ATE_signed:
          type.kind = TypeKind::signed_integer;
          break;
        case DW_ATE_unsigned:
          type.kind = TypeKind::unsigned_integer;
          break;
        case DW_ATE_boolean:
          type.kind = TypeKind::boolean;
          break;
        case DW_ATE_float:
          type.kind = TypeKind::floating;
          break;
        case DW_ATE_signed_char:
          type.kind = TypeKind::character;
          type.is_signed = true;
          break;
        case DW_ATE_unsigned_char:
        case DW_ATE_UTF:
          type.kind = TypeKind::character;
          break;
        default:
          type.kind = TypeKind::other;
      }
      type.is_signed = type.is_signed || type.kind == TypeKind::signed_integer;
      break;
    }
    case DW_TAG_enumeration_type: {
      type.kind = TypeKind::enumeration;
      if (has_target) {
        // Settled before the enumerators are read, because it decides how their bytes are taken:
        // the byte 0xff is -1 for a signed underlying type and 255 for an unsigned one.
        type.is_signed = build(&target, depth + 1)->is_signed;
      }
      Dwarf_Die child;
      for (int more = dwarf_child(die, &child); more == 0; more = dwarf_siblingof(&child, &child)) {
        Dwarf_Attribute attribute;
        if (dwarf_tag(&child) != DW_TAG_enumerator || dwarf_attr(&child, DW_AT_const_value, &attribute) == nullptr) {
          continue;
        }
        Dwarf_Sword value = 0;
        Dwarf_Word unsigned_value = 0;
        if (type.is_signed ? dwarf_formsdata(&attribute, &value) != 0
                           : dwarf_formudata(&attribute, &unsigned_value) != 0) {
          continue;
        }
        type.enumerators.push_back(
            Enumerator{name_of(&child), type.is_signed ? value : static_cast<int64_t>(unsigned_value)});
      }
      break;
    }
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type: {
      type.kind = TypeKind::structure;
      type.is_union = tag == DW_TAG_union_type;
      Dwarf_Die child;
      for (int more = dwarf_child(die, &child); more == 0; more = dwarf_siblingof(&child, &child)) {
        const int child_tag = dwarf_tag(&child);
        Dwarf_Die member_type;
        // Static members are declarations here, with no place in the object.
        if ((child_tag != DW_TAG_member && child_tag != DW_TAG_inheritance) || dwarf_hasattr(&child, DW_AT_external) ||
            !type_of(&child, &member_type)) {
          continue;
        }
        TypeMember member;
        member.type = build(&member_type, depth + 1);
        member.name = child_tag == DW_TAG_inheritance ? member.type->name : name_of(&child);
        member.offset = static_cast<uint32_t>(unsigned_attribute(&child, DW_AT_data_member_location).value_or(0));
        if (const auto bits = unsigned_attribute(&child, DW_AT_bit_size); bits) {
          member.bit_size = static_cast<uint32_t>(*bits);
          // Counted from the start of the structure: 37 gives byte 37 / 8 = 4 and bit 37 % 8 = 5.
          if (const auto from = unsigned_attribute(&child, DW_AT_data_bit_offset); from) {
            member.offset += static_cast<uint32_t>(*from / 8);
            member.bit_offset = static_cast<uint32_t>(*from % 8);
          } else if (const auto old = unsigned_attribute(&child, DW_AT_bit_offset); old) {
            // DWARF 2/3: counted from the most significant bit of the storage unit of DW_AT_byte_size bytes.
            const uint64_t unit = unsigned_attribute(&child, DW_AT_byte_size).value_or(member.type->size);
            // A 6-bit field with DW_AT_bit_offset 10 in a 4-byte unit: 32 - 10 - 6 = 16 bits from
            // the low end, so 2 bytes further on, bit 0.
            const uint64_t from_low = unit * 8 - *old - *bits;
            member.offset += static_cast<uint32_t>(from_low / 8);
            member.bit_offset = static_cast<uint32_t>(from_low % 8);
          }
        }
        if (member.name.empty()) {
          member.name = "<anonymous>";
        }
        type.members.push_back(std::move(member));
      }
      break;
    }
    case DW_TAG_array_type: {
      type.kind = TypeKind::array;
      std::vector<uint32_t> counts;
      Dwarf_Die child;
      for (int more = dwarf_child(die, &child); more == 0; more = dwarf_siblingof(&child, &child)) {
        if (dwarf_tag(&child) != DW_TAG_subrange_type) {
          continue;
        }
        if (const auto count = unsigned_attribute(&child, DW_AT_count); count) {
          counts.push_back(static_cast<uint32_t>(*count));
        } else if (const auto upper = unsigned_attribute(&child, DW_AT_upper_bound); upper) {
          // The bound is the last index, so 9 means 10 elements. An upper bound of 0xffffffff
          // becomes 0x100000000 and is cut to 0, the same as an unknown count.
          counts.push_back(static_cast<uint32_t>(*upper + 1));
        } else {
          counts.push_back(0);
        }
      }
      if (counts.empty()) {
        counts.push_back(0);
      }
      const VariableType* element = nullptr;
      if (has_target) {
        element = build(&target, depth + 1);
      } else {
        types.push_back(simple_type(TypeKind::other, "void", 0));
        element = &types.back();
      }
      // int a[2][3]: an array of 2 arrays of 3 ints; the inner ones are made here, innermost first.
      for (size_t i = counts.size(); i-- > 1;) {
        // Inner arrays have no DIE of their own, so they go into types but not into built. For
        // float[4][2] this makes one float[2] of 4 * 2 = 8 bytes.
        types.push_back(simple_type(TypeKind::array, "", element->size * counts[i]));
        VariableType& inner = types.back();
        inner.element = element;
        inner.count = counts[i];
        inner.name = element->name + "[" + std::to_string(counts[i]) + "]";
        element = &inner;
      }
      type.element = element;
      type.count = counts.front();
      // Replaces the DW_AT_byte_size read above: float[4][2] is 8 * 4 = 32 bytes, and an array of
      // unknown count has size 0.
      type.size = element->size * type.count;
      // The name of the whole: "float[4][2]" from the inner name "float[2]".
      const auto bracket = element->kind == TypeKind::array ? element->name.find('[') : std::string::npos;
      type.name = bracket == std::string::npos ? element->name + "[" + std::to_string(type.count) + "]"
                                               : element->name.substr(0, bracket) + "[" + std::to_string(type.count) +
                                                     "]" + element->name.substr(bracket);
      break;
    }
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type: {
      type.kind = TypeKind::pointer;
      if (type.size == 0) {
        type.size = 4;
      }
      // A null element stands for void. A target still being built is found in built, which ends
      // the recursion for a structure that points to itself.
      type.element = has_target ? build(&target, depth + 1) : nullptr;
      type.name = (type.element == nullptr ? std::string("void") : type.element->name) + " *";
      break;
    }
    default:
      type.kind = TypeKind::other;
      if (type.name.empty()) {
        type.name = tag == DW_TAG_subroutine_type ? "function" : "?";
      }
  }
  return &type;
}

// Defined here, where State is complete: unique_ptr needs the whole type to destroy it. After a
// move the source holds no State, so has_debug_info and find must not be called on it.
DwarfTypes::DwarfTypes(std::unique_ptr<State> state) : state_(std::move(state)) {}
DwarfTypes::~DwarfTypes() = default;
DwarfTypes::DwarfTypes(DwarfTypes&&) noexcept = default;
DwarfTypes& DwarfTypes::operator=(DwarfTypes&&) noexcept = default;

DwarfTypes DwarfTypes::open(const std::string& path) {
  auto state = std::make_unique<State>();
  state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) {
    throw BadInput("cannot open " + path + " for its debug information");
  }
  state->dwarf = dwarf_begin(state->fd, DWARF_C_READ);
  // A null session is no error: the index stays empty, has_debug_info returns false and find
  // returns nothing.
  if (state->dwarf != nullptr) {
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    size_t header = 0;
    while (dwarf_nextcu(state->dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      // The unit's top DIE follows its header, so a unit at offset 100 with an 11-byte header has
      // it at 111.
      if (dwarf_offdie(state->dwarf, offset + header, &cu) != nullptr) {
        index_variables(&cu, state->variables);
      }
      offset = next;
    }
  }
  return DwarfTypes(std::move(state));
}

bool DwarfTypes::has_debug_info() const {
  return state_->dwarf != nullptr;
}

std::optional<GlobalVariable> DwarfTypes::find(const std::string& name) const {
  const auto found = state_->variables.find(name);
  if (found == state_->variables.end()) {
    return std::nullopt;
  }
  Dwarf_Die die;
  if (dwarf_offdie(state_->dwarf, found->second, &die) == nullptr) {
    return std::nullopt;
  }
  // The dereference relies on index_variables, which stores only DIEs whose static_address gave a
  // value.
  GlobalVariable variable{name, *static_address(&die), nullptr};
  Dwarf_Die type;
  if (type_of(&die, &type)) {
    // Adds to the State although find is const: the pointer is const here, not what it points to.
    // This lazy building is why two threads must not share an object.
    variable.type = state_->build(&type);
  } else {
    state_->types.push_back(simple_type(TypeKind::other, "void", 0));
    variable.type = &state_->types.back();
  }
  return variable;
}

}  // namespace vboard
