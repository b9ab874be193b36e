#pragma once
// What the GDB server needs of whatever it debugs: the core's registers, its memory as the bus sees it, run
// control and break- and watchpoints. The board implements it; the protocol tests use a fake.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vboard::debug {

// The Cortex-M7 core registers a debugger sees, single-precision FP registers one by one.
enum class CoreRegister : int {
  r0 = 0,
  r12 = 12,
  sp = 13,
  lr = 14,
  pc = 15,
  xpsr,
  msp,
  psp,
  primask,
  basepri,
  faultmask,
  control,
  s0,
  s31 = s0 + 31,
  fpscr,
};
constexpr int core_register_count = static_cast<int>(CoreRegister::fpscr) + 1;

enum class WatchKind { write, read, access };

enum class StopReason {
  breakpoint,  // execution reached a breakpoint address
  watchpoint,  // a watched range was accessed; the accessing instruction has completed
  step,        // one instruction was executed
  interrupt,   // the poll asked the run to stop
  fault,       // the board cannot run on (an engine failure); it stays where it stopped
};

// What a flash operation came to; GDB shows an error reply's text.
enum class FlashResult {
  done,
  not_flash,          // the range is not all flash (the reply GDB expects then: "E.memtype")
  not_block_aligned,  // an erase that does not start and end on the blocks the memory map gives
};

struct StopEvent {
  StopReason reason = StopReason::step;
  WatchKind watch_kind = WatchKind::write;  // only for `watchpoint`
  uint32_t watch_address = 0;               // only for `watchpoint`: the first watched byte accessed
};

// Asked by a running target between stretches of execution, so a Ctrl-C or a lost client can stop the run.
class StopPoll {
 public:
  virtual ~StopPoll() = default;
  [[nodiscard]] virtual bool stop_requested() = 0;
};

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  [[nodiscard]] virtual uint32_t read_register(CoreRegister reg) = 0;
  virtual void write_register(CoreRegister reg, uint32_t value) = 0;

  // Peripheral registers are read and written as the core would. A read returns how many bytes from the start
  // of the range were read: all of them, or fewer when the range runs into an address nothing answers at. A
  // write is all or nothing: it returns the whole length, or 0 with nothing written when any byte of the range
  // has nothing answering at it.
  virtual size_t read_memory(uint32_t address, std::span<uint8_t> out) = 0;
  virtual size_t write_memory(uint32_t address, std::span<const uint8_t> data) = 0;

  // Setting what is already set, or clearing what is not set, succeeds and changes nothing. A false result
  // means the target cannot do it.
  virtual bool set_breakpoint(uint32_t address) = 0;
  virtual bool clear_breakpoint(uint32_t address) = 0;
  virtual bool set_watchpoint(WatchKind kind, uint32_t address, uint32_t length) = 0;
  virtual bool clear_watchpoint(WatchKind kind, uint32_t address, uint32_t length) = 0;

  // Executes one instruction; a breakpoint at the current address does not stop it.
  virtual StopEvent step() = 0;
  // Runs until a break- or watchpoint, a fault, or `poll` asks to stop. A breakpoint at the current address
  // is passed over, so a continue after a breakpoint stop makes progress.
  virtual StopEvent resume(StopPoll& poll) = 0;

  // A "monitor" command typed in GDB; returns the text to show, or nothing for a command it does not know.
  virtual std::optional<std::string> monitor(std::string_view command) = 0;

  // The memory map GDB reads (qXfer:memory-map:read), as GDB's memory-map XML; empty: the target has none, and
  // GDB takes every address for plain memory.
  [[nodiscard]] virtual std::string memory_map_xml() const { return {}; }
  // Flash programming as GDB does it for the regions the map marks "flash" (its load): erase whole blocks,
  // write the erased bytes, then end the group. A write that fails changes nothing.
  virtual FlashResult flash_erase(uint32_t /*address*/, uint32_t /*length*/) { return FlashResult::not_flash; }
  virtual FlashResult flash_write(uint32_t /*address*/, std::span<const uint8_t> /*data*/) {
    return FlashResult::not_flash;
  }
  virtual void flash_done() {}
};

}  // namespace vboard::debug
