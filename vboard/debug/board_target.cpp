/*
 * Carries out a debugger's requests on the emulated machine: register and memory access, flash
 * programming, breakpoints, watchpoints and runs. Memory requests are split by address between the
 * engine's memories and the peripheral bus. A single step goes through step_over, and a longer run
 * repeats bounded slices of execution so that the poll is looked at between them. During either,
 * the access hook leaves a matching access in watch_hit_, which take_hit empties into a stop
 * event. Whatever changes flash contents or the set of hooks must also drop the engine's
 * translated code.
 */
#include "debug/board_target.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/memory_map.hpp"
#include "debug/memory_map_xml.hpp"

namespace vboard::debug {

namespace {

// The widest single access an instruction makes (LDRD/STRD, VLDR/VSTR of a d register); Unicorn tests only the
// start address of an access against a hook's range, so the hook reaches this far below the watched range.
constexpr uint32_t widest_access = 8;

// With nothing scheduled, a core branching to itself never moves on; wait for the debugger instead of spinning.
constexpr auto idle_wait = std::chrono::milliseconds(5);

// Bit 24 of xPSR, which read_register sets in the value it returns.
constexpr uint32_t epsr_thumb = 1U << 24;

// General and floating-point registers are mapped by distance from the first of their run, so s5
// becomes UC_ARM_REG_S0 + 5; this needs both enumerations to number them consecutively. The rest
// are named one by one, and a number with no case throws BoardError, which read_register and
// write_register let through to their caller.
int unicorn_register(CoreRegister reg) {
  const int number = static_cast<int>(reg);
  if (number <= static_cast<int>(CoreRegister::r12)) {
    return UC_ARM_REG_R0 + number;
  }
  if (reg >= CoreRegister::s0 && reg <= CoreRegister::s31) {
    return UC_ARM_REG_S0 + (number - static_cast<int>(CoreRegister::s0));
  }
  switch (reg) {
    case CoreRegister::sp:
      return UC_ARM_REG_SP;
    case CoreRegister::lr:
      return UC_ARM_REG_LR;
    case CoreRegister::pc:
      return UC_ARM_REG_PC;
    case CoreRegister::xpsr:
      return UC_ARM_REG_XPSR;
    case CoreRegister::msp:
      return UC_ARM_REG_MSP;
    case CoreRegister::psp:
      return UC_ARM_REG_PSP;
    case CoreRegister::primask:
      return UC_ARM_REG_PRIMASK;
    case CoreRegister::basepri:
      return UC_ARM_REG_BASEPRI;
    case CoreRegister::faultmask:
      return UC_ARM_REG_FAULTMASK;
    case CoreRegister::control:
      return UC_ARM_REG_CONTROL;
    case CoreRegister::fpscr:
      return UC_ARM_REG_FPSCR;
    default:
      throw BoardError("debug: no engine register for register number " + std::to_string(number));
  }
}

// Both ranges are half-open, and the ends are 64-bit so that one reaching the top of the address
// space does not wrap to 0. An 8-byte access at 0x20000000 overlaps a 4-byte watch at 0x20000004,
// since 0x20000000 < 0x20000008 and 0x20000004 < 0x20000008.
bool overlaps(uint32_t start, uint32_t size, uint32_t watch_start, uint32_t watch_length) {
  const uint64_t end = static_cast<uint64_t>(start) + size;
  const uint64_t watch_end = static_cast<uint64_t>(watch_start) + watch_length;
  return start < watch_end && watch_start < end;
}

// Whatever is not a write counts as a read, which holds because set_watchpoint installs hooks for
// plain reads and writes only.
bool kind_matches(WatchKind kind, uc_mem_type type) {
  const bool write = type == UC_MEM_WRITE;
  switch (kind) {
    case WatchKind::write:
      return write;
    case WatchKind::read:
      return !write;
    case WatchKind::access:
      return true;
  }
  return false;
}

}  // namespace

BoardTarget::BoardTarget(Machine& machine) : machine_(machine), monitor_(machine, nullptr) {}

BoardTarget::BoardTarget(FirmwareRun& run) : machine_(run.machine()), monitor_(run.machine(), &run) {}

// The hooks carry this object's address as their context and the machine keeps its own record of
// breakpoints, so both are withdrawn before the object goes. The machine must therefore outlive
// the target.
BoardTarget::~BoardTarget() {
  uc_engine* uc = machine_.engine().handle();
  for (const uint32_t address : breakpoints_) {
    machine_.remove_breakpoint(address);
  }
  for (const auto& watch : watches_) {
    for (const uc_hook hook : watch.hooks) {
      uc_hook_del(uc, hook);
    }
  }
  if (instruction_hook_ != 0) {
    uc_hook_del(uc, instruction_hook_);
  }
}

uint32_t BoardTarget::read_register(CoreRegister reg) {
  const uint32_t value = machine_.engine().reg(unicorn_register(reg));
  // The engine keeps the Thumb state apart from xPSR and has none before the first run; an M-profile core is
  // always in Thumb state, and the debugger's view of xPSR (DCRSR) shows EPSR.T set.
  if (reg == CoreRegister::xpsr) {
    return value | epsr_thumb;
  }
  return value;
}

void BoardTarget::write_register(CoreRegister reg, uint32_t value) {
  // The engine takes bit 0 of a PC write as the Thumb state, which an M-profile core never leaves.
  if (reg == CoreRegister::pc) {
    value |= 1U;
  }
  machine_.engine().set_reg(unicorn_register(reg), value);
}

// Returns how many bytes were filled, which is short when the range runs into an address that
// neither a memory nor the bus answers for. The bytes before that point are valid.
size_t BoardTarget::read_memory(uint32_t address, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const auto at = static_cast<uint32_t>(address + done);
    const size_t left = out.size() - done;
    if (const auto region = find_memory_region(at, 1); region) {
      // Bytes left in this region: with a base of 0x1000 and a size of 0x100, address 0x10F0
      // leaves 0x10. Anything beyond that is looked up afresh on the next pass, so one read can
      // cross from one region into another.
      const size_t room = static_cast<size_t>(region->base) + region->size - at;
      const size_t count = std::min(left, room);
      machine_.engine().read_memory(at, out.subspan(done, count));
      done += count;
      continue;
    }
    if (!machine_.bus().contains(at)) {
      break;
    }
    // Registers are words: read the word that holds the byte and take the bytes asked for.
    const uint32_t word_address = at & ~3U;
    const uint32_t word = machine_.bus().peek(word_address, 4);
    // Bytes come out lowest first. Three bytes from 0x40000002 take bits 16 to 31 of the word at
    // 0x40000000, then the low byte of the word at 0x40000004.
    for (uint32_t byte = at - word_address; byte < 4 && done < out.size(); ++byte) {
      out[done++] = static_cast<uint8_t>(word >> (8 * byte));
    }
  }
  return done;
}

// Walks the range the way write_memory does but touches nothing, so a write can be refused before
// its first byte lands. The two must agree on what is writable. Bus addresses are tested one by
// one, because a hole may begin at any of them.
size_t BoardTarget::reachable(uint32_t address, size_t length) const {
  size_t done = 0;
  while (done < length) {
    const auto at = static_cast<uint32_t>(address + done);
    if (const auto region = find_memory_region(at, 1); region) {
      done += std::min(length - done, static_cast<size_t>(region->base) + region->size - at);
      continue;
    }
    if (!machine_.bus().contains(at)) {
      break;
    }
    ++done;
  }
  return done;
}

// The result is either the full size or 0. Flash bytes are replaced as given, so bits can go from
// 0 to 1 here, unlike in flash_write.
size_t BoardTarget::write_memory(uint32_t address, std::span<const uint8_t> data) {
  // All or nothing: a write that runs off the end of a memory (or into a hole of the bus) changes nothing.
  if (reachable(address, data.size()) != data.size()) {
    return 0;
  }
  size_t done = 0;
  while (done < data.size()) {
    const auto at = static_cast<uint32_t>(address + done);
    const size_t left = data.size() - done;
    if (const auto region = find_memory_region(at, 1); region) {
      const size_t room = static_cast<size_t>(region->base) + region->size - at;
      const size_t count = std::min(left, room);
      machine_.engine().write_memory(at, data.subspan(done, count));
      // Memory that is not RAM may have been translated from its old contents; flash_changed wants
      // an offset, hence the distance from the region's base.
      if (!region->ram()) {
        flash_changed(at - region->base, static_cast<uint32_t>(count));
      }
      done += count;
      continue;
    }
    if (!machine_.bus().contains(at)) {
      break;
    }
    // A whole aligned word goes to the model as one word write; anything else byte by byte, as a core's
    // STRB would, never as a read-modify-write.
    if (at % 4 == 0 && left >= 4) {
      // Assembled little-endian: the bytes 78 56 34 12 become 0x12345678. Six bytes at an aligned
      // register address thus reach the model as one word write and two byte writes.
      const uint32_t value = static_cast<uint32_t>(data[done]) | (static_cast<uint32_t>(data[done + 1]) << 8) |
                             (static_cast<uint32_t>(data[done + 2]) << 16) |
                             (static_cast<uint32_t>(data[done + 3]) << 24);
      machine_.bus().debug_write(at, 4, value);
      done += 4;
      continue;
    }
    machine_.bus().debug_write(at, 1, data[done]);
    ++done;
  }
  return done;
}

std::string BoardTarget::memory_map_xml() const {
  return board_memory_map_xml();
}

// Both address ranges yield the same offset, so callers can work through flash_base alone. The
// length is compared with the room left instead of being added to the address, which cannot
// overflow: in a flash of 0x1000 bytes, offset 0xF00 accepts up to 0x100 bytes. A zero length
// passes at any address inside.
std::optional<uint32_t> BoardTarget::flash_offset(uint32_t address, uint64_t length) {
  for (const uint32_t base : {memory_map::flash_base, memory_map::itcm_flash_base}) {
    if (address >= base && address - base < memory_map::flash_size &&
        length <= memory_map::flash_size - (address - base)) {
      return address - base;
    }
  }
  return std::nullopt;
}

// Call this after the new bytes are stored, so that the next translation is made from them.
void BoardTarget::flash_changed(uint32_t offset, uint32_t length) {
  // Both views of the flash run the new code.
  forget_translations(memory_map::flash_base + offset, length);
  forget_translations(memory_map::itcm_flash_base + offset, length);
  machine_.code_changed();
}

// Only whole sectors are erased: the range must begin where one sector begins and end where one
// ends, though it may span several. With two sectors of 0x8000 bytes from offset 0, a length of
// 0x10000 passes, while 0xC000 is refused because the last sector touched ends at 0x10000.
FlashResult BoardTarget::flash_erase(uint32_t address, uint32_t length) {
  const auto offset = flash_offset(address, length);
  if (!offset || length == 0) {
    return FlashResult::not_flash;
  }
  const auto first = memory_map::flash_sector_at(*offset);
  const uint32_t end = *offset + length;
  // The last sector is found from the last byte, since `end` itself belongs to the next sector or
  // lies past the flash. A zero length, refused above, would have no last byte.
  const auto last = memory_map::flash_sector_at(end - 1);
  if (!first || !last || first->offset != *offset || last->offset + last->size != end) {
    return FlashResult::not_block_aligned;
  }
  const std::vector<uint8_t> erased(length, 0xFF);
  machine_.engine().write_memory(memory_map::flash_base + *offset, erased);
  flash_changed(*offset, length);
  return FlashResult::done;
}

// The address is checked before the length, so empty data succeeds inside the flash and gives
// not_flash outside it.
FlashResult BoardTarget::flash_write(uint32_t address, std::span<const uint8_t> data) {
  const auto offset = flash_offset(address, data.size());
  if (!offset) {
    return FlashResult::not_flash;
  }
  if (data.empty()) {
    return FlashResult::done;
  }
  std::vector<uint8_t> cells(data.size());
  machine_.engine().read_memory(memory_map::flash_base + *offset, cells);
  for (size_t i = 0; i < cells.size(); ++i) {
    // An old 0xF0 programmed with 0x3C becomes 0x30, while an erased 0xFF takes the new byte
    // unchanged.
    cells[i] &= data[i];
  }
  machine_.engine().write_memory(memory_map::flash_base + *offset, cells);
  flash_changed(*offset, static_cast<uint32_t>(cells.size()));
  return FlashResult::done;
}

// Bit 0, the Thumb mark, is cleared so that the entry equals the PC that run_until_stop looks up:
// 0x08000101 is kept as 0x08000100. The set also tells the destructor what to remove.
bool BoardTarget::set_breakpoint(uint32_t address) {
  breakpoints_.insert(address & ~1U);
  machine_.add_breakpoint(address);
  return true;
}

bool BoardTarget::clear_breakpoint(uint32_t address) {
  breakpoints_.erase(address & ~1U);
  machine_.remove_breakpoint(address);
  return true;
}

// A watchpoint is identified by its kind, address and length together; setting the same one again
// succeeds without adding hooks that a single clear would leave behind.
bool BoardTarget::set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  for (const auto& watch : watches_) {
    if (watch.kind == kind && watch.address == address && watch.length == length) {
      return true;
    }
  }
  uc_engine* uc = machine_.engine().handle();
  // Watching 0x20000010 hooks from 0x20000009, where an 8-byte access would just touch the first
  // watched byte. Near address 0 the start is held at 0 instead of wrapping. Accesses that fall
  // short of the watched range also arrive, and note_access filters them out.
  const uint64_t begin = address >= widest_access ? address - (widest_access - 1) : 0;
  // Unicorn's hook ranges include their end address, hence the minus 1.
  const uint64_t end = static_cast<uint64_t>(address) + length - 1;
  Watch watch{kind, address, length, {}};
  const auto add = [&](int type) {
    uc_hook hook = 0;
    if (uc_hook_add(uc, &hook, type, reinterpret_cast<void*>(&on_access), this, begin, end) != UC_ERR_OK) {
      return false;
    }
    watch.hooks.push_back(hook);
    return true;
  };
  // A read watch skips the write hook and a write watch skips the read hook, so an access watch
  // gets both.
  const bool added =
      (kind == WatchKind::read || add(UC_HOOK_MEM_WRITE)) && (kind == WatchKind::write || add(UC_HOOK_MEM_READ));
  // When the second hook fails the first is already live in the engine, so it must be taken out
  // again.
  if (!added) {
    for (const uc_hook hook : watch.hooks) {
      uc_hook_del(uc, hook);
    }
    return false;
  }
  // One instruction hook serves all the watchpoints. A begin above the end (1, 0) is Unicorn's way
  // of asking for every address.
  if (instruction_hook_ == 0 && uc_hook_add(uc, &instruction_hook_, UC_HOOK_CODE,
                                            reinterpret_cast<void*>(&on_instruction), this, 1, 0) != UC_ERR_OK) {
    instruction_hook_ = 0;
  }
  watches_.push_back(std::move(watch));
  forget_all_translations();
  return true;
}

// Clearing a watchpoint that is not set counts as success.
bool BoardTarget::clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  const auto found = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& watch) {
    return watch.kind == kind && watch.address == address && watch.length == length;
  });
  if (found == watches_.end()) {
    return true;
  }
  uc_engine* uc = machine_.engine().handle();
  for (const uc_hook hook : found->hooks) {
    uc_hook_del(uc, hook);
  }
  watches_.erase(found);
  // With no watchpoint left there is no hit to wait for, so the hook on each instruction goes too,
  // and the code translated afterwards no longer calls it.
  if (watches_.empty() && instruction_hook_ != 0) {
    uc_hook_del(uc, instruction_hook_);
    instruction_hook_ = 0;
  }
  forget_all_translations();
  return true;
}

// A watch hit or a lockup during the instruction is reported in place of the plain step. In events
// other than watchpoint stops, the write kind and the address 0 only fill the fields.
StopEvent BoardTarget::step() {
  try {
    if (const auto stop = step_over(); stop) {
      return *stop;
    }
    return StopEvent{StopReason::step, WatchKind::write, 0};
  } catch (const BoardError& error) {
    return board_failed(error);
  }
}

StopEvent BoardTarget::resume(StopPoll& poll) {
  try {
    return run_until_stop(poll);
  } catch (const BoardError& error) {
    return board_failed(error);
  }
}

StopEvent BoardTarget::board_failed(const BoardError& error) {
  // The engine itself failed: the debugger gets a fault stop and can still look around; the cause goes where
  // the board's own messages go.
  std::cerr << "vboard: the board cannot run on: " << error.what() << std::endl;
  return StopEvent{StopReason::fault, WatchKind::write, 0};
}

StopEvent BoardTarget::run_until_stop(StopPoll& poll) {
  // Execution would stop again at once on the breakpoint under the PC, so that one instruction is
  // run on its own first. It can itself cause a watch hit or a lockup, which then ends the resume.
  if (breakpoints_.contains(machine_.pc())) {
    if (const auto stop = step_over(); stop) {
      return *stop;
    }
  }
  // A hit still pending here would make on_instruction halt the new run and note_access ignore its
  // accesses.
  watch_hit_.reset();
  for (;;) {
    const StopInfo stop = machine_.run(RunLimits{.instructions = poll_interval});
    // Only breakpoints set through this target end the run here. This test comes before the watch
    // hit, so a breakpoint is what gets reported when both are present.
    if (stop.kind == StopKind::breakpoint && breakpoints_.contains(stop.pc)) {
      return StopEvent{StopReason::breakpoint, WatchKind::write, 0};
    }
    if (const auto hit = take_hit(); hit) {
      return *hit;
    }
    if (stop.kind == StopKind::lockup) {
      return StopEvent{StopReason::fault, WatchKind::write, 0};
    }
    if (stop.kind == StopKind::spin && stop.spin == SpinKind::self_branch) {
      // Only an event can move a branch to itself on: let time pass up to the next one.
      const auto next = machine_.events().next_time();
      // When an event is scheduled, virtual time moves up to it without running the loop.
      // Otherwise the host thread sleeps briefly and the poll below is still reached, so the
      // debugger can interrupt an idle board.
      if (!next || !machine_.idle_until(*next)) {
        std::this_thread::sleep_for(idle_wait);
      }
    }
    if (poll.stop_requested()) {
      return StopEvent{StopReason::interrupt, WatchKind::write, 0};
    }
  }
}

std::optional<std::string> BoardTarget::monitor(std::string_view command) {
  return monitor_.answer(command);
}

std::optional<StopEvent> BoardTarget::step_over() {
  // The pass must be granted before the run, or a breakpoint at the PC would stop it before the
  // instruction executes.
  machine_.pass_breakpoint_at(machine_.pc());
  watch_hit_.reset();
  const StopInfo stop = machine_.run(RunLimits{.instructions = 1});
  // Lockup is tested before the watch hit here, the reverse of run_until_stop.
  if (stop.kind == StopKind::lockup) {
    return StopEvent{StopReason::fault, WatchKind::write, 0};
  }
  return take_hit();
}

// Emptying the slot as it is read means a hit is reported once and the next access can be noted.
std::optional<StopEvent> BoardTarget::take_hit() {
  return std::exchange(watch_hit_, std::nullopt);
}

// Unicorn calls this before each instruction. A store that hits a watch is noted while it
// executes, and the call for the instruction after it then halts the machine.
void BoardTarget::on_instruction(uc_engine* /*uc*/, uint64_t /*address*/, uint32_t /*size*/, void* context) {
  auto* self = static_cast<BoardTarget*>(context);
  if (self->watch_hit_) {
    self->machine_.halt_now();
  }
}

void BoardTarget::on_access(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int size, int64_t /*value*/,
                            void* context) {
  static_cast<BoardTarget*>(context)->note_access(type, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
}

// The first matching access is kept until it is taken, so an instruction that makes several
// accesses reports the earliest. Among watchpoints covering the same access, the one set first
// gives the kind.
void BoardTarget::note_access(uc_mem_type type, uint32_t address, uint32_t size) {
  if (watch_hit_) {
    return;
  }
  for (const auto& watch : watches_) {
    if (kind_matches(watch.kind, type) && overlaps(address, size, watch.address, watch.length)) {
      // The address reported is never below the watched range: an 8-byte store at 0x20000000
      // against a watch at 0x20000004 reports 0x20000004.
      watch_hit_ = StopEvent{StopReason::watchpoint, watch.kind, std::max(address, watch.address)};
      return;
    }
  }
}

void BoardTarget::forget_translations(uint32_t address, uint32_t length) {
  // Unicorn decides at translation time which instructions a hook sees; code translated before the hook was
  // added would run past it.
  check_uc(uc_ctl_remove_cache(machine_.engine().handle(), address, static_cast<uint64_t>(address) + length),
           "dropping translated code at " + hex32(address));
}

// Code can run from RAM as well as from either view of the flash, and a hook change concerns all
// of it. Another memory that can hold code would need its own line here.
void BoardTarget::forget_all_translations() {
  forget_translations(memory_map::itcm_ram_base, memory_map::itcm_ram_size);
  forget_translations(memory_map::itcm_flash_base, memory_map::flash_size);
  forget_translations(memory_map::flash_base, memory_map::flash_size);
  forget_translations(memory_map::sram_base, memory_map::sram_size);
}

}  // namespace vboard::debug
