/*
 * Serves guest accesses from a table of register rows: an offset becomes a row number through an
 * index built once in the constructor, and that row's masks and call-backs decide what is read or
 * stored. The stored words sit in a vector parallel to the table, so one row number serves both. A
 * read takes its value from peek() and only then runs side effects, which keeps a debugger's view
 * equal to the guest's. The free functions compare two words of a register and put the difference
 * into text, using the field lists attached to the rows.
 */
#include "periph/register_block.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/hex.hpp"

namespace vboard {
namespace {

// The bits of the aligned word that an access covers: one byte at offset 0x0E gives 0xFF << 16 =
// 0x00FF0000. Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t lane_mask(uint32_t offset, unsigned size) {
  const uint32_t width = size >= 4 ? 0xFFFFFFFFU : ((1U << (size * 8U)) - 1U);
  return width << ((offset & 3U) * 8U);
}

}  // namespace

// values_ is sized from table_, the member, since the parameter has been moved from; table_ must
// therefore stay declared before values_.
RegisterBlock::RegisterBlock(std::string block_name, std::vector<RegisterRow> table, BoardLog& log)
    : name_(std::move(block_name)), table_(std::move(table)), values_(table_.size(), 0), log_(log) {
  uint32_t last_word = 0;
  for (const auto& reg : table_) {
    // The index has one slot per word, so offsets 0x04 and 0x06 would both land in slot 1.
    if ((reg.offset & 3U) != 0) {
      throw BoardError(name_ + "." + reg.name + ": register offset is not word aligned");
    }
    last_word = std::max(last_word, reg.offset / 4);
  }
  index_by_word_.assign(last_word + 1, -1);
  for (size_t row = 0; row < table_.size(); ++row) {
    int& slot = index_by_word_[table_[row].offset / 4];
    if (slot != -1) {
      throw BoardError(name_ + "." + table_[row].name + ": two registers at one offset");
    }
    slot = static_cast<int>(row);
  }
  reset(ResetKind::power_on);
}

// Takes a byte offset and divides it itself: 0x0C looks up slot 3. A gap in the table and an
// offset past its end both give -1.
int RegisterBlock::find(uint32_t word_offset) const {
  const uint32_t word = word_offset / 4;
  if (word >= index_by_word_.size()) {
    return -1;
  }
  return index_by_word_[word];
}

// Compares names row by row, and an unknown name throws, so a misspelt name in a model cannot pass
// for a register that reads 0.
int RegisterBlock::find_name(const std::string& register_name) const {
  for (size_t row = 0; row < table_.size(); ++row) {
    if (table_[row].name == register_name) {
      return static_cast<int>(row);
    }
  }
  throw BoardError(name_ + ": no register named " + register_name);
}

uint32_t RegisterBlock::peek(uint32_t offset, unsigned size) const {
  const int row = find(offset & ~3U);
  if (row < 0) {
    return 0;
  }
  const auto& reg = table_[static_cast<size_t>(row)];
  const uint32_t stored = values_[static_cast<size_t>(row)];
  // read_value works on the whole word; the access's bytes are cut out afterwards. With
  // 0x12345678, a byte read at offset 0x05 gives 0x56.
  const uint32_t word = reg.read_value ? reg.read_value(*this, stored) : stored;
  return (word & lane_mask(offset, size)) >> ((offset & 3U) * 8U);
}

bool RegisterBlock::read_is_repeatable(uint32_t offset) const {
  const int row = find(offset & ~3U);
  if (row < 0) {
    return false;  // logged as unimplemented on every read
  }
  const auto& reg = table_[static_cast<size_t>(row)];
  return !reg.post_read && !reg.read_value;
}

uint32_t RegisterBlock::read(uint32_t offset, unsigned size) {
  const int row = find(offset & ~3U);
  if (row < 0) {
    log_.unimplemented(name_ + ": read of unmodelled register at offset " + hex32(offset));
    return 0;
  }
  // Taken before post_read runs, so a read-to-clear register returns its flags as they were.
  const uint32_t seen = peek(offset, size);
  const auto& reg = table_[static_cast<size_t>(row)];
  if (reg.post_read) {
    reg.post_read(*this, seen);
  }
  return seen;
}

void RegisterBlock::write(uint32_t offset, unsigned size, uint32_t value) {
  const int row = find(offset & ~3U);
  if (row < 0) {
    log_.unimplemented(name_ + ": write of " + hex32(value) + " to unmodelled register at offset " + hex32(offset));
    return;
  }
  const auto& reg = table_[static_cast<size_t>(row)];
  // A row with no writable bits but with a pre_write gets past this check, because the call-back
  // may act on the written value.
  if (reg.read_only()) {
    log_.guest_error(name_ + "." + reg.name + ": write of " + hex32(value) + " to a read-only register");
    return;
  }
  const uint32_t lanes = lane_mask(offset, size);
  // The value arrives right-aligned and moves to its byte lanes: byte 0xAB at offset 2 becomes
  // 0x00AB0000.
  uint32_t incoming = (value << ((offset & 3U) * 8U)) & lanes;
  if (reg.pre_write) {
    incoming = reg.pre_write(*this, incoming, lanes) & lanes;
  }
  // Fetched after pre_write, which may change this same register through set_value, as the RTC
  // does for ISR; old_value then already holds that change.
  uint32_t& stored = values_[static_cast<size_t>(row)];
  const uint32_t old_value = stored;
  const uint32_t store_mask = reg.writable & lanes;
  // With stored 0xFF and writable 0x0F, writing byte 0x30 leaves 0xF0. The w1c step follows, so a
  // bit in both masks ends up clear when 1 is written.
  stored = (stored & ~store_mask) | (incoming & store_mask);
  stored &= ~(incoming & reg.w1c);
  if (!reg.modelled) {
    log_.unimplemented(name_ + "." + reg.name + ": written, but what it controls is not modelled (stored only)");
  }
  // Runs after the store, so a call-back that asks for value() sees the new word. It also runs
  // when the write changed nothing.
  if (reg.post_write) {
    reg.post_write(*this, old_value, stored);
  }
}

// Loads reset values directly, without running any row's call-backs.
void RegisterBlock::reset(ResetKind kind) {
  for (size_t row = 0; row < table_.size(); ++row) {
    if (table_[row].backup_domain && kind == ResetKind::system) {
      continue;
    }
    values_[row] = table_[row].reset;
  }
}

uint32_t RegisterBlock::value(const std::string& register_name) const {
  return values_[static_cast<size_t>(find_name(register_name))];
}

// Bypasses masks, call-backs and logging, so a model can set bits that the guest cannot write.
void RegisterBlock::set_value(const std::string& register_name, uint32_t new_value) {
  values_[static_cast<size_t>(find_name(register_name))] = new_value;
}

const RegisterRow* RegisterBlock::row_at(uint32_t offset) const {
  const int row = find(offset & ~3U);
  return row < 0 ? nullptr : &table_[static_cast<size_t>(row)];
}

namespace {

// Named fields in decimal, as the reference manual gives their values (PLLN 400); runs of unnamed bits in hex.
std::string field_change(const std::string& name, uint32_t before, uint32_t after, bool named) {
  if (named) {
    return name + " " + std::to_string(before) + "->" + std::to_string(after);
  }
  // Both sides share one format: a change from 0 to 2 shows hex on both.
  const bool one_bit = before <= 1 && after <= 1;
  return name + " " + (one_bit ? std::to_string(before) : hex_short(before)) + "->" +
         (one_bit ? std::to_string(after) : hex_short(after));
}

uint32_t field_value(uint32_t word, unsigned lsb, unsigned width) {
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFU : ((1U << width) - 1U);
  return (word >> lsb) & mask;
}

}  // namespace

// Named fields first, in table order; then each run of changed bits no field covers, by bit number.
std::vector<std::string> describe_changes(const std::vector<RegisterField>& fields, uint32_t before, uint32_t after) {
  std::vector<std::string> changes;
  // Starts as every changed bit; each field then strikes out its own bits, and what remains is
  // reported by number.
  uint32_t unnamed = before ^ after;
  for (const auto& field : fields) {
    const uint32_t mask = field_value(0xFFFFFFFFU, 0, field.width) << field.lsb;
    unnamed &= ~mask;
    const uint32_t old_value = field_value(before, field.lsb, field.width);
    const uint32_t new_value = field_value(after, field.lsb, field.width);
    if (old_value != new_value) {
      changes.push_back(field_change(field.name, old_value, new_value, true));
    }
  }
  // The body advances the counter, by one bit or past a whole run: changes in bits 8, 9 and 12
  // give "bits 9:8" and "bit 12".
  for (unsigned bit = 0; bit < 32;) {
    if ((unnamed & (1U << bit)) == 0) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end + 1 < 32 && (unnamed & (1U << (end + 1))) != 0) {
      ++end;
    }
    const std::string name =
        end == bit ? "bit " + std::to_string(bit) : "bits " + std::to_string(end) + ":" + std::to_string(bit);
    changes.push_back(
        field_change(name, field_value(before, bit, end - bit + 1), field_value(after, bit, end - bit + 1), false));
    bit = end + 1;
  }
  return changes;
}

// Prefix "AFR", first 8, count 8 and width 4 give AFR8 at bit 0 up to AFR15 at bit 28.
std::vector<RegisterField> field_array(const std::string& prefix, unsigned first, unsigned count, unsigned width,
                                       unsigned lsb) {
  std::vector<RegisterField> fields;
  for (unsigned index = 0; index < count; ++index) {
    fields.push_back({prefix + std::to_string(first + index), lsb + index * width, width});
  }
  return fields;
}

std::vector<RegisterField> bit_fields(const std::vector<std::pair<const char*, unsigned>>& names,
                                      const std::string& suffix, uint32_t mask) {
  std::vector<RegisterField> fields;
  for (const auto& [name, bit] : names) {
    if ((mask & (1U << bit)) != 0) {
      fields.push_back({name + suffix, bit, 1});
    }
  }
  return fields;
}

// Works on its own copy of the table. The first entry matching a row's name replaces that row's
// fields.
std::vector<RegisterRow> with_fields(std::vector<RegisterRow> table, const FieldNames& names) {
  for (auto& row : table) {
    for (const auto& [name, fields] : names) {
      if (row.name == name) {
        row.fields = fields;
        break;
      }
    }
  }
  return table;
}

std::vector<std::string> Peripheral::changed_fields(uint32_t /*offset*/, uint32_t before, uint32_t after) const {
  return describe_changes({}, before, after);
}

std::vector<std::string> RegisterPeripheral::changed_fields(uint32_t offset, uint32_t before, uint32_t after) const {
  const RegisterRow* row = regs_.row_at(offset);
  return describe_changes(row != nullptr ? row->fields : std::vector<RegisterField>{}, before, after);
}

// Values go out in table order without names, so reordering a table changes which register each
// saved value belongs to.
void RegisterBlock::save_state(StateWriter& out) const {
  out.values(values_);
}

void RegisterBlock::load_state(StateReader& in) {
  // Read into a local vector first, so that values_ is replaced only after the count has been
  // compared.
  std::vector<uint32_t> values;
  in.values_into(values);
  if (values.size() != values_.size()) {
    in.fail(name_ + " has " + std::to_string(values.size()) + " registers saved where its table has " +
            std::to_string(values_.size()));
  }
  values_ = std::move(values);
}

}  // namespace vboard
