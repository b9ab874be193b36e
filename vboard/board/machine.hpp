#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/board_log.hpp"
#include "board/board_state.hpp"
#include "board/bus.hpp"
#include "board/profiler.hpp"
#include "board/quiet_loop_check.hpp"
#include "cpu/engine.hpp"
#include "cpu/event_queue.hpp"
#include "cpu/exceptions.hpp"
#include "cpu/nvic.hpp"
#include "cpu/virtual_clock.hpp"
#include "image/elf_image.hpp"
#include "periph/board_context.hpp"
#include "periph/clock/rcc.hpp"

namespace vboard {

enum class SpinKind {
  self_branch,  // a branch to itself: nothing but an interrupt can move the core on
  no_progress,  // a loop that came back to its first block with every core register unchanged
};

enum class StopKind {
  instruction_budget,  // the caller's instruction count is used up
  time_limit,          // virtual time reached the caller's limit
  breakpoint,          // the instruction at a breakpoint address is about to run
  spin,                // the core spins (see SpinKind)
  lockup,              // a fault that not even hard fault could take
  storm,               // exceptions kept the interrupted code from running for a whole storm window
  halted,              // request_halt()
  paused,              // RunLimits::pause_at: the count reached at a boundary between two slices
};

struct StopInfo {
  StopKind kind = StopKind::halted;
  uint32_t pc = 0;  // for a lockup, the instruction whose exception or fault began it
  SpinKind spin = SpinKind::self_branch;
  int exception = 0;     // storm: the exception entered most often in the window
  uint64_t entries = 0;  // storm: how often
  bool asleep = false;   // spin: the core sleeps in the WFI or WFE at `pc` (a self_branch: only an event wakes it)
};

struct RunLimits {
  std::optional<uint64_t> instructions{};     // stop after this many more instructions
  std::optional<Picoseconds> until_time{};    // stop when virtual time reaches this
  std::optional<Picoseconds> storm_window{};  // stop as a storm when the interrupted code is starved this long
  // Return at the first boundary between slices where the board has executed at least this many instructions
  // in all, after the pending exceptions are taken: a point the run passes through anyway, so running on from
  // it (or from a state saved there) is the same run as never having paused.
  std::optional<uint64_t> pause_at{};
};

// Sees the instruction blocks it watches as they are about to run (the flight recorder's call trace).
class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  [[nodiscard]] virtual bool watches(uint32_t address) const = 0;
  // `thread_instructions` and `instructions` as the machine counts them at the start of the block.
  virtual void on_block(uint32_t address, uint64_t thread_instructions, uint64_t instructions) = 0;
};

// The virtual board: the Cortex-M7 core on Unicorn, ITCM RAM, flash (its AXIM and ITCM views) and SRAM (see
// base/memory_map.hpp), the peripheral bus
// with the models of the board table, exceptions, virtual time and the event queue. The run loop is resumable:
// `run` returns at any stop and continues from there when called again, so a debugger can drive it.
// Where the engine differs from ARMv7-M the run loop completes it: YIELD runs as a NOP, WFI and WFE sleep (see
// asleep()), SEV sets the event register, and the usage faults for divide by zero (CCR.DIV_0_TRP), unaligned
// accesses (always for LDM/STM/LDRD/STRD/VLDR/VSTR/VLDM/VSTM, with CCR.UNALIGN_TRP for LDR/STR/LDRH/STRH), the
// FPU without CPACR access (NOCP) and an invalid EXC_RETURN (INVPC) are raised before the instruction executes,
// escalating to HardFault as the architecture says (see cpu/instruction_checks).
class Machine : public EventOwner {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void load(const ElfImage& image);
  // Power-on or warm reset: models to their reset values (a warm reset keeps the backup domain), core state
  // from the vector table at the boot address, 0x00200000 (SP from word 0, PC from word 1), where VTOR points.
  // Memory (ITCM RAM, SRAM, flash) keeps its contents.
  void reset(ResetKind kind = ResetKind::power_on);

  StopInfo run(const RunLimits& limits);
  void request_halt() { halt_requested_ = true; }
  // From inside an engine hook: ends the slice before the next instruction and makes `run` return `halted`,
  // with the slice's time accounted (a debugger's break- and watchpoints stop this way).
  void halt_now() {
    halt_requested_ = true;
    stop_requested_ = true;
    uc_emu_stop(engine_.handle());
  }
  // Code changed under the engine (a debugger loading an image): forget what the run loop worked out about it.
  void code_changed() {
    block_cache_.assign(block_cache_.size(), BlockInfo{});
    unquiet_loops_.clear();
  }
  // The board's state between two runs (see board/board_state.hpp). `restore` puts this board exactly where
  // the state was taken, whatever it did since; a state of another image is BadState naming both images. The
  // breakpoints, the fast-forward switch and the block observer are the caller's and stay as they are.
  [[nodiscard]] BoardState snapshot() const;
  void restore(const BoardState& state);
  // The loaded image's identity (fnv1a64 over its loadable segments), 0 before any load.
  [[nodiscard]] uint64_t image_id() const { return image_id_; }

  // The board side drives `level` onto a pin at `at` (nullopt: releases it), as an event a state keeps.
  void drive_pin_at(Picoseconds at, int port, int pin, std::optional<bool> level);
  void on_event(uint32_t kind, uint64_t argument) override;

  // Breakpoints stop `run` before the instruction at their address, wherever it sits in a block. The cost is
  // one lookup per block, whatever their number: a block that holds one inside is stopped at its start and run
  // again translated up to an engine exit there.
  void add_breakpoint(uint32_t address) { breakpoints_.insert(address & ~1U); }
  void remove_breakpoint(uint32_t address) { breakpoints_.erase(address & ~1U); }
  // The next run passes over a breakpoint at `address` once (a debugger's step or continue from it).
  void pass_breakpoint_at(uint32_t address) { skip_breakpoint_at_ = address & ~1U; }

  // Lets virtual time pass without executing, as a core spinning in a branch to itself would: the skipped
  // cycles count as executed instructions, unless the core sleeps (WFI, WFE), when they count as sleep cycles.
  // Runs the events that fall due. Returns false when `target` is not later than now.
  bool idle_until(Picoseconds target);

  // The core sleeps in a WFI or WFE (ARMv7-M): `run` returns at once as a self_branch spin with `asleep` set,
  // at the sleeping instruction, until a wake-up event. WFI wakes when an exception would preempt if PRIMASK
  // were clear (taken if PRIMASK is clear, else execution goes on after the WFI); WFE also when the event
  // register is set (SEV, exception entry or return, SEVONPEND), which the WFE then consumes.
  [[nodiscard]] bool asleep() const { return sleep_ != Sleep::none; }
  // "WFI" or "WFE" while asleep, else null.
  [[nodiscard]] const char* sleeping_in() const {
    return sleep_ == Sleep::wfi ? "WFI" : (sleep_ == Sleep::wfe ? "WFE" : nullptr);
  }
  // Cycles the core slept (not in instructions()).
  [[nodiscard]] uint64_t sleep_cycles() const { return sleep_cycles_; }

  // A loop without progress whose iteration is proven quiet (it writes nothing and reads nothing that could
  // change or have changed; see QuietLoopCheck) repeats identically until the next event, the time limit or
  // the instruction budget: the run skips whole iterations up to the last boundary before that, counting
  // their cycles as executed instructions, and reports the spin there. On by default; off only to compare.
  void set_fast_forward(bool on) { fast_forward_ = on; }

  // Debugger access: memory directly, peripherals through their models (reads without side effects).
  [[nodiscard]] uint32_t debug_read(uint32_t address, unsigned size) const;
  void debug_write(uint32_t address, unsigned size, uint32_t value);
  [[nodiscard]] bool debug_address_valid(uint32_t address, unsigned size) const;
  // Valid, and not flash (which only GDB's flash programming changes).
  [[nodiscard]] bool debug_address_writable(uint32_t address, unsigned size) const;

  [[nodiscard]] uint32_t pc() const { return engine_.reg(UC_ARM_REG_PC); }
  [[nodiscard]] uint64_t instructions() const { return instructions_; }
  [[nodiscard]] uint64_t thread_instructions() const { return thread_instructions_; }
  // From inside a slice: the count before the instruction that is executing (in an MMIO call-back, the
  // accessing one; in a block hook, the block's first), so every access carries its own instruction's count.
  [[nodiscard]] uint64_t instructions_now() const { return instructions_ + (in_slice_ ? slice_instructions_now() : 0); }
  // Cycles that idle_until let pass without executing (already included in instructions()).
  [[nodiscard]] uint64_t idle_cycles() const { return idle_cycles_; }
  // Cycles of skipped iterations of quiet loops (already included in instructions()).
  [[nodiscard]] uint64_t fast_forward_cycles() const { return fast_forward_cycles_; }
  [[nodiscard]] Picoseconds now() const { return clock_.now(); }

  Engine& engine() { return engine_; }
  ExceptionState& exceptions() { return exception_state_; }
  ExceptionUnit& exception_unit() { return exception_unit_; }
  BoardLog& log() { return log_; }
  [[nodiscard]] const BoardLog& log() const { return log_; }
  EventQueue& events() { return events_; }
  VirtualClock& clock() { return clock_; }
  Bus& bus() { return bus_; }
  Rcc& rcc() { return *rcc_; }
  [[nodiscard]] const Rcc& rcc() const { return *rcc_; }
  // Puts a fault that rows of the board table declare into effect in every model that declares it; the name in
  // any case. BadInput names the closest faults, or every fault there is, when none does.
  void inject_fault(const std::string& name);
  // Every model, in board-table order.
  [[nodiscard]] const std::vector<std::unique_ptr<Peripheral>>& models() const { return models_; }
  // The model of the board-table row `name` ("TIM6", ...), or nullptr.
  [[nodiscard]] const Peripheral* model(const std::string& name) const;
  [[nodiscard]] Peripheral* model(const std::string& name) {
    return const_cast<Peripheral*>(static_cast<const Machine*>(this)->model(name));
  }
  Profiler& profiler() { return profiler_; }
  [[nodiscard]] const Profiler& profiler() const { return profiler_; }
  // One observer at a time; null for none. It must outlive the runs it watches.
  void set_block_observer(BlockObserver* observer) { block_observer_ = observer; }
  BoardContext& context() { return context_; }
  [[nodiscard]] const BoardContext& context() const { return context_; }
  [[nodiscard]] const ExceptionState& exceptions() const { return exception_state_; }

  // The largest slice between two looks at pending exceptions and the event queue.
  static constexpr uint64_t max_slice = 1U << 20;

 private:
  void wire_bus_masters();
  void save_run_loop(StateWriter& out) const;
  [[nodiscard]] std::string line_driver_name(const void* driver) const;
  void load_run_loop(StateReader& in);
  struct BlockInfo {
    uint64_t key = ~0ULL;
    uint32_t instructions = 0;
    bool self_branch = false;
    // Bit h set: an instruction starts at halfword h of the block (the first 64 halfwords; a longer block is
    // decoded again past them).
    uint64_t starts = 0;
    uint32_t it_instructions = 0;  // which the engine's count leaves out
    bool may_write = true;         // an instruction of it can store (see may_write_memory)
  };
  enum class SliceEnd {
    none,
    exception_return,
    svc,
    fault,
    trap,
    breakpoint,
    breakpoint_inside,
    budget,         // before a block: the slice's budget ends there
    budget_inside,  // inside a block: run it again up to an exit where the budget ends
    spin,
    loop_found,
    loop_pass_done
  };
  enum class Sleep { none, wfi, wfe };
  // A loop without progress waiting for its checked pass: where it starts, the span of its blocks that can
  // write memory (empty when none can) and its iteration length.
  struct FoundLoop {
    uint32_t address;
    uint32_t code_begin;
    uint32_t code_end;
    uint64_t iteration_instructions;
  };

  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* context);
  static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* context);
  static void on_interrupt(uc_engine* uc, uint32_t number, void* context);
  static bool on_invalid_memory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                                void* context);

  void block(uint64_t address, uint32_t size);
  // The instruction checks (see cpu/instruction_checks) of the instruction at `address`: its check bits in the
  // low byte, its IT condition above. Code in flash (either view) and SRAM has a flat table; elsewhere
  // (ITCM RAM among them) a map.
  uint16_t& check_slot(uint32_t address);
  void classify_block(uint32_t address, const std::vector<uint8_t>& bytes);
  void check_instruction(uint32_t address, uint16_t entry);
  // The hint the engine stopped after (WFI, WFE, or YIELD as `none`) when the instruction before `pc` is one,
  // and its length.
  struct Hint {
    Sleep kind;
    uint32_t length;
  };
  [[nodiscard]] std::optional<Hint> hint_before(uint32_t pc) const;
  [[nodiscard]] bool wake_up();
  const BlockInfo& block_info(uint32_t address, uint32_t size);
  // Instructions the slice that just ended executed, from the block counts and where it stopped.
  [[nodiscard]] uint64_t slice_executed() const;
  // The slice's count before the instruction at the PC (see instructions_now), capped by the slice's budget.
  [[nodiscard]] uint64_t slice_instructions_now() const;
  bool ends_budget_here(uint32_t address, uint32_t size);
  // Instructions of the counted block that start before `at` (an address inside it).
  [[nodiscard]] uint64_t counted_before(uint32_t at) const;
  bool probe_registers_match();
  void end_slice(SliceEnd why);
  void stop_at_block(uint32_t address, SliceEnd why);
  void watch_probe(uint32_t address, uint32_t size, bool may_write);
  StopInfo finish_loop_pass(const RunLimits& limits, uint64_t used, bool events_untouched);
  void handle_engine_error(uc_err error);
  void handle_interrupt_stop();
  std::optional<StopInfo> watch_storm(Picoseconds window);
  void note_exception_return();

  Engine engine_;
  BoardLog log_;
  ExceptionState exception_state_;
  ExceptionUnit exception_unit_;
  VirtualClock clock_;
  EventQueue events_;
  BoardContext context_;
  Bus bus_;
  std::vector<std::unique_ptr<Peripheral>> models_;
  BlockObserver* block_observer_ = nullptr;
  Rcc* rcc_ = nullptr;
  Profiler profiler_;
  std::vector<uint8_t> flash_;
  uint64_t image_id_ = 0;
  std::string image_name_;

  std::set<uint32_t> breakpoints_;
  bool halt_requested_ = false;
  bool reset_requested_ = false;
  uint64_t instructions_ = 0;
  uint64_t thread_instructions_ = 0;
  uint64_t idle_cycles_ = 0;
  uint64_t sleep_cycles_ = 0;
  uint64_t fast_forward_cycles_ = 0;
  Sleep sleep_ = Sleep::none;
  uint32_t sleep_pc_ = 0;
  std::vector<uint16_t> flash_checks_;
  std::vector<uint16_t> sram_checks_;
  std::unordered_map<uint32_t, uint16_t> other_checks_;
  uint32_t trap_pc_ = 0;
  uint32_t trap_bits_ = 0;
  bool fast_forward_ = true;
  bool resuming_after_pause_ = false;  // the last run() returned `paused`: the next one goes on as one run

  // State of the current slice, written by the hooks.
  bool stop_requested_ = false;
  SliceEnd slice_end_ = SliceEnd::none;
  uint64_t slice_instructions_ = 0;
  uint64_t slice_it_instructions_ = 0;  // of slice_instructions_
  bool in_slice_ = false;
  uint64_t slice_hclk_ = 1;
  uint64_t slice_budget_ = 0;
  uint32_t stop_pc_ = 0;
  SpinKind stop_spin_ = SpinKind::self_branch;
  uint32_t interrupt_number_ = 0;
  uint32_t fault_address_ = 0;
  bool fault_is_write_ = false;
  uint32_t skip_breakpoint_at_ = 0xFFFFFFFFU;
  bool in_handler_ = false;
  uint64_t last_block_ = ~0ULL;
  // The last block the hooks counted, and the slice's count before it.
  struct CountedBlock {
    uint32_t address;
    uint32_t size;
    uint64_t slice_instructions;
    uint64_t starts;  // BlockInfo::starts
  };
  bool in_block_hook_ = false;  // the PC is the next block's start, not an instruction of the counted block
  std::optional<CountedBlock> counted_block_;
  std::optional<uint32_t> block_stop_at_;  // the block whose hook ended the slice
  uint64_t block_counter_ = 0;

  // No-progress probe: the first block after arming and the core registers there.
  static constexpr size_t probe_register_count = 16;
  bool probe_armed_ = false;
  bool reported_no_progress_ = false;
  bool probe_sampled_ = false;
  uint32_t probe_address_ = 0;
  uint32_t probe_blocks_ = 0;
  // How long a sample waits for its block to come round, and how often it is taken afresh per arming.
  static constexpr uint32_t probe_window_blocks = 64;
  static constexpr uint32_t probe_max_resamples = 3;
  uint32_t probe_resamples_ = 0;
  std::array<uint32_t, probe_register_count> probe_values_{};
  uint64_t probe_start_instructions_ = 0;
  // The span of the blocks since the sample that can write memory; empty (begin == end) while none can.
  uint32_t probe_code_begin_ = 0;
  uint32_t probe_code_end_ = 0;

  std::optional<FoundLoop> found_loop_;
  QuietLoopCheck loop_check_;
  std::set<uint32_t> unquiet_loops_;  // loops whose pass failed: not checked again until the code changes

  std::vector<BlockInfo> block_cache_;

  // Storm watch (see watch_storm): the window's start, the lowest nesting level an exception return came back
  // to in it and what ran there, the entries by exception.
  struct StormWatch {
    bool armed = false;
    Picoseconds since = 0;
    bool returned = false;
    int base_depth = 0;
    uint64_t base_instructions = 0;
    std::array<uint64_t, exception_slots> entries{};
    uint64_t total_entries = 0;
  };
  StormWatch storm_;
};

}  // namespace vboard
