#pragma once
// The board's registers as text, the same wherever they are shown: `vboard regs`, the report's registers read by
// name and GDB's "monitor reg" and "monitor regs".

#include <cstdint>
#include <string>
#include <vector>

#include "board/register_names.hpp"

namespace vboard {

// " (PLLRDY=1 PLLON=1 ... HSION=1)", or empty for a register without named fields.
std::string register_fields_text(const std::vector<FieldValue>& fields);

// "RCC.CR = 0x03036783 (PLLRDY=1 ...)" for a whole register, "RCC.PLLCFGR.PLLN = 400 (0x00000190)" for a field:
// what a debugger reads now, without side effects.
std::string register_value_text(const Machine& machine, const RegisterName& name);

// The board table as a table: name, base, size, clock gate, interrupt lines and faults of every peripheral.
std::string peripheral_list_text(const Machine& machine);

// "RCC at 0x40023800 (0x400 bytes), clock -, interrupts 5"
std::string peripheral_heading(const Machine& machine, const PeripheralInfo& info);

// What `regs TARGET` lists of the peripheral `entry`: its registers by offset, or the one register a
// PERIPH.REG target names. BadInput for a memory window without registers, or for a field (`field_hint` ends
// that refusal).
std::vector<const RegisterRow*> registers_to_list(const Machine& machine, const BoardRegisters& entry,
                                                  const std::string& target, const std::string& field_hint = {});

// One register: offset, name, reset value, access and the value a debugger reads now, then each named field
// with its bits, access and value, the most significant first.
std::string register_row_text(const Machine& machine, const PeripheralInfo& info, const RegisterRow& row);

}  // namespace vboard
