#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace vboard {

class StateWriter;
class StateReader;

// The emulated Cortex-M7 core: owns the Unicorn instance and checks every call. Opened as plain Thumb with the
// M7 model set explicitly, because Unicorn 2.0.1 hands out a Cortex-M33 for UC_MODE_MCLASS whatever model is
// asked for.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] uc_engine* handle() const { return uc_; }

  void map_ram(uint32_t address, uint32_t size, uint32_t permissions);
  void map_ram_alias(uint32_t address, uint32_t size, void* backing, uint32_t permissions);
  void map_mmio(uint32_t address, uint32_t size, uc_cb_mmio_read_t read, void* read_context, uc_cb_mmio_write_t write,
                void* write_context);

  void read_memory(uint32_t address, std::span<uint8_t> out) const;
  void write_memory(uint32_t address, std::span<const uint8_t> data);
  [[nodiscard]] uint32_t read_u32(uint32_t address) const;
  void write_u32(uint32_t address, uint32_t value);

  // A word access the core itself makes outside an instruction (exception stacking, unstacking, the vector
  // fetch), under the rules a guest store or load meets: memory needs the permission (flash takes no store),
  // a peripheral page goes to its model, anything else fails. The read and write above are the debugger's,
  // which Unicorn lets write even read-only memory.
  [[nodiscard]] std::optional<uint32_t> guest_load_u32(uint32_t address);
  [[nodiscard]] bool guest_store_u32(uint32_t address, uint32_t value);

  [[nodiscard]] uint32_t reg(int id) const;
  void set_reg(int id, uint32_t value);
  [[nodiscard]] float reg_float(int id) const;
  void set_reg_float(int id, float value);

  // The core's registers for a board state: xPSR (IPSR and the IT bits with it), CONTROL, MSP, PSP, R0-R12,
  // LR, PC, PRIMASK, BASEPRI, FAULTMASK, S0-S31 and FPSCR. SP is the one of MSP and PSP that CONTROL and the
  // mode select. Restoring writes them in that order, so each stack pointer lands in its place, and reads every
  // one back: a value the engine does not keep is a BoardError, never a silent difference.
  void save_registers(StateWriter& out) const;
  void load_registers(StateReader& in);

  uc_hook add_hook(int type, void* callback, void* context);
  void remove_hook(uc_hook hook);
  // Unicorn decides at translation time which memory hooks a block's accesses call: blocks translated before a
  // hook was added must be translated again to call it.
  void drop_translations(uint32_t begin, uint32_t end);

  // Runs from `pc` for at most `count` instructions. Returns Unicorn's result unchecked: a memory fault is
  // guest behaviour the board turns into an exception, not a board failure.
  uc_err run(uint32_t pc, uint64_t count);
  void stop();

  // Exits: addresses where a run stops before the instruction there executes, wherever it sits in a block
  // (a debugger's breakpoints). Unicorn checks them when it translates code, so a run costs the same whatever
  // their number; translations of the addresses that change are dropped. A run that stops at an exit returns
  // UC_ERR_OK with the PC on it; `is_exit` tells such a stop from the end of the count.
  void set_exits(const std::set<uint32_t>& exits);
  [[nodiscard]] bool is_exit(uint32_t address) const { return exits_.contains(address & ~1U); }
  [[nodiscard]] const std::set<uint32_t>& exits() const { return exits_; }

 private:
  struct Region {
    uint32_t base;
    uint32_t size;
    uint32_t permissions;
    uc_cb_mmio_read_t read = nullptr;  // peripheral pages only
    void* read_context = nullptr;
    uc_cb_mmio_write_t write = nullptr;
    void* write_context = nullptr;
  };
  [[nodiscard]] const Region* region_of(uint32_t address, uint32_t size) const;

  uc_engine* uc_ = nullptr;
  std::vector<Region> regions_;
  std::set<uint32_t> exits_;
  bool exits_enabled_ = false;
};

}  // namespace vboard
