#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/names.hpp"
#include "board/board_table.hpp"
#include "image/symbols.hpp"
#include "periph/register_block.hpp"

namespace vboard {

class Machine;

// Registers and fields by name (RCC.CR, RCC.PLLCFGR.PLLN), from the models' own register tables: the names the
// flight recorder shows, --print and --set take, `vboard regs` lists and `vboard svd` writes for debuggers.
// Names are matched without regard to case; the board table's and the models' spelling is what is shown.

// One field's value, right-aligned.
struct FieldValue {
  std::string name;
  uint32_t value = 0;
};

// A modelled register, or one field of it, of one board-table peripheral.
struct RegisterName {
  std::string peripheral;                // board-table name
  uint32_t address = 0;                  // the register's address
  const RegisterRow* row = nullptr;      // the model's table row (lives as long as the machine)
  const RegisterField* field = nullptr;  // nullptr: the whole register

  [[nodiscard]] std::string name() const;  // "RCC.CR", "RCC.CR.HSION"
  [[nodiscard]] uint32_t mask() const;     // the bits named: the field's, or all 32
};

// A board-table row with its model's register file (nullptr for a model without one, the SDRAM window).
struct BoardRegisters {
  const PeripheralInfo* info = nullptr;
  const RegisterBlock* block = nullptr;
};
std::vector<BoardRegisters> board_registers(const Machine& machine);
// The block's rows in address order.
std::vector<const RegisterRow*> rows_by_offset(const RegisterBlock& block);

// `text` as PERIPH.REG or PERIPH.REG.FIELD. nullopt when it is an image symbol, or its part before the first dot
// is (a variable's member), or that part names no peripheral of the board. BadInput naming the closest names
// when the peripheral is known but the register or the field is not, or when only a peripheral is named; the
// message starts with `option` ("--print") and the name.
std::optional<RegisterName> find_register_name(const Machine& machine, const SymbolTable& symbols,
                                               const std::string& text, const std::string& option = {});

// Up to `count` peripheral, register and field names closest to `text` (case ignored), closest first; only
// names a slip of the keyboard away (an edit distance of at most a third of the name, at least 1).
std::vector<std::string> closest_register_names(const Machine& machine, const std::string& text, size_t count = 3);

// The register's named fields in `value`, the most significant first.
std::vector<FieldValue> decode_fields(const RegisterRow& row, uint32_t value);

// What a debugger reads (no side effects): the register, or the field right-aligned.
uint32_t read_register(const Machine& machine, const RegisterName& name);
// Refuses (BadInput, `what` leading the message) a value wider than the field or a write to bits the model
// never stores (read-only: the hardware sets them).
void check_register_write(const RegisterName& name, uint32_t value, const std::string& what);
// A debugger write through the model; a field is a read-modify-write of its register, in which the other
// write-1-to-clear bits are written as 0 so the write leaves their flags alone.
void write_register(Machine& machine, const RegisterName& name, uint32_t value);

// The register's access as CMSIS-SVD names it: read-only or read-write (a register whose writes only clear
// flags is read-write too; its fields say oneToClear).
std::string register_access(const RegisterRow& row);
std::string field_access(const RegisterRow& row, const RegisterField& field);
// The register's bits a written 1 clears (w1c), within the field.
bool field_one_to_clear(const RegisterRow& row, const RegisterField& field);

// "APB1ENR.PWREN" for the peripheral's clock gate, by the RCC table's own field name, or "-" for none.
std::string clock_gate_name(const Machine& machine, const ClockGate& gate);

}  // namespace vboard
