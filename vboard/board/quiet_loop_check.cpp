/*
 * Decides whether one pass round a loop left the machine exactly as it was. begin() takes a
 * snapshot of the registers and of the bus's count of state-changing accesses, and hooks memory
 * writes if the loop has blocks that can store. After the slice iteration_was_quiet() compares the
 * live state with that snapshot, so it must be asked before the core moves on, and end() then
 * takes the hook away.
 */
#include "board/quiet_loop_check.hpp"

#include "base/error.hpp"

namespace vboard {
namespace {

// Everything an iteration could change without a memory write: the core registers, the banked stack pointers,
// the exception mask and control registers, and the floating-point file with its status register.
constexpr std::array<int, 55> checked_registers{
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,    UC_ARM_REG_R5,
    UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,   UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_XPSR,      UC_ARM_REG_MSP,   UC_ARM_REG_PSP,
    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR, UC_ARM_REG_S0,
    UC_ARM_REG_S1,      UC_ARM_REG_S2,      UC_ARM_REG_S3,      UC_ARM_REG_S4,        UC_ARM_REG_S5,    UC_ARM_REG_S6,
    UC_ARM_REG_S7,      UC_ARM_REG_S8,      UC_ARM_REG_S9,      UC_ARM_REG_S10,       UC_ARM_REG_S11,   UC_ARM_REG_S12,
    UC_ARM_REG_S13,     UC_ARM_REG_S14,     UC_ARM_REG_S15,     UC_ARM_REG_S16,       UC_ARM_REG_S17,   UC_ARM_REG_S18,
    UC_ARM_REG_S19,     UC_ARM_REG_S20,     UC_ARM_REG_S21,     UC_ARM_REG_S22,       UC_ARM_REG_S23,   UC_ARM_REG_S24,
    UC_ARM_REG_S25,     UC_ARM_REG_S26,     UC_ARM_REG_S27,     UC_ARM_REG_S28,       UC_ARM_REG_S29,   UC_ARM_REG_S30,
    UC_ARM_REG_S31};

}  // namespace

QuietLoopCheck::~QuietLoopCheck() {
  if (active_ && watched_) {
    uc_hook_del(engine_.handle(), write_hook_);  // no throwing from a destructor; the engine goes with us
  }
}

// pointers[i] aims at the slot for checked_registers[i], so the two arrays must keep the same
// length and order. The values start at zero, so bytes a read leaves untouched are equal in both
// snapshots.
QuietLoopCheck::Registers QuietLoopCheck::read_registers() const {
  Registers values{};
  std::array<void*, register_count> pointers{};
  for (size_t i = 0; i < register_count; ++i) {
    pointers[i] = &values[i];
  }
  auto ids = checked_registers;
  check_uc(uc_reg_read_batch(engine_.handle(), ids.data(), pointers.data(), static_cast<int>(register_count)),
           "reading the registers of a loop check");
  return values;
}

void QuietLoopCheck::begin(uint32_t address, uint32_t code_begin, uint32_t code_end, uint64_t iteration_instructions) {
  address_ = address;
  code_begin_ = code_begin;
  code_end_ = code_end;
  iteration_instructions_ = iteration_instructions;
  writes_ = 0;
  observed_block_ = false;
  unwatched_store_ = false;
  bus_accesses_before_ = bus_.state_changing_accesses();
  // Taken before active_ is set: if the read throws, end() and the destructor have no new hook to
  // undo.
  registers_before_ = read_registers();
  active_ = true;
  watched_ = code_begin_ < code_end_;
  if (watched_) {
    write_hook_ = engine_.add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&QuietLoopCheck::on_write), this);
    // The hook must already be in place here, because the fresh translation is what picks it up.
    engine_.drop_translations(code_begin_, code_end_);
  }
}

void QuietLoopCheck::end() {
  if (!active_) {
    return;
  }
  // The flags fall before the hook is removed, so if that throws the destructor does not delete
  // the hook a second time.
  active_ = false;
  if (watched_) {
    watched_ = false;
    engine_.remove_hook(write_hook_);
    engine_.drop_translations(code_begin_, code_end_);
  }
}

void QuietLoopCheck::on_write(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t /*address*/, int /*size*/,
                              int64_t /*value*/, void* context) {
  // Stores are counted whatever they write, so rewriting the value already there also makes the
  // pass unproven.
  ++static_cast<QuietLoopCheck*>(context)->writes_;
}

// The register read comes last and runs only when the cheaper tests have passed. The instruction
// count must match exactly: a loop found at 12 instructions that is back after 14 is refused even
// if nothing changed.
bool QuietLoopCheck::iteration_was_quiet(uint64_t instructions) const {
  return instructions == iteration_instructions_ && writes_ == 0 && !unwatched_store_ && !observed_block_ &&
         bus_.state_changing_accesses() == bus_accesses_before_ && read_registers() == registers_before_;
}

}  // namespace vboard
