#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/board_log.hpp"
#include "periph/peripheral.hpp"

namespace vboard {

class RegisterBlock;

// A named bit field of a register, as the reference manual names it (the flight recorder shows changes by it).
struct RegisterField {
  std::string name;
  unsigned lsb = 0;
  unsigned width = 1;
};

// `count` fields of `width` bits from bit `lsb` up, named PREFIX<first>, PREFIX<first + 1>, ...: the GPIO
// MODER0..MODER15, AFRH's AFR8..AFR15.
std::vector<RegisterField> field_array(const std::string& prefix, unsigned first, unsigned count, unsigned width,
                                       unsigned lsb = 0);
// The one-bit fields NAME<suffix> at their bit, for the bits of `mask` only: the RCC's per-peripheral enable,
// reset and low-power bits share one list of names.
std::vector<RegisterField> bit_fields(const std::vector<std::pair<const char*, unsigned>>& names,
                                      const std::string& suffix, uint32_t mask);

// One row of a model's register table. The shared code applies the masks; a model adds behaviour only through
// the call-backs.
struct RegisterRow {
  std::string name{};
  uint32_t offset = 0;
  uint32_t reset = 0;
  uint32_t writable = 0xFFFFFFFFU;  // bits a write stores; the others keep their value
  uint32_t w1c = 0;                 // bits that a written 1 clears and a written 0 leaves alone
  bool backup_domain = false;       // keeps its value over a warm reset
  // False for a register that exists on the chip but whose behaviour the model leaves out: it comes out of
  // reset with its value and stores what the masks let through, and every write is logged as unimplemented.
  bool modelled = true;
  // Runs before the masks; returns the value to apply (a model can act on command bits here). `lanes` has the
  // bits of the bytes the access wrote.
  std::function<uint32_t(RegisterBlock&, uint32_t value, uint32_t lanes)> pre_write{};
  std::function<void(RegisterBlock&, uint32_t old_value, uint32_t new_value)> post_write{};
  // Computes what a read returns from the stored value. Must have no side effects: a debugger's peek calls it.
  std::function<uint32_t(const RegisterBlock&, uint32_t stored)> read_value{};
  // Side effects of a guest read (read-to-clear flags); never called for a peek.
  std::function<void(RegisterBlock&, uint32_t seen)> post_read{};
  // The register's named fields, where the model names them; bits outside every field show by number.
  std::vector<RegisterField> fields{};

  [[nodiscard]] bool read_only() const { return writable == 0 && w1c == 0 && !pre_write; }
};

// The register file of one model: masking, write-1-to-clear, reset values and logging in one place, so a model
// is its table plus its call-backs.
class RegisterBlock {
 public:
  RegisterBlock(std::string block_name, std::vector<RegisterRow> table, BoardLog& log);

  uint32_t read(uint32_t offset, unsigned size);
  void write(uint32_t offset, unsigned size, uint32_t value);
  [[nodiscard]] uint32_t peek(uint32_t offset, unsigned size) const;
  // A modelled register without post_read or read_value: its value is what was stored, and reading it changes
  // nothing. A read_value may follow the clock (a counter), so it counts as not repeatable.
  [[nodiscard]] bool read_is_repeatable(uint32_t offset) const;
  void reset(ResetKind kind);

  // Direct access for the owning model (hardware-side changes: a flag set by the model, not by software).
  [[nodiscard]] uint32_t value(const std::string& register_name) const;
  void set_value(const std::string& register_name, uint32_t new_value);
  [[nodiscard]] const std::string& name() const { return name_; }
  // The table row of the register at `offset`, or nullptr where nothing is modelled.
  [[nodiscard]] const RegisterRow* row_at(uint32_t offset) const;
  // The whole table, in the model's order: what names the registers for the user and for debuggers.
  [[nodiscard]] const std::vector<RegisterRow>& rows() const { return table_; }
  [[nodiscard]] BoardLog& log() const { return log_; }
  // The stored values, one per row; a table of another length is refused.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  [[nodiscard]] int find(uint32_t word_offset) const;
  [[nodiscard]] int find_name(const std::string& register_name) const;

  std::string name_;
  std::vector<RegisterRow> table_;
  std::vector<uint32_t> values_;
  std::vector<int> index_by_word_;  // word offset -> table row, -1 where nothing is modelled
  BoardLog& log_;
};

// The changes from `before` to `after`, as "NAME old->new": named fields first, then runs of other bits by
// number ("bit 3 0->1", "bits 9:8 0x0->0x2").
std::vector<std::string> describe_changes(const std::vector<RegisterField>& fields, uint32_t before, uint32_t after);

// Register name -> its fields, for a model whose rows are built in several places or vary by instance (a basic
// timer has no CCMR1): `with_fields` gives the rows of `table` that the list names their fields and leaves the
// others as they are.
using FieldNames = std::vector<std::pair<std::string, std::vector<RegisterField>>>;
std::vector<RegisterRow> with_fields(std::vector<RegisterRow> table, const FieldNames& names);

// A model that is just a register block plus behaviour in call-backs.
class RegisterPeripheral : public Peripheral {
 public:
  RegisterPeripheral(std::string block_name, std::vector<RegisterRow> table, BoardLog& log)
      : regs_(std::move(block_name), std::move(table), log) {}

  [[nodiscard]] std::string name() const override { return regs_.name(); }
  uint32_t read(uint32_t offset, unsigned size) override { return regs_.read(offset, size); }
  void write(uint32_t offset, unsigned size, uint32_t value) override {
    regs_.write(offset, size, value);
    update_irq();
  }
  [[nodiscard]] uint32_t peek(uint32_t offset, unsigned size) const override { return regs_.peek(offset, size); }
  [[nodiscard]] bool read_is_repeatable(uint32_t offset) const override { return regs_.read_is_repeatable(offset); }
  [[nodiscard]] std::string register_name(uint32_t offset) const override {
    const RegisterRow* row = regs_.row_at(offset);
    return row != nullptr ? row->name : std::string();
  }
  [[nodiscard]] std::vector<std::string> changed_fields(uint32_t offset, uint32_t before,
                                                        uint32_t after) const override;
  [[nodiscard]] bool has_register(uint32_t offset) const override { return regs_.row_at(offset) != nullptr; }
  void reset(ResetKind kind) override {
    regs_.reset(kind);
    update_irq();
  }
  void save_state(StateWriter& out) const override { regs_.save_state(out); }
  void load_state(StateReader& in) override { regs_.load_state(in); }

  [[nodiscard]] RegisterBlock& registers() { return regs_; }
  [[nodiscard]] const RegisterBlock& registers() const { return regs_; }

 protected:
  RegisterBlock regs_;
};

}  // namespace vboard
