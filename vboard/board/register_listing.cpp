/*
 * Lays out registers, their fields and the board table as fixed-width text. The lookups, field
 * values and access rules come from the register-name functions, and the code here adds columns,
 * brackets and separators. For a listing, registers_to_list() picks the rows and
 * register_row_text() prints them one at a time, each with its own debugger read. Values are
 * therefore as of the moment each row is printed.
 */
#include "board/register_listing.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "board/machine.hpp"

namespace vboard {
namespace {

// {28, 29} becomes "28,29"; the dash for an empty list keeps the column from looking blank.
std::string join_numbers(const std::vector<int>& numbers) {
  if (numbers.empty()) {
    return "-";
  }
  std::string text;
  for (const int number : numbers) {
    text += (text.empty() ? "" : ",") + std::to_string(number);
  }
  return text;
}

std::string join_faults(const FaultList& faults) {
  if (faults.empty()) {
    return "-";
  }
  std::string text;
  for (const auto& fault : faults) {
    text += (text.empty() ? "" : ",") + std::string(fault.name);
  }
  return text;
}

// A field of width 3 at lsb 4 gives "[6:4]", and one of width 1 there gives "[4]".
std::string bits_text(const RegisterField& field) {
  return field.width == 1 ? "[" + std::to_string(field.lsb) + "]"
                          : "[" + std::to_string(field.lsb + field.width - 1) + ":" + std::to_string(field.lsb) + "]";
}

// Write-1-to-clear wins over the access text. Anything other than exactly "read-only" becomes
// "rw", so this depends on the wording field_access() returns.
std::string access_short(const std::string& access, bool one_to_clear) {
  if (one_to_clear) {
    return "rc_w1";
  }
  return access == "read-only" ? "r" : "rw";
}

}  // namespace

std::string register_fields_text(const std::vector<FieldValue>& fields) {
  if (fields.empty()) {
    return {};
  }
  // The leading space lets the result be appended straight to a value, and an empty result adds
  // nothing.
  std::string text = " (";
  for (size_t i = 0; i < fields.size(); ++i) {
    text += (i == 0 ? "" : " ") + fields[i].name + "=" + std::to_string(fields[i].value);
  }
  return text + ")";
}

std::string register_value_text(const Machine& machine, const RegisterName& name) {
  const uint32_t value = read_register(machine, name);
  // read_register() has already shifted a field down to bit 0, while decode_fields() below needs
  // the whole register's value.
  if (name.field != nullptr) {
    return name.name() + " = " + std::to_string(value) + " (" + hex32(value) + ")";
  }
  return name.name() + " = " + hex32(value) + register_fields_text(decode_fields(*name.row, value));
}

std::string peripheral_list_text(const Machine& machine) {
  std::ostringstream out;
  // std::left holds for the whole stream, but setw covers only the next item and is repeated for
  // each column. A longer text is not cut and pushes the rest of its line right.
  out << std::left << std::setw(9) << "PERIPH" << std::setw(12) << "BASE" << std::setw(12) << "SIZE" << std::setw(18)
      << "CLOCK" << std::setw(18) << "INTERRUPTS"
      << "FAULTS\n";
  for (const auto& entry : board_registers(machine)) {
    const PeripheralInfo& info = *entry.info;
    out << std::setw(9) << std::string(info.name) << std::setw(12) << hex32(info.base) << std::setw(12)
        << hex_short(info.size) << std::setw(18) << clock_gate_name(machine, info.gate) << std::setw(18)
        << join_numbers(info.irqs) << join_faults(info.faults) << "\n";
  }
  return out.str();
}

std::string peripheral_heading(const Machine& machine, const PeripheralInfo& info) {
  return std::string(info.name) + " at " + hex32(info.base) + " (" + hex_short(info.size) + " bytes), clock " +
         clock_gate_name(machine, info.gate) + ", interrupts " + join_numbers(info.irqs);
}

std::string register_row_text(const Machine& machine, const PeripheralInfo& info, const RegisterRow& row) {
  std::ostringstream out;
  // One read serves the register and all its fields, so the values in a row agree with each other.
  const uint32_t value = machine.debug_read(info.base + row.offset, 4);
  out << "  " << std::left << std::setw(8) << hex_short(row.offset) << std::setw(12) << row.name << "reset "
      << hex32(row.reset) << "  " << std::setw(11) << register_access(row) << "= " << hex32(value) << "\n";
  std::vector<const RegisterField*> fields;
  for (const auto& field : row.fields) {
    fields.push_back(&field);
  }
  // Pointers are sorted so the model's table keeps its own order; fields with the same lsb stay in
  // table order.
  std::stable_sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->lsb > b->lsb; });
  for (const auto* field : fields) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. With width 3 and lsb 4
    // the mask is 7, so a value of 0x50 shows 5.
    const uint32_t mask = field->width >= 32 ? 0xFFFFFFFFU : (1U << field->width) - 1U;
    out << "      " << std::setw(8) << bits_text(*field) << std::setw(12) << field->name << std::setw(6)
        << access_short(field_access(row, *field), field_one_to_clear(row, *field)) << "= "
        << ((value >> field->lsb) & mask) << "\n";
  }
  return out.str();
}

// With a dot in `target` the row is looked up from `target` alone, so `entry` must be the
// peripheral its first part names.
std::vector<const RegisterRow*> registers_to_list(const Machine& machine, const BoardRegisters& entry,
                                                  const std::string& target, const std::string& field_hint) {
  if (entry.block == nullptr) {
    throw BadInput("regs " + target + ": " + std::string(entry.info->name) +
                   " is a memory window with no registers by name");
  }
  if (target.find('.') == std::string::npos) {
    return rows_by_offset(*entry.block);
  }
  // An empty table, so that no image symbol can take precedence over the register's name.
  const SymbolTable no_symbols;
  const auto name = find_register_name(machine, no_symbols, target, "regs");
  // Unknown registers and fields have already thrown inside the lookup; what gets here is an
  // unknown peripheral or a valid field.
  if (!name || name->field != nullptr) {
    throw BadInput("regs " + target + ": name a peripheral or PERIPH.REG, not a field" + field_hint);
  }
  return {name->row};
}

}  // namespace vboard
