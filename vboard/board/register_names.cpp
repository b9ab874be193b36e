/*
 * Resolves typed register names against the board table and the models' own tables, and reads,
 * checks and writes what they name. find_register_name() yields a RegisterName that points into
 * the model's table, and the read and write functions work from its address, row and field.
 * check_register_write() is a separate step: write_register() does not call it, so a caller that
 * wants bad values refused must check first. The access and clock-gate texts come from the same
 * tables, so listings and lookups agree.
 */
#include "board/register_names.hpp"

#include <algorithm>
#include <cctype>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/names.hpp"
#include "board/machine.hpp"

namespace vboard {
namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    // std::toupper is undefined for negative values, which a plain char can hold, so the character
    // goes through unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && upper(a) == upper(b);
}

// There is at least one part, even for empty text, so callers may use parts[0] unchecked. "RCC.CR"
// gives two parts, and "RCC." gives "RCC" and an empty one.
std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Width 3 at lsb 4 gives 7 << 4 = 0x70. A width of 32 is handled apart because shifting by 32 is
// undefined.
uint32_t field_mask(const RegisterField& field) {
  return field.width >= 32 ? 0xFFFFFFFFU : ((1U << field.width) - 1U) << field.lsb;
}

std::string list_names(const std::vector<std::string>& names, size_t shown) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < shown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > shown) {
    text += ", ...";
  }
  return text;
}

}  // namespace

std::string RegisterName::name() const {
  return peripheral + "." + row->name + (field != nullptr ? "." + field->name : std::string());
}

uint32_t RegisterName::mask() const {
  return field != nullptr ? field_mask(*field) : 0xFFFFFFFFU;
}

// The pointers lead into the block's own rows, so they are good only while the block lives.
std::vector<const RegisterRow*> rows_by_offset(const RegisterBlock& block) {
  std::vector<const RegisterRow*> rows;
  for (const auto& row : block.rows()) {
    rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->offset < b->offset; });
  return rows;
}

std::vector<BoardRegisters> board_registers(const Machine& machine) {
  const auto& rows = stm32f746_board();
  const auto& models = machine.models();
  std::vector<BoardRegisters> board;
  // Table rows and models are paired by index alone, so the machine must hold its models in the
  // order of the board table. The shorter of the two ends the list.
  for (size_t i = 0; i < rows.size() && i < models.size(); ++i) {
    const auto* model = dynamic_cast<const RegisterPeripheral*>(models[i].get());
    board.push_back({&rows[i], model != nullptr ? &model->registers() : nullptr});
  }
  return board;
}

std::optional<RegisterName> find_register_name(const Machine& machine, const SymbolTable& symbols,
                                               const std::string& text, const std::string& option) {
  const std::string typed = option.empty() ? text : option + " " + text;
  const auto parts = split_dots(text);
  // A symbol wins over a register: if the image has a symbol called RCC, "RCC.CR" is left for the
  // caller to treat as a variable's member.
  if (symbols.find(text) || symbols.find(parts[0])) {
    return std::nullopt;
  }
  const auto board = board_registers(machine);
  const auto peripheral = std::find_if(board.begin(), board.end(), [&](const BoardRegisters& entry) {
    return same_name(std::string(entry.info->name), parts[0]);
  });
  if (peripheral == board.end()) {
    return std::nullopt;
  }
  const std::string periph_name(peripheral->info->name);
  if (peripheral->block == nullptr) {
    throw BadInput(typed + ": " + periph_name + " has no registers by name; give a 0x address in its window");
  }
  const auto& table = peripheral->block->rows();
  std::vector<std::string> register_names;
  for (const auto& row : table) {
    register_names.push_back(periph_name + "." + row.name);
  }
  // Catches both "RCC" and "RCC.", whose second part is empty.
  if (parts.size() == 1 || parts[1].empty()) {
    throw BadInput(typed + ": name a register of " + periph_name + ", e.g. " + list_names(register_names, 4));
  }
  if (parts.size() > 3) {
    throw BadInput(typed + ": write PERIPH.REG or PERIPH.REG.FIELD");
  }
  const auto row =
      std::find_if(table.begin(), table.end(), [&](const RegisterRow& r) { return same_name(r.name, parts[1]); });
  if (row == table.end()) {
    // A field named without its register (RCC.HSION) is a likely slip too.
    std::vector<std::string> candidates = register_names;
    for (const auto& r : table) {
      for (const auto& f : r.fields) {
        if (same_name(f.name, parts[1])) {
          candidates.insert(candidates.begin(), periph_name + "." + r.name + "." + f.name);
        }
      }
    }
    std::vector<std::string> near = closest_names(periph_name + "." + parts[1], candidates, 3);
    // The full name of a field may be too far from what was typed, or crowded out by closer names.
    // Each candidate whose last part matches exactly is therefore put in front if it is absent, so
    // the list can grow past three.
    for (const auto& candidate : candidates) {
      if (same_name(candidate.substr(candidate.rfind('.') + 1), parts[1]) &&
          std::find(near.begin(), near.end(), candidate) == near.end()) {
        near.insert(near.begin(), candidate);
      }
    }
    throw BadInput(typed + ": " + periph_name + " has no register " + parts[1] +
                   (near.empty() ? "; its registers are " + list_names(register_names, 8) : did_you_mean(near)));
  }
  // The row pointer leads into the model's table, not into the local `board` list, so it stays
  // valid after this function returns.
  RegisterName name{periph_name, peripheral->info->base + row->offset, &*row, nullptr};
  // "RCC.CR." has three parts, the last one empty, so it goes on to the field lookup instead of
  // passing as the whole register.
  if (parts.size() == 2) {
    return name;
  }
  const auto field = std::find_if(row->fields.begin(), row->fields.end(),
                                  [&](const RegisterField& f) { return same_name(f.name, parts[2]); });
  if (field == row->fields.end()) {
    const std::string register_name = periph_name + "." + row->name;
    if (row->fields.empty()) {
      throw BadInput(typed + ": the model names no fields of " + register_name + "; write the whole register " +
                     register_name + "=VALUE");
    }
    std::vector<std::string> fields;
    for (const auto& f : row->fields) {
      fields.push_back(register_name + "." + f.name);
    }
    const auto near = closest_names(register_name + "." + parts[2], fields, 3);
    throw BadInput(typed + ": " + register_name + " has no field " + parts[2] +
                   (near.empty() ? "; its fields are " + list_names(fields, 8) : did_you_mean(near)));
  }
  name.field = &*field;
  return name;
}

// Peripherals, registers and fields all compete as full dotted names, so a slip at any depth can
// be matched. A peripheral without a register file offers just its own name.
std::vector<std::string> closest_register_names(const Machine& machine, const std::string& text, size_t count) {
  std::vector<std::string> candidates;
  for (const auto& entry : board_registers(machine)) {
    const std::string periph_name(entry.info->name);
    candidates.push_back(periph_name);
    if (entry.block == nullptr) {
      continue;
    }
    for (const auto& row : entry.block->rows()) {
      candidates.push_back(periph_name + "." + row.name);
      for (const auto& field : row.fields) {
        candidates.push_back(periph_name + "." + row.name + "." + field.name);
      }
    }
  }
  return closest_names(text, candidates, count);
}

std::vector<FieldValue> decode_fields(const RegisterRow& row, uint32_t value) {
  std::vector<const RegisterField*> fields;
  for (const auto& field : row.fields) {
    fields.push_back(&field);
  }
  std::stable_sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->lsb > b->lsb; });
  std::vector<FieldValue> decoded;
  for (const auto* field : fields) {
    // Masked first, then shifted: 0x53 with a field of width 3 at lsb 4 gives 0x50, then 5.
    decoded.push_back({field->name, (value & field_mask(*field)) >> field->lsb});
  }
  return decoded;
}

uint32_t read_register(const Machine& machine, const RegisterName& name) {
  const uint32_t value = machine.debug_read(name.address, 4);
  return name.field != nullptr ? (value & name.mask()) >> name.field->lsb : value;
}

void check_register_write(const RegisterName& name, uint32_t value, const std::string& what) {
  // A field of width 3 accepts 7 and refuses 8, which is 1 << 3. A field of 32 bits holds any
  // value, and skipping it also avoids an undefined shift.
  if (name.field != nullptr && name.field->width < 32 && value >= (1U << name.field->width)) {
    throw BadInput(what + ": " + name.name() + " is " + std::to_string(name.field->width) + " bit" +
                   (name.field->width == 1 ? "" : "s") + " wide, so it holds 0 to " +
                   std::to_string((1U << name.field->width) - 1U) + "; " + std::to_string(value) + " does not fit");
  }
  const RegisterRow& row = *name.row;
  // One stored or clearable bit within the mask is enough to pass. Registers with a pre_write are
  // let through because it may act on bits that are never stored.
  if (!row.pre_write && (name.mask() & (row.writable | row.w1c)) == 0) {
    throw BadInput(what + ": " + name.name() + " is read-only (the hardware sets it), so a write changes nothing");
  }
}

void write_register(Machine& machine, const RegisterName& name, uint32_t value) {
  if (name.field == nullptr) {
    machine.debug_write(name.address, 4, value);
    return;
  }
  const uint32_t old_value = machine.debug_read(name.address, 4);
  // With old value 0x13, w1c 0x01 and a field of width 3 at lsb 4, `keep` is 0x02, and writing 5
  // sends 0x52. Had bit 0 been kept, the write would have cleared its flag. If the named field is
  // itself write-1-to-clear, its bits come from `value` alone.
  const uint32_t keep = old_value & ~name.mask() & ~name.row->w1c;
  // A value too wide for the field is cut by the mask here, not refused.
  machine.debug_write(name.address, 4, keep | ((value << name.field->lsb) & name.mask()));
}

std::string register_access(const RegisterRow& row) {
  return row.read_only() ? "read-only" : "read-write";
}

// Bits outside `writable` and `w1c` are never stored, whatever pre_write returns; pre_write can only act on
// them as commands. So in a register that stores bits, a field of none of them is the hardware's (a ready flag
// beside its enable); in a register that stores nothing but acts on writes, every field counts as writable.
std::string field_access(const RegisterRow& row, const RegisterField& field) {
  const uint32_t stored = row.writable | row.w1c;
  const bool commands = row.pre_write && stored == 0;
  // A field counts as read-write as soon as one of its bits is stored or clearable.
  return !commands && (field_mask(field) & stored) == 0 ? "read-only" : "read-write";
}

bool field_one_to_clear(const RegisterRow& row, const RegisterField& field) {
  const uint32_t mask = field_mask(field);
  // Every bit of the field must be write-1-to-clear: a mask of 0x30 with w1c 0x10 gives false.
  return (row.w1c & mask) == mask;
}

// Finds the gate's name by looking in the RCC rows for a one-bit field at the gate's bit. When the
// table names no such field, the register and bit number are given instead, as in "APB1ENR bit
// 28".
std::string clock_gate_name(const Machine& machine, const ClockGate& gate) {
  const char* register_name = enable_register_name(gate.enable_register);
  if (register_name == nullptr) {
    return "-";
  }
  for (const auto& entry : board_registers(machine)) {
    if (entry.info->name != "RCC" || entry.block == nullptr) {
      continue;
    }
    for (const auto& row : entry.block->rows()) {
      if (row.name != register_name) {
        continue;
      }
      for (const auto& field : row.fields) {
        if (field.lsb == gate.bit && field.width == 1) {
          return std::string(register_name) + "." + field.name;
        }
      }
    }
  }
  return std::string(register_name) + " bit " + std::to_string(gate.bit);
}

}  // namespace vboard
