#include "board/machine.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/host_interrupt.hpp"
#include "base/memory_map.hpp"
#include "board/board_table.hpp"
#include "cpu/instruction_checks.hpp"
#include "periph/memory/sdram_device.hpp"

namespace vboard {
namespace {

// Unicorn's CPU exception numbers (QEMU's EXCP_* for Arm) that reach the interrupt hook.
constexpr uint32_t excp_udef = 1;
constexpr uint32_t excp_swi = 2;
constexpr uint32_t excp_prefetch_abort = 3;
constexpr uint32_t excp_data_abort = 4;
constexpr uint32_t excp_bkpt = 7;
constexpr uint32_t excp_exception_exit = 8;  // a branch to EXC_RETURN seen as such at translation time
constexpr uint32_t excp_nocp = 17;
constexpr uint32_t excp_invstate = 18;
constexpr uint32_t excp_unaligned = 22;

// The hints Unicorn stops on: WFI ends the run as if it were done, YIELD and WFE as an invalid instruction, each
// with the PC after it. 16-bit and 32-bit encodings.
constexpr uint16_t hint_yield = 0xBF10;
constexpr uint16_t hint_wfe = 0xBF20;
constexpr uint16_t hint_wfi = 0xBF30;
constexpr uint16_t wide_hint_first = 0xF3AF;
constexpr uint16_t wide_yield = 0x8001;
constexpr uint16_t wide_wfe = 0x8002;
constexpr uint16_t wide_wfi = 0x8003;

constexpr size_t block_cache_size = 1U << 16;

constexpr std::array<int, 16> probe_registers{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                              UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                              UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                              UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};

bool is_32bit_thumb(uint16_t first_halfword) {
  return (first_halfword >> 11) >= 0x1D;
}

// Instructions that start in the first `size` bytes of Thumb code; `starts` (when given) gets bit h set for an
// instruction that starts at halfword h < 64.
uint32_t thumb_instructions(const std::vector<uint8_t>& bytes, uint32_t size, uint64_t* starts = nullptr) {
  uint32_t count = 0;
  for (uint32_t at = 0; at + 1 < size;) {
    if (starts != nullptr && at / 2 < 64) {
      *starts |= 1ULL << (at / 2);
    }
    uint16_t halfword = 0;
    std::memcpy(&halfword, bytes.data() + at, 2);
    at += is_32bit_thumb(halfword) ? 4 : 2;
    ++count;
  }
  return count;
}

bool is_it_instruction(uint16_t first_halfword) {
  return (first_halfword & 0xFF00U) == 0xBF00U && (first_halfword & 0xFU) != 0;  // IT: a mask, not a hint
}

// Where the instruction `index` of the code starts (its byte offset), and how many IT instructions come before it.
struct InstructionAt {
  uint32_t offset = 0;
  uint32_t it_before = 0;
};

InstructionAt instruction_at(const std::vector<uint8_t>& bytes, uint64_t index) {
  InstructionAt found;
  for (uint64_t i = 0; i < index && found.offset + 1 < bytes.size(); ++i) {
    uint16_t halfword = 0;
    std::memcpy(&halfword, bytes.data() + found.offset, 2);
    found.it_before += is_it_instruction(halfword) ? 1 : 0;
    found.offset += is_32bit_thumb(halfword) ? 4 : 2;
  }
  return found;
}

}  // namespace

Machine::Machine()
    : exception_unit_(engine_, exception_state_, log_),
      context_{log_, exception_state_, clock_, events_},
      bus_(engine_, log_),
      flash_(memory_map::flash_size, 0xFF),
      loop_check_(engine_, bus_),
      block_cache_(block_cache_size) {
  // Models call these from inside a register access. The slice ends at the next block (see block()): stopping
  // Unicorn inside an MMIO call-back would make it run the accessing instruction again.
  context_.exceptions_changed = [this] { stop_requested_ = true; };
  context_.system_reset = [this] {
    reset_requested_ = true;
    stop_requested_ = true;
  };
  // Inside a slice the clock has not advanced yet: the instructions run before the executing one add to it.
  context_.current_time = [this] {
    return in_slice_ ? clock_.after_cycles(slice_instructions_now(), slice_hclk_) : clock_.now();
  };

  // The event log's entries carry the moment they were made: in an MMIO call-back, the accessing instruction's.
  log_.set_stamper([this] {
    return EventStamp{context_.current_time(), instructions_now(), engine_.reg(UC_ARM_REG_PC) & ~1U};
  });
  log_.set_register_namer([this](uint32_t address) { return bus_.register_name(address); });

  // Erased flash reads 0xFF. Both views read and execute only: a write is a bus fault, as on the AXIM and ITCM
  // flash ports (see base/memory_map.hpp). RAM is zero when the board is made.
  engine_.map_ram(memory_map::itcm_ram_base, memory_map::itcm_ram_size, UC_PROT_ALL);
  engine_.map_ram_alias(memory_map::itcm_flash_base, memory_map::flash_size, flash_.data(),
                        UC_PROT_READ | UC_PROT_EXEC);
  engine_.map_ram_alias(memory_map::flash_base, memory_map::flash_size, flash_.data(), UC_PROT_READ | UC_PROT_EXEC);
  engine_.map_ram(memory_map::sram_base, memory_map::sram_size, UC_PROT_ALL);
  wire_bus_masters();

  bus_.defer_mapping();
  for (const auto& row : stm32f746_board()) {
    auto model = row.make(context_);
    if (auto* rcc = dynamic_cast<Rcc*>(model.get()); rcc != nullptr) {
      rcc_ = rcc;
    }
    bus_.attach(std::string(row.name), row.base, row.size, row.gate, *model);
    models_.push_back(std::move(model));
  }
  bus_.map_attached();
  if (rcc_ == nullptr) {
    throw BoardError("board table has no RCC");
  }
  bus_.set_gate_check([this](const ClockGate& gate) { return rcc_->clock_enabled(gate); });
  context_.clock_enabled = [this](const ClockGate& gate) { return rcc_->clock_enabled(gate); };
  context_.mask_priority = [this] {
    return exception_state_.mask_priority(0, engine_.reg(UC_ARM_REG_FAULTMASK), engine_.reg(UC_ARM_REG_BASEPRI));
  };

  engine_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::on_block), this);
  // The engine's instruction budget already calls a code hook on every instruction; this one costs a table look-up
  // on each and does work only on the few instructions classified for a check.
  flash_checks_.assign(memory_map::flash_size / 2, 0);
  sram_checks_.assign(memory_map::sram_size / 2, 0);
  engine_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::on_code), this);
  engine_.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::on_interrupt), this);
  engine_.add_hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Machine::on_invalid_memory), this);
  events_.add_owner("board", *this);
  // Saved events name their owner by its board-table row.
  for (size_t i = 0; i < models_.size(); ++i) {
    events_.add_owner(std::string(stm32f746_board()[i].name), *models_[i]);
  }
  reset(ResetKind::power_on);
}

Machine::~Machine() = default;

// What the LTDC and DMA2D reach as AHB masters: SRAM (read and write), flash at 0x08000000 (read) and the SDRAM
// device; not the ITCM RAM nor the flash's ITCM view, which only the core's ITCM interface reaches. The
// peripheral registers are not a DMA target on this board.
void Machine::wire_bus_masters() {
  auto in_sdram = [](uint32_t address, unsigned size) {
    return address >= SdramDevice::bank_base && address - SdramDevice::bank_base <= SdramDevice::bank_window - size;
  };
  context_.master_read = [this, in_sdram](const std::string& master, uint32_t address, unsigned size, uint32_t& value) {
    value = 0;
    if (const auto region = find_memory_region(address, size); region && !region->core_only) {
      uint8_t bytes[4] = {0, 0, 0, 0};
      engine_.read_memory(address, std::span<uint8_t>(bytes, size));
      std::memcpy(&value, bytes, size);
      return true;
    }
    if (context_.sdram && in_sdram(address, size)) {
      return context_.sdram->read(master, address - SdramDevice::bank_base, size, value);
    }
    return false;
  };
  context_.master_write = [this, in_sdram](const std::string& master, uint32_t address, unsigned size, uint32_t value) {
    if (const auto region = find_memory_region(address, size); region) {
      if (region->kind != MemoryKind::sram) {
        return false;  // flash, or the core's own ITCM RAM
      }
      uint8_t bytes[4];
      std::memcpy(bytes, &value, sizeof bytes);
      engine_.write_memory(address, std::span<const uint8_t>(bytes, size));
      return true;
    }
    if (context_.sdram && in_sdram(address, size)) {
      return context_.sdram->write(master, address - SdramDevice::bank_base, size, value);
    }
    return false;
  };
  context_.memory_peek = [this, in_sdram](uint32_t address) -> std::optional<uint8_t> {
    if (const auto region = find_memory_region(address, 1); region && !region->core_only) {
      uint8_t byte = 0;
      engine_.read_memory(address, std::span<uint8_t>(&byte, 1));
      return byte;
    }
    if (context_.sdram && in_sdram(address, 1) && context_.sdram->in_range(address - SdramDevice::bank_base, 1)) {
      return static_cast<uint8_t>(context_.sdram->peek(address - SdramDevice::bank_base, 1));
    }
    return std::nullopt;
  };
}

void Machine::load(const ElfImage& image) {
  for (const auto& segment : image.segments) {
    const auto region = find_memory_region(segment.physical_address, segment.memory_size);
    if (!region) {
      throw BadInput("load segment at " + hex32(segment.physical_address) + " lies outside the memory map");
    }
    if (region->ram()) {
      std::vector<uint8_t> bytes(segment.memory_size, 0);
      std::copy(segment.bytes.begin(), segment.bytes.end(), bytes.begin());
      engine_.write_memory(segment.physical_address, bytes);
      continue;
    }
    const uint32_t offset = segment.physical_address - region->base;
    std::fill_n(flash_.begin() + offset, segment.memory_size, 0xFF);
    std::copy(segment.bytes.begin(), segment.bytes.end(), flash_.begin() + offset);
  }
  std::fill(block_cache_.begin(), block_cache_.end(), BlockInfo{});
  unquiet_loops_.clear();
  image_id_ = image.identity();
  image_name_ = image.path;
}

void Machine::reset(ResetKind kind) {
  for (auto& model : models_) {
    model->reset(kind);
  }
  exception_state_.reset();
  exception_unit_.reset();
  events_.clear();
  if (kind == ResetKind::power_on) {
    clock_.reset();
    instructions_ = 0;
    thread_instructions_ = 0;
    idle_cycles_ = 0;
    fast_forward_cycles_ = 0;
  }
  reset_requested_ = false;
  found_loop_.reset();
  loop_check_.end();

  for (int id = UC_ARM_REG_R0; id <= UC_ARM_REG_R12; ++id) {
    engine_.set_reg(id, 0);
  }
  engine_.set_reg(UC_ARM_REG_XPSR, 0x01000000U);
  engine_.set_reg(UC_ARM_REG_CONTROL, 0);
  engine_.set_reg(UC_ARM_REG_PRIMASK, 0);
  engine_.set_reg(UC_ARM_REG_FAULTMASK, 0);
  engine_.set_reg(UC_ARM_REG_BASEPRI, 0);
  // The vector table at the boot address (see base/memory_map.hpp); VTOR reads it too (ExceptionState::reset).
  const uint32_t initial_sp = engine_.read_u32(memory_map::boot_address);
  const uint32_t reset_vector = engine_.read_u32(memory_map::boot_address + 4);
  engine_.set_reg(UC_ARM_REG_PSP, 0);
  engine_.set_reg(UC_ARM_REG_MSP, initial_sp & ~3U);
  engine_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFFU);
  engine_.set_reg(UC_ARM_REG_PC, reset_vector & ~1U);
  // A reset vector without bit 0 leaves EPSR.T clear: the first instruction takes an INVSTATE usage fault.
  exception_unit_.set_thumb_state((reset_vector & 1U) != 0);
  storm_.armed = false;
  in_handler_ = false;
  last_block_ = ~0ULL;
  resuming_after_pause_ = false;
  sleep_ = Sleep::none;
  if (kind == ResetKind::power_on) {
    sleep_cycles_ = 0;
  }
}

const Machine::BlockInfo& Machine::block_info(uint32_t address, uint32_t size) {
  const uint64_t key = (static_cast<uint64_t>(size) << 32) | address;
  BlockInfo& slot = block_cache_[(address >> 1) & (block_cache_size - 1)];
  if (slot.key == key) {
    return slot;
  }
  std::vector<uint8_t> bytes(size);
  if (uc_mem_read(engine_.handle(), address, bytes.data(), size) != UC_ERR_OK) {
    slot = BlockInfo{key, 1, false};
    return slot;
  }
  uint64_t starts = 0;
  const uint32_t count = thumb_instructions(bytes, size, &starts);
  const uint32_t it_instructions = instruction_at(bytes, count).it_before;
  classify_block(address, bytes);
  bool self_branch = false;
  if (size == 2) {
    self_branch = bytes[0] == 0xFE && bytes[1] == 0xE7;  // B . (T2)
  } else if (size == 4) {
    self_branch = bytes[0] == 0xFF && bytes[1] == 0xF7 && bytes[2] == 0xFE && bytes[3] == 0xBF;  // B.W . (T4)
  }
  bool may_write = false;
  for (uint32_t at = 0; at + 1 < size && !may_write;) {
    uint16_t halfword = 0;
    std::memcpy(&halfword, bytes.data() + at, 2);
    may_write = may_write_memory(halfword);
    at += is_32bit_thumb(halfword) ? 4 : 2;
  }
  slot = BlockInfo{key, count == 0 ? 1 : count, self_branch, starts, it_instructions, may_write};
  return slot;
}

bool Machine::probe_registers_match() {
  std::array<uint32_t, probe_register_count> values{};
  std::array<void*, probe_register_count> pointers{};
  for (size_t i = 0; i < probe_register_count; ++i) {
    pointers[i] = &values[i];
  }
  auto ids = probe_registers;
  uc_reg_read_batch(engine_.handle(), ids.data(), pointers.data(), static_cast<int>(probe_register_count));
  const bool same = values == probe_values_;
  probe_values_ = values;
  return same;
}

void Machine::end_slice(SliceEnd why) {
  slice_end_ = why;
  stop_requested_ = true;
  uc_emu_stop(engine_.handle());
}

void Machine::stop_at_block(uint32_t address, SliceEnd why) {
  block_stop_at_ = address;
  end_slice(why);
}

void Machine::on_block(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* context) {
  static_cast<Machine*>(context)->block(address, size);
}

void Machine::on_code(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* context) {
  auto* self = static_cast<Machine*>(context);
  const auto at = static_cast<uint32_t>(address);
  uint16_t entry = 0;
  if (at - memory_map::flash_base < memory_map::flash_size) {
    entry = self->flash_checks_[(at - memory_map::flash_base) >> 1];
  } else if (at - memory_map::sram_base < memory_map::sram_size) {
    entry = self->sram_checks_[(at - memory_map::sram_base) >> 1];
  } else if (at - memory_map::itcm_flash_base < memory_map::flash_size) {
    entry = self->flash_checks_[(at - memory_map::itcm_flash_base) >> 1];
  } else if (const auto found = self->other_checks_.find(at); found != self->other_checks_.end()) {
    entry = found->second;
  }
  if (entry != 0) {
    self->check_instruction(at, entry);
  }
}

uint16_t& Machine::check_slot(uint32_t address) {
  if (address - memory_map::flash_base < memory_map::flash_size) {
    return flash_checks_[(address - memory_map::flash_base) >> 1];
  }
  if (address - memory_map::sram_base < memory_map::sram_size) {
    return sram_checks_[(address - memory_map::sram_base) >> 1];
  }
  if (address - memory_map::itcm_flash_base < memory_map::flash_size) {
    return flash_checks_[(address - memory_map::itcm_flash_base) >> 1];
  }
  return other_checks_[address];
}

// Once per block: each instruction's checks, with the IT condition of those inside an IT block. A block that
// begins inside an IT block (after an exception return into one) is taken as unconditional.
void Machine::classify_block(uint32_t address, const std::vector<uint8_t>& bytes) {
  uint32_t it_state = 0;
  for (uint32_t at = 0; at + 1 < bytes.size();) {
    uint16_t first = 0;
    uint16_t second = 0;
    std::memcpy(&first, bytes.data() + at, 2);
    const bool wide = is_32bit_thumb(first);
    if (wide && at + 3 < bytes.size()) {
      std::memcpy(&second, bytes.data() + at + 2, 2);
    }
    uint16_t entry = classify_instruction(first, second);
    const bool in_it_block = (it_state & 0xFU) != 0;
    if (in_it_block) {
      const uint32_t condition = (it_state >> 4) & 0xFU;
      if (entry != 0 && condition != 14) {
        entry = static_cast<uint16_t>(entry | instruction_check::conditional | (condition << 8));
      }
      it_state = (it_state & 7U) == 0 ? 0 : ((it_state & 0xE0U) | ((it_state << 1) & 0x1FU));
    } else if (is_it_instruction(first)) {
      it_state = first & 0xFFU;  // IT: firstcond and mask
    }
    if (entry != 0 || check_slot(address + at) != 0) {
      check_slot(address + at) = entry;
    }
    at += wide ? 4 : 2;
  }
}

void Machine::check_instruction(uint32_t address, uint16_t entry) {
  const auto checks = static_cast<uint8_t>(entry & 0xFFU);
  if ((checks & instruction_check::sev) != 0) {
    if ((checks & instruction_check::conditional) == 0 ||
        condition_passed(static_cast<uint8_t>(entry >> 8), engine_.reg(UC_ARM_REG_XPSR))) {
      exception_state_.event_register = true;
    }
    return;
  }
  const bool needs_check =
      (checks & (instruction_check::aligned_always | instruction_check::conditional)) != 0 ||
      ((checks & instruction_check::floating_point) != 0 && ((exception_state_.cpacr >> 20) & 3U) != 3) ||
      ((checks & instruction_check::divide) != 0 && (exception_state_.ccr & (1U << 4)) != 0) ||
      ((checks & instruction_check::aligned_on_trap) != 0 && (exception_state_.ccr & (1U << 3)) != 0);
  if (!needs_check) {
    return;
  }
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (uc_mem_read(engine_.handle(), address, bytes, sizeof bytes) != UC_ERR_OK &&
      uc_mem_read(engine_.handle(), address, bytes, 2) != UC_ERR_OK) {
    return;
  }
  uint16_t first = 0;
  uint16_t second = 0;
  std::memcpy(&first, bytes, 2);
  std::memcpy(&second, bytes + 2, 2);
  CheckContext context{.reg =
                           [this, address](unsigned r) {
                             if (r == 15) {
                               return address;
                             }
                             if (r == 13 || r == 14) {
                               return engine_.reg(r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR);
                             }
                             return engine_.reg(static_cast<int>(UC_ARM_REG_R0 + r));
                           },
                       .xpsr = (checks & instruction_check::conditional) != 0 ? engine_.reg(UC_ARM_REG_XPSR) : 0U,
                       .ccr = exception_state_.ccr,
                       .cpacr = exception_state_.cpacr,
                       .privileged = true};
  if ((checks & instruction_check::floating_point) != 0 && ((exception_state_.cpacr >> 20) & 3U) == 1) {
    context.privileged = exception_unit_.in_handler_mode() || (engine_.reg(UC_ARM_REG_CONTROL) & 1U) == 0;
  }
  const uint32_t bits = instruction_fault(address, first, second, checks, static_cast<uint8_t>(entry >> 8), context);
  if (bits == 0) {
    return;
  }
  // The instruction does not execute: the slice ends before it and the usage fault is taken there.
  trap_pc_ = address;
  trap_bits_ = bits;
  end_slice(SliceEnd::trap);
}

void Machine::block(uint64_t address64, uint32_t size) {
  // Observers asking for the time here get the block's start (see slice_instructions_now).
  in_block_hook_ = true;
  struct HookEnd {
    bool& flag;
    ~HookEnd() { flag = false; }
  } hook_end{in_block_hook_};
  if (stop_requested_) {
    block_stop_at_ = static_cast<uint32_t>(address64);
    uc_emu_stop(engine_.handle());
    return;
  }
  const auto address = static_cast<uint32_t>(address64);
  const uint32_t skip = skip_breakpoint_at_;
  skip_breakpoint_at_ = 0xFFFFFFFFU;
  if (!breakpoints_.empty()) {
    // One lookup per block, however many breakpoints there are: the first one at or after the block's start
    // (after it when the block is being passed over).
    const auto next = breakpoints_.lower_bound(address == skip ? address + 1 : address);
    if (next != breakpoints_.end() && *next < address + size && !engine_.is_exit(*next)) {
      stop_pc_ = *next;
      if (*next == address) {
        stop_at_block(address, SliceEnd::breakpoint);
        return;
      }
      // Inside the block: stop before it runs, and run it again translated up to an exit at the breakpoint.
      skip_breakpoint_at_ = skip;
      stop_at_block(address, SliceEnd::breakpoint_inside);
      return;
    }
  }
  const BlockInfo& info = block_info(address, size);
  if (info.self_branch && last_block_ == address) {
    stop_pc_ = address;
    stop_spin_ = SpinKind::self_branch;
    stop_at_block(address, SliceEnd::spin);
    return;
  }
  if (slice_instructions_ + info.instructions > slice_budget_ && ends_budget_here(address, size)) {
    return;
  }
  last_block_ = address;

  if (loop_check_.active()) {
    // The pass ends back at the loop's first block, or as soon as it has run longer than an iteration.
    if ((address == loop_check_.address() && slice_instructions_ != 0) ||
        slice_instructions_ >= loop_check_.iteration_instructions()) {
      stop_pc_ = address;
      stop_at_block(address, SliceEnd::loop_pass_done);
      return;
    }
    loop_check_.note_block(address, info.may_write);
  } else {
    watch_probe(address, size, info.may_write);
    if (stop_requested_) {
      return;
    }
  }

  if (block_observer_ != nullptr && block_observer_->watches(address)) {
    if (loop_check_.active()) {
      loop_check_.mark_observed_block();
    }
    block_observer_->on_block(address, thread_instructions_ + slice_instructions_, instructions_ + slice_instructions_);
  }
  if (!in_handler_ && profiler_.watches(address)) {
    if (loop_check_.active()) {
      loop_check_.mark_observed_block();
    }
    profiler_.on_block(address, engine_.reg(UC_ARM_REG_LR), thread_instructions_ + slice_instructions_);
  }
  counted_block_ = CountedBlock{address, size, slice_instructions_, info.starts};
  slice_instructions_ += info.instructions;
  slice_it_instructions_ += info.it_instructions;
}

// The slice's budget runs out in this block or at its start. Where IT instructions come before that point the
// engine's own count is not exact (it leaves IT instructions out, and a count ending inside an IT block runs on
// to the block's end): on its own it would run past the budget, the event that ends the slice would fall due
// late and the pending exception be taken at a later instruction, by an amount that depends on where the slice
// began (so a pause that splits a slice would move it). Stop where the budget ends instead: before the block,
// or at an exit on the instruction the budget ends before (inside an IT block too, as the core takes an
// exception there with the IT state in its EPSR).
bool Machine::ends_budget_here(uint32_t address, uint32_t size) {
  const uint64_t left = slice_budget_ - std::min(slice_budget_, slice_instructions_);
  if (left == 0) {
    if (slice_it_instructions_ == 0) {
      return false;  // the engine stops at the block's start by itself
    }
    stop_pc_ = address;
    stop_at_block(address, SliceEnd::budget);
    return true;
  }
  std::vector<uint8_t> bytes(size);
  if (uc_mem_read(engine_.handle(), address, bytes.data(), size) != UC_ERR_OK) {
    return false;
  }
  const InstructionAt end = instruction_at(bytes, left);
  const uint32_t target = address + end.offset;
  uint16_t at_end = 0;
  if (end.offset + 1 < bytes.size()) {
    std::memcpy(&at_end, bytes.data() + end.offset, 2);
  }
  if ((slice_it_instructions_ == 0 && end.it_before == 0 && !is_it_instruction(at_end)) || engine_.is_exit(target)) {
    return false;
  }
  stop_pc_ = target;
  stop_at_block(address, SliceEnd::budget_inside);
  return true;
}

uint64_t Machine::slice_executed() const {
  // The engine's own instruction budget leaves out IT instructions, which the core executes (and the block
  // count includes); a slice that stops inside a block is counted up to the stop from the block's start.
  // A block hook that ended the slice did not count its block, and every block counted before it ran to
  // its end (a loop back to the same block included).
  if (block_stop_at_) {
    return slice_instructions_;
  }
  const uint32_t at = pc();
  if (!counted_block_ || at < counted_block_->address || at >= counted_block_->address + counted_block_->size) {
    return slice_instructions_;
  }
  return counted_block_->slice_instructions + counted_before(at);
}

uint64_t Machine::counted_before(uint32_t at) const {
  const uint32_t halfwords = (at - counted_block_->address) / 2;
  if (halfwords < 64) {
    return static_cast<uint64_t>(std::popcount(counted_block_->starts & ((1ULL << halfwords) - 1ULL)));
  }
  std::vector<uint8_t> bytes(at - counted_block_->address);
  if (uc_mem_read(engine_.handle(), counted_block_->address, bytes.data(), bytes.size()) != UC_ERR_OK) {
    return 0;
  }
  return thumb_instructions(bytes, static_cast<uint32_t>(bytes.size()));
}

uint64_t Machine::slice_instructions_now() const {
  uint64_t count = slice_instructions_;
  if (!in_block_hook_ && counted_block_) {
    const uint32_t at = pc();
    if (at >= counted_block_->address && at < counted_block_->address + counted_block_->size) {
      count = counted_block_->slice_instructions + counted_before(at);
    }
  }
  return std::min(count, slice_budget_);
}

void Machine::watch_probe(uint32_t address, uint32_t size, bool may_write) {
  if ((++block_counter_ & 1023U) == 0) {
    probe_armed_ = true;
    probe_sampled_ = false;
    probe_resamples_ = 0;
  }
  if (!probe_armed_) {
    return;
  }
  // A sample that does not come round again with the same registers is taken afresh a few times before the
  // probe gives up until its next arming: after an exception return the first block is often the rest of an
  // interrupted block, and the first iteration after a tick still carries the tick it read before.
  // The loop's pass watches for writes only in the blocks that can make them (see QuietLoopCheck).
  const auto note_code = [&] {
    if (!may_write) {
      return;
    }
    if (probe_code_begin_ == probe_code_end_) {
      probe_code_begin_ = address;
      probe_code_end_ = address + size;
      return;
    }
    probe_code_begin_ = std::min(probe_code_begin_, address);
    probe_code_end_ = std::max(probe_code_end_, address + size);
  };
  const auto sample = [&] {
    probe_sampled_ = true;
    probe_address_ = address;
    probe_blocks_ = 0;
    probe_start_instructions_ = slice_instructions_;
    probe_code_begin_ = 0;
    probe_code_end_ = 0;
    note_code();
  };
  const auto sample_again = [&] {
    if (probe_resamples_ >= probe_max_resamples) {
      probe_armed_ = false;
      return;
    }
    ++probe_resamples_;
    sample();
  };
  if (!probe_sampled_) {
    sample();
    probe_registers_match();
    return;
  }
  if (address != probe_address_) {
    note_code();
    if (++probe_blocks_ > probe_window_blocks) {
      sample_again();
      if (probe_armed_) {
        probe_registers_match();
      }
    }
    return;
  }
  if (!probe_registers_match()) {
    sample_again();  // the registers just read are the new sample's
    return;
  }
  stop_pc_ = address;
  if (fast_forward_ && unquiet_loops_.count(address) == 0) {
    found_loop_ =
        FoundLoop{address, probe_code_begin_, probe_code_end_, slice_instructions_ - probe_start_instructions_};
    stop_at_block(address, SliceEnd::loop_found);
    return;
  }
  stop_spin_ = SpinKind::no_progress;
  reported_no_progress_ = true;
  stop_at_block(address, SliceEnd::spin);
}

void Machine::on_interrupt(uc_engine* /*uc*/, uint32_t number, void* context) {
  auto* self = static_cast<Machine*>(context);
  self->interrupt_number_ = number;
  self->end_slice(number == excp_swi ? SliceEnd::svc : SliceEnd::fault);
}

bool Machine::on_invalid_memory(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int /*size*/, int64_t /*value*/,
                                void* context) {
  auto* self = static_cast<Machine*>(context);
  self->fault_address_ = static_cast<uint32_t>(address);
  self->fault_is_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  return false;
}

StopInfo Machine::run(const RunLimits& limits) {
  const uint64_t start_instructions = instructions_;
  if (!resuming_after_pause_) {
    last_block_ = ~0ULL;
  }
  resuming_after_pause_ = false;
  for (;;) {
    if (halt_requested_ || interrupt_requested()) {
      halt_requested_ = false;
      return StopInfo{StopKind::halted, pc()};
    }
    if (reset_requested_) {
      reset(ResetKind::system);
    }
    if (exception_unit_.locked_up()) {
      return StopInfo{StopKind::lockup, exception_unit_.lockup_pc()};
    }
    if (limits.storm_window && *limits.storm_window > 0) {
      if (const auto storm = watch_storm(*limits.storm_window); storm) {
        return *storm;
      }
    }
    if (sleep_ != Sleep::none && !wake_up()) {
      if (limits.until_time && clock_.now() >= *limits.until_time) {
        return StopInfo{StopKind::time_limit, pc()};
      }
      StopInfo stop{StopKind::spin, sleep_pc_, SpinKind::self_branch};
      stop.asleep = true;
      return stop;
    }
    while (exception_unit_.take_pending()) {
      if (storm_.armed) {
        ++storm_.entries[exception_unit_.current_exception()];
        ++storm_.total_entries;
      }
    }
    if (exception_unit_.locked_up()) {
      continue;
    }
    in_handler_ = exception_unit_.in_handler_mode();
    if (!exception_unit_.thumb_state()) {
      // Nothing executes with EPSR.T clear: the instruction at the PC takes the fault instead.
      exception_unit_.raise_fault(exception_number::usage_fault, pc(), fault_status::invstate, std::nullopt);
      continue;
    }
    // Not between a breakpoint inside a block and the slice that runs up to it: the engine's exit is not state.
    if (limits.pause_at && instructions_ >= *limits.pause_at && engine_.exits().empty()) {
      resuming_after_pause_ = true;
      return StopInfo{StopKind::paused, pc()};
    }
    const int slice_depth = storm_.armed ? exception_state_.active_count() : 0;

    uint64_t budget = max_slice;
    if (limits.instructions) {
      const uint64_t used = instructions_ - start_instructions;
      if (used >= *limits.instructions) {
        return StopInfo{StopKind::instruction_budget, pc()};
      }
      budget = std::min(budget, *limits.instructions - used);
    }
    const uint64_t hclk = rcc_->hclk_hz();
    if (limits.until_time) {
      if (clock_.now() >= *limits.until_time) {
        return StopInfo{StopKind::time_limit, pc()};
      }
      budget = std::min(budget, clock_.cycles_until(*limits.until_time, hclk));
    }
    if (const auto next = events_.next_time(); next) {
      budget = std::min(budget, clock_.cycles_until(*next, hclk));
    }

    stop_requested_ = false;
    slice_end_ = SliceEnd::none;
    slice_instructions_ = 0;
    slice_it_instructions_ = 0;
    counted_block_.reset();
    // A loop found in the last slice gets its checked pass now, unless an exception was taken in between.
    if (found_loop_ && pc() == found_loop_->address) {
      loop_check_.begin(found_loop_->address, found_loop_->code_begin, found_loop_->code_end,
                        found_loop_->iteration_instructions);
    }
    found_loop_.reset();
    // Right after a loop without progress was reported the caller runs on through it (a ready-wait polling
    // the tick): look again only at the periodic re-arm, so the loop runs in long slices, not one per pass.
    probe_armed_ = !reported_no_progress_ && !loop_check_.active();
    reported_no_progress_ = false;
    probe_sampled_ = false;
    probe_resamples_ = 0;
    in_slice_ = true;
    slice_hclk_ = hclk;
    slice_budget_ = budget;
    block_stop_at_.reset();
    const uc_err result = engine_.run(pc(), budget);
    in_slice_ = false;
    loop_check_.end();
    // Stopped from the hook of a block that a direct branch chained to, Unicorn leaves the PC on that branch;
    // resuming there would run the branch a second time and count a cycle the core never spent.
    if (result == UC_ERR_OK && block_stop_at_ && pc() != *block_stop_at_) {
      engine_.set_reg(UC_ARM_REG_PC, *block_stop_at_ | 1U);  // odd: the core stays in Thumb state
    }
    const uint64_t executed = slice_executed();

    clock_.advance_cycles(executed, hclk);
    instructions_ += executed;
    if (!in_handler_) {
      thread_instructions_ += executed;
    }
    if (storm_.armed && storm_.returned && slice_depth <= storm_.base_depth) {
      storm_.base_instructions += executed;
    }
    {
      const BoardLog::OriginScope board(log_, LogOrigin::board);
      events_.run_due(clock_.now());
    }

    if (result != UC_ERR_OK) {
      handle_engine_error(result);
      continue;
    }
    switch (slice_end_) {
      case SliceEnd::none:
        // The engine stops before an exit without a hook: the PC is on it.
        if (engine_.is_exit(pc())) {
          engine_.set_exits({});
          if (breakpoints_.count(pc()) != 0) {
            skip_breakpoint_at_ = pc();
            return StopInfo{StopKind::breakpoint, pc()};
          }
        } else if (!block_stop_at_ && executed < budget) {
          // Short of the budget with nothing else to end it: the engine stopped after a WFI.
          if (const auto hint = hint_before(pc()); hint && hint->kind == Sleep::wfi) {
            sleep_ = Sleep::wfi;
            sleep_pc_ = pc() - hint->length;
          }
        }
        break;
      case SliceEnd::breakpoint_inside:
      case SliceEnd::budget_inside:
        engine_.set_exits({stop_pc_});
        break;
      case SliceEnd::budget:
        break;
      case SliceEnd::trap:
        exception_unit_.raise_fault(exception_number::usage_fault, trap_pc_, trap_bits_, std::nullopt);
        break;
      case SliceEnd::exception_return:
      case SliceEnd::svc:
      case SliceEnd::fault:
        handle_interrupt_stop();
        break;
      case SliceEnd::breakpoint:
        skip_breakpoint_at_ = stop_pc_;
        return StopInfo{StopKind::breakpoint, stop_pc_};
      case SliceEnd::spin:
        return StopInfo{StopKind::spin, stop_pc_, stop_spin_};
      case SliceEnd::loop_found:
        break;
      case SliceEnd::loop_pass_done:
        // Short of the budget, so no event fell due during the pass and the models are as it found them.
        return finish_loop_pass(limits, instructions_ - start_instructions, executed < budget);
    }
  }
}

// An interrupt storm: for a whole window, every exception return came back to code that then ran no instruction
// before the next exception was entered. The level a return comes back to (thread mode, or the handler the
// storming exception preempts) is the interrupted code; a handler that runs long or spins for good returns to
// nothing and is judged by the caller's spin logic instead.
std::optional<StopInfo> Machine::watch_storm(Picoseconds window) {
  const auto arm = [&] {
    storm_.armed = true;
    storm_.since = clock_.now();
    storm_.returned = false;
    storm_.base_instructions = 0;
    storm_.entries.fill(0);
    storm_.total_entries = 0;
  };
  if (!storm_.armed) {
    arm();
    return std::nullopt;
  }
  if (clock_.now() - storm_.since < window) {
    return std::nullopt;
  }
  // One entry is no storm: a fault taken once whose handler spins for good is judged by the caller's spin logic.
  if (storm_.returned && storm_.base_instructions == 0 && storm_.total_entries > 1) {
    const auto most = std::max_element(storm_.entries.begin(), storm_.entries.end());
    StopInfo stop{StopKind::storm, pc()};
    stop.exception = static_cast<int>(most - storm_.entries.begin());
    stop.entries = *most;
    arm();
    return stop;
  }
  arm();
  return std::nullopt;
}

void Machine::note_exception_return() {
  if (!storm_.armed) {
    return;
  }
  const int depth = exception_state_.active_count();
  if (!storm_.returned || depth < storm_.base_depth) {
    storm_.returned = true;
    storm_.base_depth = depth;
    storm_.base_instructions = 0;
  }
}

StopInfo Machine::finish_loop_pass(const RunLimits& limits, uint64_t used, bool events_untouched) {
  const uint32_t address = loop_check_.address();
  const uint64_t iteration = loop_check_.iteration_instructions();
  reported_no_progress_ = true;
  if (!events_untouched) {
    return StopInfo{StopKind::spin, address, SpinKind::no_progress};
  }
  if (pc() != address || !loop_check_.iteration_was_quiet(slice_instructions_)) {
    unquiet_loops_.insert(address);
    return StopInfo{StopKind::spin, address, SpinKind::no_progress};
  }
  // Room to the first thing that could change what the loop reads or where the run must stop. Whole
  // iterations up to the last boundary strictly before it are skipped; the rest executes, so the event comes
  // at the very instruction it would have come at.
  const uint64_t hclk = rcc_->hclk_hz();
  std::optional<uint64_t> room;
  const auto narrow = [&room](uint64_t cycles) { room = room ? std::min(*room, cycles) : cycles; };
  if (limits.instructions) {
    narrow(used >= *limits.instructions ? 0 : *limits.instructions - used);
  }
  if (limits.until_time) {
    narrow(clock_.now() >= *limits.until_time ? 0 : clock_.cycles_until(*limits.until_time, hclk));
  }
  if (const auto next = events_.next_time(); next) {
    narrow(clock_.cycles_until(*next, hclk));
  }
  if (room && *room > 0) {
    const uint64_t cycles = (*room - 1) / iteration * iteration;
    clock_.advance_cycles(cycles, hclk);
    instructions_ += cycles;
    fast_forward_cycles_ += cycles;
    if (!in_handler_) {
      thread_instructions_ += cycles;
    }
  }
  return StopInfo{StopKind::spin, address, SpinKind::no_progress};
}

void Machine::handle_interrupt_stop() {
  const uint32_t at = pc();
  const uint32_t number = interrupt_number_;
  using namespace exception_number;
  if (number == excp_swi) {
    // The SVC is taken now if it can preempt; otherwise it escalates like a fault.
    exception_state_.set_pending(svcall, true);
    if (!exception_state_.preempting_exception(exception_unit_.execution_priority())) {
      exception_state_.set_pending(svcall, false);
      exception_state_.hfsr |= fault_status::hfsr_forced;  // an escalation, as for a configurable fault
      exception_unit_.raise_fault(hard_fault, at, 0, std::nullopt);
    }
    return;
  }
  // Unicorn reports a branch to an EXC_RETURN value as an exception exit when the block was translated in
  // handler mode (after an instruction that re-reads the mode, such as MSR), as a prefetch abort otherwise.
  // The branch put bit 0 of the EXC_RETURN value into EPSR.T and the rest into the PC.
  if ((number == excp_prefetch_abort || number == excp_exception_exit) && at >= 0xFFFFFF00U &&
      exception_unit_.in_handler_mode()) {
    const uint32_t bit0 = (engine_.reg(UC_ARM_REG_XPSR) >> 24) & 1U;
    exception_unit_.exception_return(at | bit0);
    in_handler_ = exception_unit_.in_handler_mode();
    note_exception_return();
    return;
  }
  switch (number) {
    case excp_prefetch_abort:
      exception_unit_.raise_fault(mem_manage, at, fault_status::iaccviol, std::nullopt);
      return;
    case excp_data_abort:
      exception_unit_.raise_fault(bus_fault, at, fault_status::preciserr, fault_address_);
      return;
    case excp_udef:
      exception_unit_.raise_fault(usage_fault, at, fault_status::undefinstr, std::nullopt);
      return;
    case excp_nocp:
      exception_unit_.raise_fault(usage_fault, at, fault_status::nocp, std::nullopt);
      return;
    case excp_invstate:
      exception_unit_.raise_fault(usage_fault, at, fault_status::invstate, std::nullopt);
      return;
    case excp_unaligned:
      exception_unit_.raise_fault(usage_fault, at, fault_status::unaligned, std::nullopt);
      return;
    case excp_bkpt:
      // No debugger is attached, so BKPT escalates to hard fault (HFSR.DEBUGEVT).
      exception_state_.hfsr |= fault_status::hfsr_debugevt;
      exception_unit_.raise_fault(hard_fault, at, 0, std::nullopt);
      return;
    default:
      log_.unimplemented("CPU exception " + std::to_string(number) + " at " + hex32(at) + " taken as hard fault");
      exception_unit_.raise_fault(hard_fault, at, 0, std::nullopt);
      return;
  }
}

void Machine::handle_engine_error(uc_err error) {
  const uint32_t at = pc();
  using namespace exception_number;
  switch (error) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_PROT:
      exception_unit_.raise_fault(bus_fault, at, fault_status::preciserr, fault_address_);
      return;
    case UC_ERR_FETCH_UNMAPPED:
      exception_unit_.raise_fault(bus_fault, at, fault_status::ibuserr, std::nullopt);
      return;
    case UC_ERR_FETCH_PROT:
      exception_unit_.raise_fault(mem_manage, at, fault_status::iaccviol, std::nullopt);
      return;
    case UC_ERR_INSN_INVALID:
      if (const auto hint = hint_before(at); hint) {
        // YIELD is a NOP here (one core, no threads); WFE consumes a set event register or sleeps.
        if (hint->kind == Sleep::wfe) {
          if (exception_state_.event_register) {
            exception_state_.event_register = false;
          } else {
            sleep_ = Sleep::wfe;
            sleep_pc_ = at - hint->length;
          }
        }
        return;
      }
      exception_unit_.raise_fault(usage_fault, at, fault_status::undefinstr, std::nullopt);
      return;
    default:
      check_uc(error, "running the core at " + hex32(at));
  }
}

std::optional<Machine::Hint> Machine::hint_before(uint32_t pc) const {
  const auto halfword = [this](uint32_t address) -> std::optional<uint16_t> {
    if (!find_memory_region(address, 2)) {
      return std::nullopt;
    }
    uint8_t bytes[2] = {0, 0};
    engine_.read_memory(address, bytes);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  };
  const auto narrow = halfword(pc - 2);
  const auto wide_first = halfword(pc - 4);
  if (wide_first == wide_hint_first) {
    if (narrow == wide_wfi) {
      return Hint{Sleep::wfi, 4};
    }
    if (narrow == wide_wfe) {
      return Hint{Sleep::wfe, 4};
    }
    if (narrow == wide_yield) {
      return Hint{Sleep::none, 4};
    }
  }
  if (narrow == hint_wfi) {
    return Hint{Sleep::wfi, 2};
  }
  if (narrow == hint_wfe) {
    return Hint{Sleep::wfe, 2};
  }
  if (narrow == hint_yield) {
    return Hint{Sleep::none, 2};
  }
  return std::nullopt;
}

// ARMv7-M WFI and WFE wake-up: an exception whose priority would preempt if PRIMASK were clear (BASEPRI and
// FAULTMASK still count); WFE also on its event register, which it clears.
bool Machine::wake_up() {
  const int priority =
      exception_state_.execution_priority(0, engine_.reg(UC_ARM_REG_FAULTMASK), engine_.reg(UC_ARM_REG_BASEPRI));
  if (exception_state_.preempting_exception(priority)) {
    sleep_ = Sleep::none;
    return true;
  }
  if (sleep_ == Sleep::wfe && exception_state_.event_register) {
    exception_state_.event_register = false;
    sleep_ = Sleep::none;
    return true;
  }
  return false;
}

bool Machine::idle_until(Picoseconds target) {
  if (target <= clock_.now()) {
    return false;
  }
  const uint64_t hclk = rcc_->hclk_hz();
  const uint64_t cycles = clock_.cycles_until(target, hclk);
  clock_.advance_cycles(cycles, hclk);
  if (sleep_ != Sleep::none) {
    sleep_cycles_ += cycles;
    const BoardLog::OriginScope board(log_, LogOrigin::board);
    events_.run_due(clock_.now());
    return true;
  }
  instructions_ += cycles;
  idle_cycles_ += cycles;
  if (!exception_unit_.in_handler_mode()) {
    thread_instructions_ += cycles;
  }
  const BoardLog::OriginScope board(log_, LogOrigin::board);
  events_.run_due(clock_.now());
  return true;
}

void Machine::inject_fault(const std::string& typed) {
  const std::string name = canonical_fault_name(typed, "--fault " + typed);
  bool logged = false;
  const auto& rows = stm32f746_board();
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& fault : rows[i].faults) {
      if (fault.name == name) {
        if (!logged) {
          const BoardLog::OriginScope board(log_, LogOrigin::board);
          log_.record(LogCategory::fault, "fault " + name + " injected: " + std::string(fault.effect));
          logged = true;
        }
        models_[i]->inject_fault(name);
      }
    }
  }
}

const Peripheral* Machine::model(const std::string& name) const {
  for (const auto& candidate : models_) {
    if (candidate->name() == name) {
      return candidate.get();
    }
  }
  return nullptr;
}

bool Machine::debug_address_valid(uint32_t address, unsigned size) const {
  return find_memory_region(address, size).has_value() || bus_.contains(address);
}

bool Machine::debug_address_writable(uint32_t address, unsigned size) const {
  if (const auto region = find_memory_region(address, size); region) {
    return region->ram();
  }
  return bus_.contains(address);
}

uint32_t Machine::debug_read(uint32_t address, unsigned size) const {
  if (find_memory_region(address, size)) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    engine_.read_memory(address, std::span<uint8_t>(bytes, size));
    uint32_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
  }
  if (bus_.contains(address)) {
    return bus_.peek(address, size);
  }
  throw BadInput("address " + hex32(address) +
                 " is not mapped on the board; use a RAM (ITCM RAM, SRAM), flash or register address");
}

void Machine::debug_write(uint32_t address, unsigned size, uint32_t value) {
  if (const auto region = find_memory_region(address, size); region) {
    if (!region->ram()) {
      throw BadInput(
          "address " + hex32(address) +
          " is in flash, which a debugger write cannot change; use a RAM (ITCM RAM, SRAM) or register address");
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    engine_.write_memory(address, std::span<const uint8_t>(bytes, size));
    return;
  }
  if (bus_.contains(address)) {
    bus_.debug_write(address, size, value);  // the log's entries it causes are the debugger's
    return;
  }
  throw BadInput("address " + hex32(address) +
                 " is not mapped on the board; use a RAM (ITCM RAM, SRAM) or register address");
}

}  // namespace vboard
