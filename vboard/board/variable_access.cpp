/*
 * Turns a typed path such as a variable, member, pointer or index chain into a typed read or write
 * on the simulated board. resolve checks the text against the debug types and records one PathStep
 * per step, without touching the board. address_of later replays those steps and loads pointers
 * from board memory, so one path can lead to different addresses at different moments. Reads pass
 * through Reader, which builds a VariableValue tree that format_variable prints; writes pass
 * through encode, which turns text into a bit pattern, and then write_bits. Reading reports a
 * failure inside the returned value, while resolving, checking and writing throw BadInput.
 */
#include "board/variable_access.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/names.hpp"

namespace vboard {
namespace {

const char* const path_syntax = "write NAME, NAME.MEMBER, NAME->MEMBER, NAME[INDEX] or NAME[FIRST:END]";

// The cast matters: isalpha is undefined for a negative char, which a non-ASCII byte is where char
// is signed.
bool identifier_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// "; did you mean BaudRate?" with the closest member names, or the first members when none is close.
std::string member_hint(const VariableType& structure, const std::string& wrong) {
  // A name counts as close within two edits, or within a third of the typed length when that is
  // larger: 7 letters allow 2 edits, 12 letters allow 4.
  std::vector<std::pair<size_t, std::string>> close;
  for (const auto& member : structure.members) {
    const size_t distance = edit_distance(wrong, member.name);
    if (distance <= std::max<size_t>(2, wrong.size() / 3)) {
      close.emplace_back(distance, member.name);
    }
  }
  // The stable sort leaves members at equal distance in declaration order, so the same mistake
  // gives the same hint each time.
  std::stable_sort(close.begin(), close.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  if (!close.empty()) {
    text = "; did you mean ";
    for (size_t i = 0; i < close.size() && i < 3; ++i) {
      // The word before the last name shown is "or": one name gives "a", two give "a or b", three
      // or more give "a, b or c".
      text += (i == 0 ? "" : i + 1 == std::min<size_t>(close.size(), 3) ? " or " : ", ") + close[i].second;
    }
    return text + "?";
  }
  text = "; its members are ";
  for (size_t i = 0; i < structure.members.size() && i < 8; ++i) {
    text += (i == 0 ? "" : ", ") + structure.members[i].name;
  }
  return text + (structure.members.size() > 8 ? ", ..." : "");
}

// A union has the kind structure too and is told apart only by is_union, so code that tests for
// TypeKind::structure covers both.
std::string kind_phrase(const VariableType& type) {
  switch (type.kind) {
    case TypeKind::structure:
      return (type.is_union ? "a union (" : "a structure (") + type.name + ")";
    case TypeKind::array:
      return "an array (" + type.name + ")";
    case TypeKind::pointer:
      return "a pointer (" + type.name + ")";
    default:
      return "a " + type.name;
  }
}

// Accepts decimal or 0x hex and must use up the whole text. A sign, a trailing character, an empty
// text or a value above 64 bits gives nullopt. A bare "0x" fails as well: it is too short to count
// as hex, so it is parsed as decimal and stops at the x.
std::optional<uint64_t> parse_index(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  return value;
}

// A whole number as typed: decimal or 0x hex, with an optional minus sign.
struct WholeNumber {
  // Sign and magnitude are kept apart so that one type covers both -2^63 and 2^64-1; encode
  // decides later which of them the target type can hold.
  bool negative = false;
  uint64_t magnitude = 0;
};

// Strips one sign and leaves the rest to parse_index, which takes no sign itself, so "+-5" is
// refused. "-0" comes out as negative with magnitude 0, which encode treats as plain zero.
std::optional<WholeNumber> parse_whole(const std::string& text) {
  WholeNumber number;
  std::string digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    number.negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  if (digits.size() > 1 && digits[0] == '0' && digits[1] != 'x' && digits[1] != 'X') {
    return std::nullopt;  // no octal: 010 is more likely a typo than 8
  }
  const auto magnitude = parse_index(digits);
  if (!magnitude) {
    return std::nullopt;
  }
  number.magnitude = *magnitude;
  return number;
}

// The lowest `bits` bits set: 3 gives 0b111. Widths from 64 up are handled apart because shifting
// a 64-bit value by 64 is undefined.
uint64_t width_mask(unsigned bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// Widens a two's complement number of `width` bits, which must be at least 1 and have nothing set
// above the width. Flipping the sign bit and subtracting it again does this without a branch: for
// 0xFF at width 8, 0xFF ^ 0x80 is 0x7F, and 0x7F - 0x80 is -1.
int64_t sign_extend(uint64_t bits, unsigned width) {
  if (width >= 64) {
    return static_cast<int64_t>(bits);
  }
  const uint64_t sign = uint64_t{1} << (width - 1);
  return static_cast<int64_t>((bits ^ sign) - sign);
}

// to_chars without a precision gives the fewest digits that convert back to the same value of that
// type. Keeping the type as a parameter therefore matters: a float 0.1 prints as 0.1, whereas
// widened to double first it would print 0.10000000149011612.
template <typename Float>
std::string shortest(Float value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Reads `size` bytes (at most 8) as a little-endian number, in the widest accesses the alignment allows, so a
// peripheral register is read as the word it is.
uint64_t read_bytes(const Machine& machine, uint64_t address, unsigned size) {
  // The sum is made in 64 bits, so a range that crosses the 4 GiB limit is caught before the
  // address is cut to 32 bits; otherwise it would wrap to a low address that may well be mapped.
  if (address + size > 0x1'0000'0000ULL || !machine.debug_address_valid(static_cast<uint32_t>(address), size)) {
    throw BadInput(hex32(static_cast<uint32_t>(address)) + " is not mapped on the board");
  }
  const auto at = static_cast<uint32_t>(address);
  if ((size == 4 || size == 2) && at % size == 0) {
    return machine.debug_read(at, size);
  }
  // An 8-byte value needs only 4-byte alignment here: it is read as two words, the low one first
  // in memory.
  if (size == 8 && at % 4 == 0) {
    return machine.debug_read(at, 4) | (uint64_t{machine.debug_read(at + 4, 4)} << 32);
  }
  // Odd sizes and unaligned addresses go byte by byte. A bit-field that spans three bytes also
  // ends up here.
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= uint64_t{machine.debug_read(at + i, 1)} << (8 * i);
  }
  return value;
}

// The counterpart of read_bytes, with the same range check and the same choice of access widths,
// so a value is stored in the units it is read in. The range is checked before the first access,
// so an unmapped address is refused with nothing written.
void write_bytes(Machine& machine, uint64_t address, unsigned size, uint64_t value) {
  if (address + size > 0x1'0000'0000ULL || !machine.debug_address_valid(static_cast<uint32_t>(address), size)) {
    throw BadInput(hex32(static_cast<uint32_t>(address)) + " is not mapped on the board");
  }
  const auto at = static_cast<uint32_t>(address);
  if ((size == 4 || size == 2) && at % size == 0) {
    machine.debug_write(at, size, static_cast<uint32_t>(value));
    return;
  }
  if (size == 8 && at % 4 == 0) {
    machine.debug_write(at, 4, static_cast<uint32_t>(value));
    machine.debug_write(at + 4, 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  for (unsigned i = 0; i < size; ++i) {
    machine.debug_write(at + i, 1, static_cast<uint32_t>((value >> (8 * i)) & 0xFF));
  }
}

// Builds the value tree for one request. read dispatches on the type and recurses through
// structures and, by way of elements, through arrays; scalar decodes the leaves. The budget is
// shared by the whole recursion, so use a new Reader for each request.
struct Reader {
  const Machine& machine;
  // Falls by one for each leaf, across all nesting levels. max_printed_elements bounds one array
  // only; this bounds arrays of arrays and large structures.
  uint64_t scalars_left = max_printed_scalars;

  // Decodes one leaf. A bit_size of 0 means an ordinary object; otherwise the value is bit_size
  // bits wide and starts bit_offset bits above the lowest bit at `address`. An unmapped address
  // throws out of read_bytes and is caught in read.
  VariableValue scalar(const VariableType& type, uint64_t address, uint32_t bit_size, uint32_t bit_offset) {
    VariableValue value;
    unsigned width = type.size * 8;
    uint64_t bits = 0;
    if (bit_size > 0) {
      // Only the bytes the field touches are read: offset 6 and size 4 give (6 + 4 + 7) / 8 = 2
      // bytes, which are shifted right by 6 and masked with 0xF.
      const unsigned bytes = (bit_offset + bit_size + 7) / 8;
      bits = (read_bytes(machine, address, std::min(bytes, 8U)) >> bit_offset) & width_mask(bit_size);
      // The sign bit of a bit-field is its own top bit, so the width must follow the field and not
      // the declared type: a signed 4-bit field holding 0b1111 is -1, not 15.
      width = bit_size;
    } else if (type.size >= 1 && type.size <= 8) {
      bits = read_bytes(machine, address, type.size);
    } else {
      value.kind = VariableValue::Kind::unreadable;
      value.text = "a " + type.name + " of " + std::to_string(type.size) + " bytes";
      return value;
    }
    const bool is_signed = type.is_signed || type.kind == TypeKind::signed_integer;
    switch (type.kind) {
      case TypeKind::floating:
        if (type.size == 4) {
          float single = 0;
          const auto word = static_cast<uint32_t>(bits);
          // The bits are copied, not converted: a cast would turn the pattern into a number of
          // that size, and reading it through a float pointer would break the aliasing rules.
          std::memcpy(&single, &word, sizeof single);
          value.text = shortest(single);
          // The double nearest the shortest digits, so JSON shows -89.44595 and still converts back to the float.
          value.json = std::isfinite(single) ? std::strtod(value.text.c_str(), nullptr) : static_cast<double>(single);
        } else if (type.size == 8) {
          double number = 0;
          std::memcpy(&number, &bits, sizeof number);
          value.text = shortest(number);
          value.json = number;
        } else {
          value.text = "0x" + std::to_string(bits);
          value.json = bits;
        }
        if (std::get_if<double>(&value.json) != nullptr && !std::isfinite(std::get<double>(value.json))) {
          value.json = value.text;  // JSON has no infinity or NaN
        }
        return value;
      case TypeKind::boolean:
        // A stored byte other than 0 or 1 counts as true but is shown with its number, such as
        // "true (7)", so corrupted memory stays visible.
        value.text = bits == 0 ? "false" : bits == 1 ? "true" : "true (" + std::to_string(bits) + ")";
        value.json = bits != 0;
        return value;
      case TypeKind::pointer:
        value.text = hex32(static_cast<uint32_t>(bits));
        value.json = bits;
        return value;
      case TypeKind::enumeration: {
        const int64_t number = is_signed ? sign_extend(bits, width) : static_cast<int64_t>(bits);
        // The first enumerator with the value wins when several share it. A number that matches
        // none is still reported, as an integer in the JSON as well.
        for (const auto& enumerator : type.enumerators) {
          if (enumerator.value == number) {
            value.text = enumerator.name;
            value.json = enumerator.name;
            return value;
          }
        }
        value.text = std::to_string(number) + " (no enumerator of " + type.name + ")";
        value.json = number;
        return value;
      }
      default:
        break;
    }
    if (is_signed) {
      const int64_t number = sign_extend(bits, width);
      value.text = std::to_string(number);
      value.json = number;
    } else {
      value.text = std::to_string(bits);
      value.json = bits;
    }
    // Only a full one-byte character gets its glyph, and only in printable ASCII: 65 becomes "65
    // 'A'". A quote or backslash is escaped inside the quotes; the JSON value stays the number.
    if (type.kind == TypeKind::character && bit_size == 0 && type.size == 1) {
      const auto c = static_cast<unsigned char>(bits);
      if (c >= 0x20 && c < 0x7F) {
        value.text += std::string(" '") + (c == '\'' || c == '\\' ? "\\" : "") + static_cast<char>(c) + "'";
      }
    }
    return value;
  }

  // Reads any type and does not let BadInput escape: a failure becomes an unreadable node. Because
  // each nested call catches its own error, one bad member leaves its siblings intact.
  VariableValue read(const VariableType& type, uint64_t address, uint32_t bit_size = 0, uint32_t bit_offset = 0) {
    VariableValue value;
    // Tested before the type is looked at, so once the budget is gone a nested structure ends in
    // one such node instead of being walked further.
    if (scalars_left == 0) {
      value.kind = VariableValue::Kind::unreadable;
      value.text = "not read: the value is longer than " + std::to_string(max_printed_scalars) + " numbers";
      return value;
    }
    try {
      if (type.kind == TypeKind::structure) {
        value.kind = VariableValue::Kind::structure;
        for (const auto& member : type.members) {
          value.members.push_back(read(*member.type, address + member.offset, member.bit_size, member.bit_offset));
          // The name is set after the nested read, since that call knows only the type and also
          // returns fresh values on its error paths.
          value.members.back().name = member.name;
        }
        return value;
      }
      if (type.kind == TypeKind::array) {
        value.kind = VariableValue::Kind::array;
        return elements(*type.element, address, type.count);
      }
      if (type.kind == TypeKind::other) {
        value.kind = VariableValue::Kind::unreadable;
        value.text = "a " + type.name + ", which has no value to show";
        return value;
      }
      // Charged before the access, so a leaf that turns out to be unreadable costs as much as one
      // that is read.
      --scalars_left;
      return scalar(type, address, bit_size, bit_offset);
    } catch (const BadInput& error) {
      value = VariableValue{};
      value.kind = VariableValue::Kind::unreadable;
      value.text = error.what();
      return value;
    }
  }

  // Reads up to `count` consecutive elements, for an array object and for a slice alike. It stops
  // at the element limit or when the scalar budget runs out, whichever comes first.
  VariableValue elements(const VariableType& element, uint64_t address, uint64_t count) {
    VariableValue value;
    value.kind = VariableValue::Kind::array;
    const uint64_t shown = std::min(count, max_printed_elements);
    for (uint64_t i = 0; i < shown && scalars_left > 0; ++i) {
      value.elements.push_back(read(element, address + i * element.size));
    }
    // Computed from what was really read, so it covers both ways of stopping: 100 one-number
    // elements with a full budget give 64 elements and more = 36.
    value.more = count - value.elements.size();
    return value;
  }
};

}  // namespace

// Renders the tree on one line, recursing into members and elements. An empty structure prints as
// "{ }" and an empty array as "[ ]"; the space before the closing bracket is left out there
// because the opening one already ends in a space.
std::string format_variable(const VariableValue& value) {
  switch (value.kind) {
    case VariableValue::Kind::scalar:
      return value.text;
    case VariableValue::Kind::unreadable:
      return "(" + value.text + ")";
    case VariableValue::Kind::structure: {
      std::string text = "{ ";
      for (size_t i = 0; i < value.members.size(); ++i) {
        text += (i == 0 ? "" : ", ") + value.members[i].name + " = " + format_variable(value.members[i]);
      }
      return text + (value.members.empty() ? "}" : " }");
    }
    case VariableValue::Kind::array: {
      std::string text = "[ ";
      for (size_t i = 0; i < value.elements.size(); ++i) {
        text += (i == 0 ? "" : ", ") + format_variable(value.elements[i]);
      }
      if (value.more > 0) {
        // The separator is dropped when no element was read at all, so the text starts directly
        // with the "..." part.
        text += std::string(value.elements.empty() ? "" : ", ") + "... (" + std::to_string(value.more) + " more)";
      }
      return text + (value.elements.empty() && value.more == 0 ? "]" : " ]");
    }
  }
  return {};
}

// Looks up only the leading identifier and ignores what follows, so a true result does not mean
// that resolve will accept the whole text. The end > 0 test comes first and keeps text[0] from
// being used on an empty text.
bool VariableAccess::names_variable(const std::string& text) const {
  size_t end = 0;
  while (end < text.size() && identifier_char(text[end])) {
    ++end;
  }
  return end > 0 && identifier_start(text[0]) && types_.find(text.substr(0, end)).has_value();
}

// Walks the text once from left to right. `type` is the type of what has been consumed so far and
// `done` its spelling; each step checks itself against `type`, then moves both on. No board memory
// is read, so null or wild pointers show up only in address_of.
VariablePath VariableAccess::resolve(const std::string& text, const std::string& option) const {
  const std::string opening = option + " " + text + ": ";
  size_t at = 0;
  while (at < text.size() && identifier_char(text[at])) {
    ++at;
  }
  const auto root = at > 0 && identifier_start(text[0]) ? types_.find(text.substr(0, at)) : std::nullopt;
  if (!root) {
    throw BadInput(opening + "no variable of the image has the name " + text.substr(0, at) + "; " + path_syntax);
  }
  VariablePath path{text, *root, {}, root->type, false};
  const VariableType* type = root->type;
  std::string done = root->name;
  while (at < text.size()) {
    // A slice leaves `type` at the element type, so a further step would look valid and apply to
    // the first element only; it is refused instead.
    if (path.slice) {
      throw BadInput(opening + "a slice [FIRST:END] must end the path");
    }
    PathStep step;
    // Taken before `done` grows, so a null pointer is later reported with the part of the path
    // that holds the pointer, not with the member after it.
    step.prefix = done;
    if (text[at] == '.' || text.compare(at, 2, "->") == 0) {
      const bool arrow = text[at] == '-';
      at += arrow ? 2 : 1;
      const size_t start = at;
      while (at < text.size() && identifier_char(text[at])) {
        ++at;
      }
      step.member = text.substr(start, at - start);
      if (step.member.empty()) {
        throw BadInput(opening + "a member name must follow " + (arrow ? "->" : ".") + "; " + path_syntax);
      }
      step.kind = arrow ? PathStep::Kind::arrow : PathStep::Kind::member;
      // For a dot the members are those of the current type; for an arrow they are those of the
      // pointed-to type, where a null element means void.
      const VariableType* structure = type;
      if (arrow) {
        if (type->kind != TypeKind::pointer) {
          throw BadInput(opening + done + " is " + kind_phrase(*type) + ", not a pointer; write " + done + "." +
                         step.member);
        }
        structure = type->element;
        step.deref = true;
      } else if (type->kind == TypeKind::pointer) {
        throw BadInput(opening + done + " is " + kind_phrase(*type) + "; follow it with " + done + "->" + step.member);
      }
      if (structure == nullptr || structure->kind != TypeKind::structure) {
        throw BadInput(opening + (arrow ? "what " + done + " points to" : done) + " is " +
                       (structure == nullptr ? std::string("void") : kind_phrase(*structure)) +
                       ", which has no members");
      }
      const auto member = std::find_if(structure->members.begin(), structure->members.end(),
                                       [&](const TypeMember& m) { return m.name == step.member; });
      if (member == structure->members.end()) {
        throw BadInput(
            opening +
            (arrow ? "what " + done + " points to (" + structure->name + ")" : done + " (" + structure->name + ")") +
            " has no member " + step.member + member_hint(*structure, step.member));
      }
      step.add = member->offset;
      type = member->type;
      // Overwritten by each member step, so only the last one counts; an ordinary member brings
      // the 0 that marks a whole object.
      path.bit_size = member->bit_size;
      path.bit_offset = member->bit_offset;
      done += (arrow ? "->" : ".") + step.member;
    } else if (text[at] == '[') {
      const size_t close = text.find(']', at);
      if (close == std::string::npos) {
        throw BadInput(opening + "unclosed [ ; " + path_syntax);
      }
      const std::string inside = text.substr(at + 1, close - at - 1);
      at = close + 1;
      const auto colon = inside.find(':');
      const bool is_slice = colon != std::string::npos;
      // Without a colon, substr takes the whole text and the end repeats the first number. With a
      // colon both numbers are required: "[:8]" and "[2:]" fail, because parse_index refuses an
      // empty text.
      const auto first_text = parse_index(inside.substr(0, colon));
      const auto end_text = is_slice ? parse_index(inside.substr(colon + 1)) : first_text;
      if (!first_text || !end_text) {
        throw BadInput(opening + "[" + inside + "]: write a whole number (0x hex allowed) or FIRST:END");
      }
      // The clamp also keeps first + 1 from wrapping: an index of 2^64-1 would otherwise give last
      // = 0 and pass both upper-limit checks below.
      const uint64_t first = std::min<uint64_t>(*first_text, 0x1'0000'0000ULL);  // larger is past the end anyway
      const uint64_t last = is_slice ? *end_text : first + 1;
      if (type->kind != TypeKind::array && type->kind != TypeKind::pointer) {
        throw BadInput(opening + done + " is " + kind_phrase(*type) + ", which has no elements");
      }
      const VariableType* element = type->element;
      if (element == nullptr || element->size == 0) {
        throw BadInput(opening + done + " is " + kind_phrase(*type) + ": its elements have no size to step by");
      }
      if (is_slice && last <= first) {
        throw BadInput(opening + "[" + inside + "]: END must be larger than FIRST (the slice holds FIRST to END-1)");
      }
      // Arrays with a count of 0 skip this check, as pointers do, because there is no bound to
      // compare with; the address space check below still applies.
      if (type->kind == TypeKind::array && type->count > 0 && last > type->count) {
        throw BadInput(opening + "index " + std::to_string(last - 1) + " is out of range: " + done + " has " +
                       std::to_string(type->count) + " elements (0 to " + std::to_string(type->count - 1) + ")");
      }
      // Dividing avoids an overflow in last * size. Since first is below last, it also guarantees
      // that first * element->size below fits easily in 64 bits.
      if (last > 0x1'0000'0000ULL / element->size) {
        throw BadInput(opening + "index " + std::to_string(last - 1) + " lies past the end of the address space");
      }
      step.kind = is_slice ? PathStep::Kind::slice : PathStep::Kind::index;
      step.first = first;
      step.end = last;
      step.deref = type->kind == TypeKind::pointer;
      step.add = first * element->size;
      type = element;
      // Elements are whole objects, so bit-field data from an earlier member step must not carry
      // over.
      path.bit_size = 0;
      path.bit_offset = 0;
      path.slice = step.kind == PathStep::Kind::slice;
      done += "[" + inside + "]";
    } else {
      throw BadInput(opening + "unexpected '" + text.substr(at, 1) + "' after " + done + "; " + path_syntax);
    }
    path.steps.push_back(std::move(step));
  }
  path.type = type;
  return path;
}

// Replays the steps on the board's present memory. A step with deref first replaces the address by
// the pointer stored there, then adds its offset: for p[3] with 2-byte elements and p holding
// 0x20000100, the result is 0x20000106. It throws BadInput for a null or unmapped pointer location
// or a result beyond 32 bits.
uint32_t VariableAccess::address_of(const VariablePath& path) const {
  uint64_t address = path.root.address;
  for (const auto& step : path.steps) {
    if (step.deref) {
      // Pointers are 4 bytes on the board, whatever the size of a host pointer.
      const auto pointer = static_cast<uint32_t>(read_bytes(machine_, address, 4));
      if (pointer == 0) {
        throw BadInput(step.prefix + " is a null pointer");
      }
      address = pointer;
    }
    address += step.add;
    if (address >= 0x1'0000'0000ULL) {
      throw BadInput(step.prefix + " leads past the end of the address space");
    }
  }
  return static_cast<uint32_t>(address);
}

// Does not pass BadInput on: a null pointer on the way gives an unreadable value with the reason
// as its text. Each call starts with a full scalar budget.
VariableValue VariableAccess::read(const VariablePath& path) const {
  Reader reader{machine_};
  try {
    const uint32_t address = address_of(path);
    if (path.slice) {
      // For a slice, path.type is the element type and the address is that of its first element,
      // so the length has to come from the last step, which resolve guarantees is the slice.
      const auto& last = path.steps.back();
      return reader.elements(*path.type, address, last.end - last.first);
    }
    return reader.read(*path.type, address, path.bit_size, path.bit_offset);
  } catch (const BadInput& error) {
    VariableValue value;
    value.kind = VariableValue::Kind::unreadable;
    value.text = error.what();
    return value;
  }
}

namespace {

// The bits `value` stands for in `type`, or a message saying why it does not fit (empty bits then).
struct Encoded {
  uint64_t bits = 0;
  std::string refusal;
};

// Converts typed text to the raw pattern for `width` bits, where the width is that of the
// bit-field if there is one. Negative numbers come back cut to the width and not sign-extended to
// 64 bits, which is the form check_bits demands.
Encoded encode(const VariableType& type, unsigned width, const std::string& value) {
  Encoded out;
  const auto whole = parse_whole(value);
  const bool is_signed = type.is_signed || type.kind == TypeKind::signed_integer;
  const auto integer_range = [&]() {
    if (is_signed) {
      const int64_t low = width >= 64 ? INT64_MIN : -(int64_t{1} << (width - 1));
      const int64_t high = width >= 64 ? INT64_MAX : (int64_t{1} << (width - 1)) - 1;
      return std::to_string(low) + " to " + std::to_string(high);
    }
    return "0 to " + std::to_string(width_mask(width));
  };
  const auto fit_whole = [&](const std::string& what) {
    if (!whole) {
      out.refusal = what + " (whole numbers from " + integer_range() + ")";
      return;
    }
    if (whole->negative && whole->magnitude > 0) {
      // The negative side reaches one further than the positive: at width 8 the limit is 128, so
      // -128 fits while 128 is refused by the check below. "-0" skips this branch and is accepted
      // for unsigned types too.
      const uint64_t limit = uint64_t{1} << (width >= 64 ? 63 : width - 1);
      if (!is_signed || whole->magnitude > limit) {
        out.refusal = what + " (whole numbers from " + integer_range() + ")";
        return;
      }
      // Two's complement within the width: -2 at width 8 is ~2 + 1, masked to 0xFE.
      out.bits = (~whole->magnitude + 1) & width_mask(width);
      return;
    }
    const uint64_t high = is_signed ? width_mask(width) >> 1 : width_mask(width);
    if (whole->magnitude > high) {
      out.refusal = what + " (whole numbers from " + integer_range() + ")";
      return;
    }
    out.bits = whole->magnitude;
  };
  switch (type.kind) {
    case TypeKind::signed_integer:
    case TypeKind::unsigned_integer:
      fit_whole("a " + type.name);
      return out;
    case TypeKind::pointer:
      fit_whole("a pointer (" + type.name + ")");
      return out;
    case TypeKind::character:
      // Exactly one byte between quotes, stored as its code: 'A' gives 65. A quoted escape
      // sequence is longer and falls through to the number check, which refuses it.
      if (value.size() == 3 && value.front() == '\'' && value.back() == '\'') {
        out.bits = static_cast<unsigned char>(value[1]);
        return out;
      }
      fit_whole("a " + type.name + " (or a quoted character such as 'A')");
      return out;
    case TypeKind::boolean:
      if (value == "true" || value == "1") {
        out.bits = 1;
      } else if (value != "false" && value != "0") {
        out.refusal = "a " + type.name + " (true, false, 1 or 0)";
      }
      return out;
    case TypeKind::enumeration: {
      // Names are tried before numbers. The mask removes the upper sign bits of a negative
      // enumerator, so -1 in a one-byte enumeration becomes 0xFF.
      for (const auto& enumerator : type.enumerators) {
        if (enumerator.name == value) {
          out.bits = static_cast<uint64_t>(enumerator.value) & width_mask(width);
          return out;
        }
      }
      std::string names;
      for (size_t i = 0; i < type.enumerators.size() && i < 6; ++i) {
        names += (i == 0 ? "" : ", ") + type.enumerators[i].name;
      }
      fit_whole("an enumeration " + type.name + " (" + names + (type.enumerators.size() > 6 ? ", ..." : "") +
                ", or a number)");
      return out;
    }
    case TypeKind::floating: {
      const std::string what = "a " + type.name + " (a decimal number such as 1.5, inf or nan)";
      if (value.empty() || std::isspace(static_cast<unsigned char>(value[0])) != 0 ||
          (value.size() > 1 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))) {
        out.refusal = what;
        return out;
      }
      char* end = nullptr;
      // The conversion functions set errno on a range error but do not clear it on success, so an
      // old ERANGE would otherwise be taken for this one.
      errno = 0;
      if (type.size == 4) {
        // Parsed directly as a float, since going through double could round twice and miss the
        // nearest float.
        const float number = std::strtof(value.c_str(), &end);
        // Both conditions are needed: a typed "inf" is infinite without ERANGE and is accepted,
        // and a tiny number may set ERANGE without being infinite and is stored as the rounded
        // result.
        const bool overflow = errno == ERANGE && std::isinf(number);
        if (end == value.c_str() || *end != '\0' || overflow) {
          out.refusal =
              overflow ? "a float (at most " + shortest(std::numeric_limits<float>::max()) + " in size)" : what;
          return out;
        }
        uint32_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        out.bits = bits;
      } else if (type.size == 8) {
        const double number = std::strtod(value.c_str(), &end);
        const bool overflow = errno == ERANGE && std::isinf(number);
        if (end == value.c_str() || *end != '\0' || overflow) {
          out.refusal =
              overflow ? "a double (at most " + shortest(std::numeric_limits<double>::max()) + " in size)" : what;
          return out;
        }
        std::memcpy(&out.bits, &number, sizeof number);
      } else {
        out.refusal = "a " + type.name + " of " + std::to_string(type.size) + " bytes, which --set cannot write";
      }
      return out;
    }
    default:
      return out;
  }
}

// Returns the reason a path cannot be written, or an empty string when it is a scalar of 1 to 8
// bytes. The slice test comes first because path.type is then the element type, which would pass
// as a scalar on its own.
std::string not_writable(const VariablePath& path) {
  const VariableType& type = *path.type;
  if (path.slice) {
    return path.text + " is a slice; set one element at a time";
  }
  if (type.kind == TypeKind::structure) {
    std::string members;
    for (size_t i = 0; i < type.members.size() && i < 6; ++i) {
      members += (i == 0 ? "" : ", ") + type.members[i].name;
    }
    return path.text + " is " + kind_phrase(type) + "; set one of its members (" + members +
           (type.members.size() > 6 ? ", ..." : "") + ")";
  }
  if (type.kind == TypeKind::array) {
    return path.text + " is " + kind_phrase(type) + "; set one element, e.g. " + path.text + "[0]";
  }
  if (type.kind == TypeKind::other || type.size == 0 || type.size > 8) {
    return path.text + " is " + kind_phrase(type) + ", which --set cannot write";
  }
  return {};
}

}  // namespace

// Uses only the path and its types and reads no board memory, so a value can be checked before the
// pointers in the path are valid. The encoded bits are dropped; write encodes the text again.
void VariableAccess::check_value(const VariablePath& path, const std::string& value) const {
  const std::string opening = "--set " + path.text + "=" + value + ": ";
  if (const auto refusal = not_writable(path); !refusal.empty()) {
    throw BadInput(opening + refusal);
  }
  const unsigned width = path.bit_size > 0 ? path.bit_size : path.type->size * 8;
  const auto encoded = encode(*path.type, width, value);
  if (!encoded.refusal.empty()) {
    throw BadInput(opening + value + " does not fit " + path.text + ", " + encoded.refusal +
                   (path.bit_size > 0 ? " in a bit-field of " + std::to_string(path.bit_size) + " bits" : ""));
  }
}

// check_value must come first: encode signals a bad value only through its refusal text, which is
// not looked at here, and its bits would then be a plausible 0.
void VariableAccess::write(const VariablePath& path, const std::string& value) {
  check_value(path, value);
  const unsigned width = path.bit_size > 0 ? path.bit_size : path.type->size * 8;
  write_bits(path, encode(*path.type, width, value).bits);
}

// The pattern must already be cut to the width: -1 for a 16-bit variable is 0xFFFF, and the
// sign-extended 64-bit form is refused.
void VariableAccess::check_bits(const VariablePath& path, uint64_t bits) const {
  if (const auto refusal = not_writable(path); !refusal.empty()) {
    throw BadInput("--set " + path.text + ": " + refusal);
  }
  const unsigned width = path.bit_size > 0 ? path.bit_size : path.type->size * 8;
  if ((bits & ~width_mask(width)) != 0) {
    throw BadInput("--set " + path.text + ": " + hex32(static_cast<uint32_t>(bits)) + " does not fit " + path.text +
                   ", a " + path.type->name + " of " + std::to_string(width) + " bits");
  }
}

// Pointers in the path are followed now, at the time of the write. A scalar is stored whole; a
// bit-field is merged into the bytes around it.
void VariableAccess::write_bits(const VariablePath& path, uint64_t bits) {
  check_bits(path, bits);
  uint32_t address = 0;
  try {
    address = address_of(path);
  } catch (const BadInput& error) {
    throw BadInput("--set " + path.text + ": " + error.what() + " when main is entered");
  }
  if (path.bit_size == 0) {
    write_bytes(machine_, address, path.type->size, bits);
    return;
  }
  const unsigned bytes = std::min((path.bit_offset + path.bit_size + 7) / 8, 8U);
  // Read, modify, write keeps the neighbouring fields: offset 4 and size 3 give the mask 0x70, so
  // writing 0b010 over 0xFF stores 0x8F | 0x20 = 0xAF. The shifted value cannot spill into the
  // next field because check_bits has limited it to the width.
  const uint64_t mask = width_mask(path.bit_size) << path.bit_offset;
  const uint64_t old = read_bytes(machine_, address, bytes);
  write_bytes(machine_, address, bytes, (old & ~mask) | (bits << path.bit_offset));
}

}  // namespace vboard
