// DWARF lookups through libdw rather than a parser of our own: line tables (dwarf_getsrc_die), the scope chain
// with inlined subroutines (dwarf_haspc down the unit's tree, names through their abstract origins) and one frame of
// call-frame unwinding (dwarf_cfi_addrframe on .debug_frame). The CFI expressions libdw hands back for the CFA and a
// saved register are the simple forms GCC emits (register plus offset, CFA plus offset); anything else is "unknown".

#include "image/source_lines.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/error.hpp"

namespace vboard {

struct SourceLines::State {
  int fd = -1;
  Dwarf* dwarf = nullptr;
  Dwarf_CFI* cfi = nullptr;  // owned by `dwarf`
  ~State() {
    if (dwarf != nullptr) {
      dwarf_end(dwarf);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

namespace {

std::string short_path(const char* path) {
  if (path == nullptr) {
    return "?";
  }
  const std::string text(path);
  const auto last = text.rfind('/');
  if (last == std::string::npos || last == 0) {
    return text;
  }
  const auto previous = text.rfind('/', last - 1);
  return previous == std::string::npos ? text : text.substr(previous + 1);
}

std::optional<std::string> die_name(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, DW_AT_name, &attribute) != nullptr) {
    if (const char* name = dwarf_formstring(&attribute); name != nullptr) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

std::optional<SourceLocation> call_site(Dwarf_Die* cu, Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  Dwarf_Word line = 0;
  if (dwarf_attr(die, DW_AT_call_line, &attribute) == nullptr || dwarf_formudata(&attribute, &line) != 0) {
    return std::nullopt;
  }
  SourceLocation location{"?", static_cast<int>(line)};
  Dwarf_Word file = 0;
  Dwarf_Files* files = nullptr;
  size_t count = 0;
  if (dwarf_attr(die, DW_AT_call_file, &attribute) != nullptr && dwarf_formudata(&attribute, &file) == 0 &&
      dwarf_getsrcfiles(cu, &files, &count) == 0 && file < count) {
    location.file = short_path(dwarf_filesrc(files, file, nullptr, nullptr));
  }
  return location;
}

// Evaluates the few DWARF expression forms CFI uses. `cfa` is the value of DW_OP_call_frame_cfa.
std::optional<uint64_t> evaluate(const Dwarf_Op* ops, size_t count, const FrameSnapshot& snapshot,
                                 std::optional<uint64_t> cfa) {
  std::vector<uint64_t> stack;
  for (size_t i = 0; i < count; ++i) {
    const Dwarf_Op& op = ops[i];
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg15) {
      stack.push_back(snapshot.registers[op.atom - DW_OP_breg0] + op.number);
    } else if (op.atom == DW_OP_bregx && op.number < 16) {
      stack.push_back(snapshot.registers[op.number] + op.number2);
    } else if (op.atom == DW_OP_call_frame_cfa && cfa) {
      stack.push_back(*cfa);
    } else if (op.atom == DW_OP_plus_uconst && !stack.empty()) {
      stack.back() += op.number;
    } else if ((op.atom == DW_OP_consts || op.atom == DW_OP_constu) ||
               (op.atom >= DW_OP_lit0 && op.atom <= DW_OP_lit31)) {
      stack.push_back(op.atom == DW_OP_consts || op.atom == DW_OP_constu ? op.number : op.atom - DW_OP_lit0);
    } else if (op.atom == DW_OP_plus && stack.size() >= 2) {
      const uint64_t top = stack.back();
      stack.pop_back();
      stack.back() += top;
    } else if (op.atom == DW_OP_minus && stack.size() >= 2) {
      const uint64_t top = stack.back();
      stack.pop_back();
      stack.back() -= top;
    } else {
      return std::nullopt;
    }
  }
  if (stack.empty()) {
    return std::nullopt;
  }
  return stack.back() & 0xFFFFFFFFULL;
}

std::optional<uint32_t> stack_word(const FrameSnapshot& snapshot, uint64_t address) {
  if (address < snapshot.stack_base || (address - snapshot.stack_base) % 4 != 0) {
    return std::nullopt;
  }
  const uint64_t index = (address - snapshot.stack_base) / 4;
  if (index >= snapshot.stack.size()) {
    return std::nullopt;
  }
  return snapshot.stack[index];
}

}  // namespace

SourceLines::SourceLines(std::unique_ptr<State> state) : state_(std::move(state)) {}
SourceLines::~SourceLines() = default;
SourceLines::SourceLines(SourceLines&&) noexcept = default;
SourceLines& SourceLines::operator=(SourceLines&&) noexcept = default;

SourceLines SourceLines::open(const std::string& path) {
  auto state = std::make_unique<State>();
  state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) {
    throw BadInput("cannot open " + path + " for its debug information");
  }
  // An image without (readable) DWARF sections is still an image: its lookups just find nothing.
  state->dwarf = dwarf_begin(state->fd, DWARF_C_READ);
  if (state->dwarf != nullptr) {
    state->cfi = dwarf_getcfi(state->dwarf);
  }
  return SourceLines(std::move(state));
}

bool SourceLines::has_debug_info() const {
  return state_->dwarf != nullptr;
}

std::optional<SourceLocation> SourceLines::line_at(uint32_t address) const {
  Dwarf_Die cu;
  if (state_->dwarf == nullptr || dwarf_addrdie(state_->dwarf, address, &cu) == nullptr) {
    return std::nullopt;
  }
  Dwarf_Line* line = dwarf_getsrc_die(&cu, address);
  int number = 0;
  if (line == nullptr || dwarf_lineno(line, &number) != 0) {
    return std::nullopt;
  }
  return SourceLocation{short_path(dwarf_linesrc(line, nullptr, nullptr)), number};
}

std::vector<SourceScope> SourceLines::scopes_at(uint32_t address) const {
  std::vector<SourceScope> result;
  Dwarf_Die cu;
  if (state_->dwarf == nullptr || dwarf_addrdie(state_->dwarf, address, &cu) == nullptr) {
    return result;
  }
  // Down the concrete tree of the unit: at each level the child whose ranges hold the address. (libdw's
  // dwarf_getscopes continues an inlined scope with its abstract definition's parents, not its caller.)
  std::vector<SourceScope> outward;
  Dwarf_Die parent = cu;
  for (;;) {
    Dwarf_Die child;
    bool descended = false;
    for (int more = dwarf_child(&parent, &child); more == 0; more = dwarf_siblingof(&child, &child)) {
      const int tag = dwarf_tag(&child);
      if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine && tag != DW_TAG_lexical_block) {
        continue;
      }
      if (dwarf_haspc(&child, address) != 1) {
        continue;
      }
      if (tag != DW_TAG_lexical_block) {
        const bool inlined = tag == DW_TAG_inlined_subroutine;
        outward.push_back(
            SourceScope{die_name(&child).value_or("?"), inlined, inlined ? call_site(&cu, &child) : std::nullopt});
      }
      parent = child;
      descended = true;
      break;
    }
    if (!descended) {
      break;
    }
  }
  result.assign(outward.rbegin(), outward.rend());
  return result;
}

std::optional<uint32_t> SourceLines::return_address(const FrameSnapshot& snapshot) const {
  if (state_->cfi == nullptr) {
    return std::nullopt;
  }
  const uint32_t pc = snapshot.registers[15] & ~1U;
  Dwarf_Frame* frame = nullptr;
  if (dwarf_cfi_addrframe(state_->cfi, pc, &frame) != 0) {
    return std::nullopt;
  }
  std::optional<uint32_t> result;
  const int column = dwarf_frame_info(frame, nullptr, nullptr, nullptr);
  Dwarf_Op* cfa_ops = nullptr;
  size_t cfa_count = 0;
  std::optional<uint64_t> cfa;
  if (dwarf_frame_cfa(frame, &cfa_ops, &cfa_count) == 0 && cfa_count > 0) {
    cfa = evaluate(cfa_ops, cfa_count, snapshot, std::nullopt);
  }
  Dwarf_Op memory[3];
  Dwarf_Op* ops = nullptr;
  size_t count = 0;
  if (column >= 0 && column < 16 && dwarf_frame_register(frame, column, memory, &ops, &count) == 0) {
    if (count == 0) {
      // Same value, or a rule the CIE leaves open: this frame has not saved it, so the register still holds it.
      result = snapshot.registers[static_cast<size_t>(column)];
    } else if (ops[count - 1].atom == DW_OP_stack_value) {
      if (const auto value = evaluate(ops, count - 1, snapshot, cfa); value) {
        result = static_cast<uint32_t>(*value);
      }
    } else if (const auto where = evaluate(ops, count, snapshot, cfa); where) {
      result = stack_word(snapshot, *where);
    }
  }
  std::free(frame);
  if (result) {
    *result &= ~1U;
  }
  return result;
}

}  // namespace vboard
