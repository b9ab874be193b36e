#pragma once
// The virtual board as a debug target. Registers come from Unicorn; memory goes through the board, so RAM and
// flash read as stored and a peripheral register reads what its model holds (without the side effects of a
// core read: a debugger look must not clear a flag), while a write reaches the model as a core write would.
// A debugger write to flash programs it, as a probe's flash loader does, so GDB's load works. With the memory
// map (see memory_map_xml) GDB loads flash through vFlashErase and vFlashWrite instead: an erase takes whole
// sectors to 0xFF, and programming, as on the chip's NOR cells, only clears bits, so a write to bytes that were
// not erased leaves the AND of old and new (a loader that skips the erase shows its fault as on a chip).
//
// Breakpoints are the machine's: one lookup per instruction block stops the run before the instruction runs,
// wherever it sits in a block, without patching the code, and the code runs about as fast with thousands of
// them as with none. Watchpoints are Unicorn memory hooks on the watched range;
// the access is noted and the run stops before the next instruction, so the accessing instruction has
// completed, as with the core's DWT comparators. While any watchpoint is set every instruction passes a hook,
// which costs a little speed.

#include <unicorn/unicorn.h>

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "board/firmware_run.hpp"
#include "board/machine.hpp"
#include "debug/board_monitor.hpp"
#include "debug/debug_target.hpp"

namespace vboard::debug {

class BoardTarget : public DebugTarget {
 public:
  explicit BoardTarget(Machine& machine);
  // The machine of a firmware run: the monitor names functions and starts and stops the run's trace.
  explicit BoardTarget(FirmwareRun& run);
  ~BoardTarget() override;
  BoardTarget(const BoardTarget&) = delete;
  BoardTarget& operator=(const BoardTarget&) = delete;

  uint32_t read_register(CoreRegister reg) override;
  void write_register(CoreRegister reg, uint32_t value) override;
  size_t read_memory(uint32_t address, std::span<uint8_t> out) override;
  size_t write_memory(uint32_t address, std::span<const uint8_t> data) override;
  bool set_breakpoint(uint32_t address) override;
  bool clear_breakpoint(uint32_t address) override;
  bool set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) override;
  bool clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) override;
  StopEvent step() override;
  StopEvent resume(StopPoll& poll) override;
  // See BoardMonitor; "reset" is a system reset, as NRST gives, leaving the core halted at the reset vector.
  std::optional<std::string> monitor(std::string_view command) override;
  [[nodiscard]] std::string memory_map_xml() const override;
  FlashResult flash_erase(uint32_t address, uint32_t length) override;
  FlashResult flash_write(uint32_t address, std::span<const uint8_t> data) override;

  // Instructions between two looks at the poll while the board runs.
  static constexpr uint64_t poll_interval = 1U << 20;

 private:
  struct Watch {
    WatchKind kind;
    uint32_t address;
    uint32_t length;
    std::vector<uc_hook> hooks;
  };

  static void on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* context);
  static void on_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* context);

  // How many bytes from `address` on something answers at (memory or a model's registers), up to `length`.
  [[nodiscard]] size_t reachable(uint32_t address, size_t length) const;
  StopEvent run_until_stop(StopPoll& poll);
  StopEvent board_failed(const BoardError& error);
  void note_access(uc_mem_type type, uint32_t address, uint32_t size);
  // The offset into the flash of [address, address + length) when it lies wholly in the flash or its alias.
  [[nodiscard]] static std::optional<uint32_t> flash_offset(uint32_t address, uint64_t length);
  void flash_changed(uint32_t offset, uint32_t length);
  void forget_translations(uint32_t address, uint32_t length);
  void forget_all_translations();
  [[nodiscard]] std::optional<StopEvent> take_hit();
  // Runs one instruction with breakpoints ignored; reports a watch hit it caused.
  [[nodiscard]] std::optional<StopEvent> step_over();

  Machine& machine_;
  BoardMonitor monitor_;
  std::set<uint32_t> breakpoints_;
  std::vector<Watch> watches_;
  uc_hook instruction_hook_ = 0;
  std::optional<StopEvent> watch_hit_;
};

}  // namespace vboard::debug
