/*
 * Maps guest memory and peripheral pages into Unicorn, gives access to memory and registers, runs
 * the core in slices and saves or restores its registers. Each mapping is made twice: in Unicorn,
 * for the guest's own instructions, and in `regions_`, where the guest-rule word accesses look up
 * permissions and peripheral callbacks. `exits_` mirrors the stop addresses Unicorn holds, so a
 * new set can be compared with the old one and only the changed addresses translated again. Saving
 * and restoring share one register list, so its order is part of the saved format.
 */
#include "cpu/engine.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "base/state_stream.hpp"

namespace vboard {
namespace {

// In the order they are restored (see load_registers).
std::vector<int> saved_registers() {
  // xPSR must stay first, because load_registers takes the Thumb bit from `values[0]`. CONTROL
  // comes before both stack pointers.
  std::vector<int> ids{UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP};
  // Counting through the ids relies on Unicorn numbering R0 to R12 consecutively, as it does S0 to
  // S31 below.
  for (int id = UC_ARM_REG_R0; id <= UC_ARM_REG_R12; ++id) {
    ids.push_back(id);
  }
  ids.insert(ids.end(), {UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK});
  for (int id = UC_ARM_REG_S0; id <= UC_ARM_REG_S31; ++id) {
    ids.push_back(id);
  }
  ids.push_back(UC_ARM_REG_FPSCR);
  return ids;
}

}  // namespace

Engine::Engine() {
  check_uc(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "opening the Arm engine");
  const uc_err model = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7);
  if (model != UC_ERR_OK) {
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here, before the failure is raised.
    uc_close(uc_);
    uc_ = nullptr;
    check_uc(model, "selecting the Cortex-M7 model");
  }
}

Engine::~Engine() {
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
}

void Engine::map_ram(uint32_t address, uint32_t size, uint32_t permissions) {
  // The region is recorded only once Unicorn has accepted the mapping, so `regions_` lists no
  // range that failed to map.
  check_uc(uc_mem_map(uc_, address, size, permissions), "mapping memory at " + hex32(address));
  regions_.push_back(Region{address, size, permissions});
}

void Engine::map_ram_alias(uint32_t address, uint32_t size, void* backing, uint32_t permissions) {
  // Unicorn uses `backing` directly as the guest's memory and does not own it: it must hold `size`
  // bytes and outlive the mapping.
  check_uc(uc_mem_map_ptr(uc_, address, size, permissions, backing), "mapping memory at " + hex32(address));
  regions_.push_back(Region{address, size, permissions});
}

void Engine::map_mmio(uint32_t address, uint32_t size, uc_cb_mmio_read_t read, void* read_context,
                      uc_cb_mmio_write_t write, void* write_context) {
  check_uc(uc_mmio_map(uc_, address, size, read, read_context, write, write_context),
           "mapping peripheral page " + hex32(address));
  // The callbacks and contexts are kept as well, so that guest_load_u32 and guest_store_u32 can
  // call the model directly; the contexts must stay valid as long as the engine is used.
  regions_.push_back(Region{address, size, UC_PROT_READ | UC_PROT_WRITE, read, read_context, write, write_context});
}

const Engine::Region* Engine::region_of(uint32_t address, uint32_t size) const {
  for (const auto& region : regions_) {
    // Subtracting keeps the test free of overflow at the top of the address space, where `address
    // + size` would wrap. A word in a 0x1000-byte region may start at offset 0xFFC but not at
    // 0xFFD. `size` must not exceed the region's, or the right side wraps.
    if (address >= region.base && address - region.base <= region.size - size) {
      return &region;
    }
  }
  return nullptr;
}

std::optional<uint32_t> Engine::guest_load_u32(uint32_t address) {
  const Region* region = region_of(address, 4);
  // An unmapped, unreadable or unaligned word gives an empty result instead of an exception, which
  // leaves the caller to decide what the failure means to the guest.
  if (region == nullptr || (region->permissions & UC_PROT_READ) == 0 || (address & 3U) != 0) {
    return std::nullopt;
  }
  if (region->read != nullptr) {
    // The model gets an offset from the region's base, not an address: 0x40020014 in a region at
    // 0x40020000 arrives as 0x14.
    return static_cast<uint32_t>(region->read(uc_, address - region->base, 4, region->read_context));
  }
  return read_u32(address);
}

bool Engine::guest_store_u32(uint32_t address, uint32_t value) {
  const Region* region = region_of(address, 4);
  if (region == nullptr || (region->permissions & UC_PROT_WRITE) == 0 || (address & 3U) != 0) {
    return false;
  }
  if (region->write != nullptr) {
    region->write(uc_, address - region->base, 4, value, region->write_context);
    // True means the store reached the model, whatever the model did with the value.
    return true;
  }
  write_u32(address, value);
  return true;
}

void Engine::read_memory(uint32_t address, std::span<uint8_t> out) const {
  // The message is made only on failure: these run on every exception entry and register access.
  if (const uc_err result = uc_mem_read(uc_, address, out.data(), out.size()); result != UC_ERR_OK) {
    check_uc(result, "reading memory at " + hex32(address));
  }
}

void Engine::write_memory(uint32_t address, std::span<const uint8_t> data) {
  if (const uc_err result = uc_mem_write(uc_, address, data.data(), data.size()); result != UC_ERR_OK) {
    check_uc(result, "writing memory at " + hex32(address));
  }
}

uint32_t Engine::read_u32(uint32_t address) const {
  uint8_t bytes[4];
  read_memory(address, bytes);
  uint32_t value = 0;
  // Copying the bytes keeps host order, which matches the guest's little-endian memory on a
  // little-endian host: 78 56 34 12 reads as 0x12345678.
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void Engine::write_u32(uint32_t address, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof value);
  write_memory(address, bytes);
}

uint32_t Engine::reg(int id) const {
  uint32_t value = 0;
  if (const uc_err result = uc_reg_read(uc_, id, &value); result != UC_ERR_OK) {
    check_uc(result, "reading register " + std::to_string(id));
  }
  return value;
}

void Engine::set_reg(int id, uint32_t value) {
  if (const uc_err result = uc_reg_write(uc_, id, &value); result != UC_ERR_OK) {
    check_uc(result, "writing register " + std::to_string(id));
  }
}

float Engine::reg_float(int id) const {
  float value = 0;
  if (const uc_err result = uc_reg_read(uc_, id, &value); result != UC_ERR_OK) {
    check_uc(result, "reading register " + std::to_string(id));
  }
  return value;
}

void Engine::set_reg_float(int id, float value) {
  if (const uc_err result = uc_reg_write(uc_, id, &value); result != UC_ERR_OK) {
    check_uc(result, "writing register " + std::to_string(id));
  }
}

uc_hook Engine::add_hook(int type, void* callback, void* context) {
  uc_hook hook = 0;
  // A begin above the end (1, 0) is Unicorn's way of asking for a hook on all addresses.
  check_uc(uc_hook_add(uc_, &hook, type, callback, context, 1, 0), "adding hook " + std::to_string(type));
  return hook;
}

void Engine::remove_hook(uc_hook hook) {
  check_uc(uc_hook_del(uc_, hook), "removing hook");
}

void Engine::drop_translations(uint32_t begin, uint32_t end) {
  check_uc(uc_ctl_remove_cache(uc_, static_cast<uint64_t>(begin), static_cast<uint64_t>(end)),
           "dropping translations of " + hex32(begin) + " to " + hex32(end));
}

uc_err Engine::run(uint32_t pc, uint64_t count) {
  // The until address is odd, so a Thumb PC never reaches it: slices end by count or by a hook.
  return uc_emu_start(uc_, pc | 1U, 0xFFFFFFFFU, 0, count);
}

void Engine::set_exits(const std::set<uint32_t>& wanted) {
  std::set<uint32_t> exits;
  for (const uint32_t address : wanted) {
    // Bit 0 is cleared, so a Thumb function pointer such as 0x08000101 and the address 0x08000100
    // name the same exit; is_exit masks its argument the same way.
    exits.insert(address & ~1U);
  }
  // An unchanged set costs no Unicorn call and keeps its translations. It also leaves exits
  // disabled until the first non-empty set.
  if (exits == exits_) {
    return;
  }
  if (!exits_enabled_) {
    // From here on the until address of uc_emu_start is ignored; ours never matched a Thumb PC anyway.
    check_uc(uc_ctl_exits_enable(uc_), "enabling exits");
    exits_enabled_ = true;
  }
  std::vector<uint64_t> list(exits.begin(), exits.end());
  check_uc(uc_ctl_set_exits(uc_, list.data(), list.size()), "setting " + std::to_string(list.size()) + " exits");
  // Code translated before an exit changed runs past it (or stops where none is left): translate it again.
  std::vector<uint32_t> changed;
  // Holds addresses added or removed, but not those kept: {0x100, 0x200} replaced by {0x200,
  // 0x300} gives 0x100 and 0x300.
  std::set_symmetric_difference(exits.begin(), exits.end(), exits_.begin(), exits_.end(), std::back_inserter(changed));
  for (const uint32_t address : changed) {
    drop_translations(address, address + 2);
  }
  // Stored last, so if a step above throws, the old set remains and the same request is not
  // mistaken for one already applied.
  exits_ = std::move(exits);
}

void Engine::stop() {
  check_uc(uc_emu_stop(uc_), "stopping the engine");
}

void Engine::save_registers(StateWriter& out) const {
  const auto ids = saved_registers();
  out.u64(ids.size());
  for (const int id : ids) {
    // The S registers are saved as raw 32-bit patterns, not floats, so a NaN keeps its exact bits
    // and still compares equal when read back.
    out.u32(reg(id));
  }
}

void Engine::load_registers(StateReader& in) {
  const auto ids = saved_registers();
  if (in.count(4) != ids.size()) {
    in.fail("the core's register set differs from this board's");
  }
  // The whole list is read before the first register is written, so an exception from the reader
  // leaves the core as it was.
  std::vector<uint32_t> values;
  values.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    values.push_back(in.u32());
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // The engine keeps the Thumb bit of xPSR from bit 0 of a PC write, as a BX does.
    const uint32_t thumb = ids[i] == UC_ARM_REG_PC ? (values[0] >> 24) & 1U : 0U;
    // With xPSR 0x01000000, bit 24 is set and a saved PC of 0x08000100 is written as 0x08000101;
    // the check below still expects 0x08000100.
    set_reg(ids[i], values[i] | thumb);
  }
  // A separate pass after the last write also catches a register that a later write disturbed, as
  // a PC write can change xPSR.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (const uint32_t now = reg(ids[i]); now != values[i]) {
      throw BoardError("engine: register " + std::to_string(ids[i]) + " reads " + hex32(now) + " after " +
                       hex32(values[i]) + " was restored into it");
    }
  }
}

}  // namespace vboard
