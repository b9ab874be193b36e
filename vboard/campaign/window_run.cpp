// Runs of the window: the golden run and the fault runs. A fault lands at the n-th instruction the core
// executes from the window's start, interrupt handlers included, as the engine reports instructions (an
// instruction of an IT block whose condition fails is not reported, so it is no fault point). The golden run
// records the address of every one; a fault run restores the checkpoint before its point and halts at the
// right execution of that one address, with a hook on that instruction alone, so the rest of the run executes
// without per-instruction hooks.

#include "campaign/window_run.hpp"

#include <algorithm>
#include <optional>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "cpu/engine.hpp"

namespace vboard::campaign {
namespace {

bool is_32bit_thumb(uint16_t first_halfword) {
  return (first_halfword >> 11) >= 0x1D;
}

// Counts the instructions the core is about to execute and halts the board before a chosen one. The engine
// decides at translation time whether an instruction calls a code hook, so the code it covers is translated
// again when the hook comes and when it goes: over all code for the golden run's trace, over one instruction
// for a fault run, which then counts that instruction's executions up to the one the fault lands on.
class InstructionCounter {
 public:
  // Every instruction (the golden run).
  InstructionCounter(Machine& board, uint64_t start) : board_(board), count_(start), begin_(0), end_(UINT32_MAX) {
    add();
  }
  // Only the instruction at `address`, `size` bytes: its executions.
  InstructionCounter(Machine& board, uint32_t address, uint32_t size)
      : board_(board), count_(0), begin_(address), end_(address + size - 1) {
    add();
  }
  ~InstructionCounter() {
    board_.engine().remove_hook(hook_);
    board_.engine().drop_translations(begin_, end_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  void halt_at(std::optional<uint64_t> position) { halt_at_ = position; }
  void end_at(uint32_t address) { end_address_ = address; }
  void record(GoldenRun* golden, uint64_t most) {
    golden_ = golden;
    most_ = most;
  }
  [[nodiscard]] bool full() const { return full_; }
  [[nodiscard]] uint64_t count() const { return count_; }
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] bool halted() const { return halted_; }
  void clear_halt() { halted_ = false; }

 private:
  void add() {
    board_.engine().drop_translations(begin_, end_);
    check_uc(uc_hook_add(board_.engine().handle(), &hook_, UC_HOOK_CODE,
                         reinterpret_cast<void*>(&InstructionCounter::on_code), this, begin_, end_),
             "adding the campaign's instruction hook");
  }
  static void on_code(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* context) {
    static_cast<InstructionCounter*>(context)->instruction(static_cast<uint32_t>(address), size);
  }
  void instruction(uint32_t address, uint32_t size) {
    if (halted_) {
      return;  // the engine may report the next instruction before the halt takes effect
    }
    // The window's first instruction may lie at its end address (a loop back to it): only a later arrival ends it.
    if (end_address_ && address == *end_address_ && count_ > 0) {
      ended_ = true;
      halted_ = true;
      board_.halt_now();
      return;
    }
    if (halt_at_ && count_ == *halt_at_) {
      halted_ = true;
      board_.halt_now();
      return;
    }
    if (golden_ != nullptr) {
      if (golden_->pcs.size() >= most_) {
        full_ = true;
        halted_ = true;
        board_.halt_now();
        return;
      }
      golden_->pcs.push_back(address);
      golden_->sizes.push_back(static_cast<uint8_t>(size));
    }
    ++count_;
  }

  Machine& board_;
  uc_hook hook_ = 0;
  uint64_t count_;
  uint32_t begin_;
  uint32_t end_;
  std::optional<uint64_t> halt_at_;
  std::optional<uint32_t> end_address_;
  GoldenRun* golden_ = nullptr;
  uint64_t most_ = 0;
  bool full_ = false;
  bool ended_ = false;
  bool halted_ = false;
};

std::array<uint32_t, 16> core_state(Engine& engine) {
  std::array<uint32_t, 16> values{};
  const auto& registers = core_registers();
  for (size_t i = 0; i < registers.size(); ++i) {
    values[i] = engine.reg(registers[i].id);
  }
  values[15] = engine.reg(UC_ARM_REG_XPSR);
  return values;
}

std::array<uint32_t, 33> fpu_state(Engine& engine) {
  std::array<uint32_t, 33> values{};
  const auto& registers = fpu_registers();
  for (size_t i = 0; i < registers.size(); ++i) {
    values[i] = engine.reg(registers[i].id);
  }
  values[32] = engine.reg(UC_ARM_REG_FPSCR);
  return values;
}

// A 32-bit fraction of `count`: floor(fraction x count / 2^32), below count for any count > 0.
uint32_t scale(uint32_t fraction, uint64_t count) {
  return static_cast<uint32_t>((static_cast<uint64_t>(fraction) * count) >> 32);
}

}  // namespace

InstructionInfo CampaignTarget::describe(uint32_t address, Machine& board) const {
  InstructionInfo info;
  info.function = stop_name(address);
  info.symbol = info.function;
  if (board.debug_address_valid(address, 2)) {
    const uint32_t first = board.debug_read(address, 2);
    info.instruction = hex32(first).substr(6);
    if (is_32bit_thumb(static_cast<uint16_t>(first)) && board.debug_address_valid(address + 2, 2)) {
      info.instruction += " " + hex32(board.debug_read(address + 2, 2)).substr(6);
    }
  }
  return info;
}

Verdict run_to_verdict(Machine& board, const CampaignTarget& target, Picoseconds limit, const RunSettings& settings) {
  bool idle = false;  // a plain flag and address: GCC 12 sees an optional's value as maybe uninitialised here
  uint32_t idle_pc = 0;
  Picoseconds idle_since = 0;
  for (;;) {
    const StopInfo stop = board.run(RunLimits{.until_time = limit, .storm_window = settings.storm_window});
    switch (stop.kind) {
      case StopKind::time_limit:
      case StopKind::instruction_budget:
        if (idle && board.pc() == idle_pc && board.now() >= idle_since + settings.observe) {
          return Verdict{Outcome::masked, target.stop_name(idle_pc), idle_pc};  // the observation ran out there
        }
        return Verdict{Outcome::hang, "timeout", board.pc()};
      case StopKind::lockup:
        return Verdict{Outcome::crash, "lockup", stop.pc};
      case StopKind::storm:
        return Verdict{Outcome::crash, "storm", stop.pc};
      case StopKind::breakpoint:
      case StopKind::paused:
      case StopKind::halted:
        continue;
      case StopKind::spin:
        break;
    }
    if (stop.spin != SpinKind::self_branch) {
      idle = false;
      continue;  // a loop without progress may be waiting for time; the quiet-loop skip brings that quickly
    }
    switch (target.spin_meaning(stop.pc)) {
      case SpinMeaning::detected:
        return Verdict{Outcome::detected, target.stop_name(stop.pc), stop.pc};
      case SpinMeaning::crash:
        return Verdict{Outcome::crash, target.stop_name(stop.pc), stop.pc};
      case SpinMeaning::idle:
        if (!idle || idle_pc != stop.pc) {
          idle = true;
          idle_pc = stop.pc;
          idle_since = board.now();
          limit = std::max(limit, idle_since + settings.observe);
        }
        if (board.now() >= idle_since + settings.observe) {
          return Verdict{Outcome::masked, target.stop_name(stop.pc), stop.pc};
        }
        break;
      case SpinMeaning::other:
        idle = false;
        break;
    }
    // Nothing but an event moves a branch to itself on: let time pass to the next one.
    Picoseconds until = limit;
    if (idle) {
      until = std::min(until, idle_since + settings.observe);
    }
    if (const auto next = board.events().next_time(); next && *next < until) {
      until = *next;
    }
    if (!board.idle_until(until) && board.now() >= limit) {
      return Verdict{Outcome::hang, "timeout", stop.pc};
    }
  }
}

GoldenRun record_golden(const CampaignTarget& target, Checkpoints& checkpoints, const RunSettings& settings) {
  GoldenRun golden;
  std::unique_ptr<Machine> board = target.board_at_start();
  golden.start_address = board->pc();
  golden.end_address = target.window_end(*board) & ~1U;
  golden.start_time = board->now();
  const Picoseconds limit = golden.start_time + settings.golden_limit;
  checkpoints.take(*board, 0);
  const uint64_t spacing = Checkpoints::spaced() ? std::max<uint64_t>(settings.checkpoint_spacing, 1) : 0;
  {
    InstructionCounter counter(*board, 0);
    counter.record(&golden, settings.max_window);
    counter.end_at(golden.end_address);
    uint64_t next = spacing;
    counter.halt_at(spacing != 0 ? std::optional<uint64_t>(next) : std::nullopt);
    for (;;) {
      const StopInfo stop = board->run(RunLimits{.until_time = limit, .storm_window = settings.storm_window});
      if (counter.ended()) {
        break;
      }
      if (counter.full()) {
        throw BadInput("the window is longer than " + std::to_string(settings.max_window) +
                       " instructions; give a nearer end (--window FROM,TO)");
      }
      if (stop.kind == StopKind::halted && counter.halted()) {
        checkpoints.take(*board, counter.count());
        next += spacing;
        counter.halt_at(next);
        counter.clear_halt();
        continue;
      }
      if (stop.kind == StopKind::spin && stop.spin == SpinKind::self_branch) {
        throw BadInput("the window never ends: the golden run spins at " + hex32(stop.pc) + " (" +
                       target.stop_name(stop.pc) + ") before it reaches " + hex32(golden.end_address) +
                       "; give an end the firmware reaches (--window FROM,TO)");
      }
      if (stop.kind == StopKind::time_limit || stop.kind == StopKind::lockup || stop.kind == StopKind::storm) {
        throw BadInput("the window never ends: the golden run stops at " + hex32(stop.pc) + " before it reaches " +
                       hex32(golden.end_address) + "; give an end the firmware reaches (--window FROM,TO)");
      }
    }
    golden.length = counter.count();
  }
  if (golden.length == 0) {
    throw BadInput("the window is empty: it ends where it starts; give a later end (--window FROM,TO)");
  }
  golden.end_time = board->now();
  golden.verdict = run_to_verdict(*board, target, limit, settings);
  if (golden.verdict.outcome != Outcome::masked) {
    throw BadInput("the golden run (no fault) does not end idle but in " + golden.verdict.stop + " at " +
                   hex32(golden.verdict.pc) + ": a campaign compares faults with a passing run");
  }
  golden.result = target.result(*board);
  golden.core = core_state(board->engine());
  golden.fpu = fpu_state(board->engine());
  return golden;
}

FaultRunner::FaultRunner(const CampaignTarget& target, const Checkpoints& checkpoints, const GoldenRun& golden,
                         const std::vector<FaultModel>& models, const RunSettings& settings)
    : target_(target), checkpoints_(checkpoints), golden_(golden), models_(models), settings_(settings) {}

FaultRunner::~FaultRunner() = default;

void FaultRunner::reach(uint64_t point) {
  const uint64_t from = checkpoints_.restore(point, board_);
  if (point > from) {
    // The fault point is the k-th execution of its instruction after the checkpoint, as in the golden run.
    const uint32_t address = golden_.pcs[point];
    const uint64_t earlier = static_cast<uint64_t>(
        std::count(golden_.pcs.begin() + static_cast<std::ptrdiff_t>(from),
                   golden_.pcs.begin() + static_cast<std::ptrdiff_t>(point), address));
    InstructionCounter counter(*board_, address, golden_.sizes[point]);
    counter.halt_at(earlier);
    const StopInfo stop = board_->run(RunLimits{.until_time = golden_.end_time + 1,
                                                .storm_window = settings_.storm_window});
    if (stop.kind != StopKind::halted || !counter.halted()) {
      throw BoardError("the replay from window instruction " + std::to_string(from) + " did not reach instruction " +
                       std::to_string(point) + " as the golden run did (stopped at " + hex32(board_->pc()) + ")");
    }
  }
  if (board_->pc() != golden_.pcs[point]) {
    throw BoardError("window instruction " + std::to_string(point) + " is at " + hex32(board_->pc()) +
                     " after the restore, at " + hex32(golden_.pcs[point]) + " in the golden run");
  }
}

void FaultRunner::flip_fetch(const Fault& fault) {
  Engine& engine = board_->engine();
  const uint32_t pc = board_->pc();
  const unsigned size = golden_.sizes[fault.point];
  const uint32_t bit = scale(fault.bit_choice, size * 8U);
  std::vector<uint8_t> original(size);
  engine.read_memory(pc, original);
  std::vector<uint8_t> flipped = original;
  flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1U << (bit % 8)));
  engine.write_memory(pc, flipped);
  engine.drop_translations(pc, pc + size);
  board_->code_changed();
  // The corrupted word is what the core fetches this once: put the code back after that one instruction.
  board_->run(RunLimits{.instructions = 1, .storm_window = settings_.storm_window});
  engine.write_memory(pc, original);
  engine.drop_translations(pc, pc + size);
  board_->code_changed();
}

void FaultRunner::apply(const Fault& fault, const FaultModel& model) {
  Engine& engine = board_->engine();
  switch (model.kind) {
    case FaultKind::skip: {
      uint32_t next = board_->pc();
      for (unsigned i = 0; i < model.length; ++i) {
        next += is_32bit_thumb(static_cast<uint16_t>(board_->debug_read(next, 2))) ? 4 : 2;
      }
      engine.set_reg(UC_ARM_REG_PC, next | 1U);
      return;
    }
    case FaultKind::reg_flip: {
      const auto& registers = core_registers();
      if (fault.choice < registers.size() * 32) {
        const int id = registers[fault.choice / 32].id;
        engine.set_reg(id, engine.reg(id) ^ (1U << (fault.choice % 32)));
      } else {
        const uint32_t bit = xpsr_flag_bits[fault.choice - registers.size() * 32];
        engine.set_reg(UC_ARM_REG_XPSR, engine.reg(UC_ARM_REG_XPSR) ^ (1U << bit));
      }
      return;
    }
    case FaultKind::fpu_flip: {
      const auto& registers = fpu_registers();
      if (fault.choice < registers.size() * 32) {
        const int id = registers[fault.choice / 32].id;
        engine.set_reg(id, engine.reg(id) ^ (1U << (fault.choice % 32)));
      } else {
        const uint32_t bit = fpscr_bits[fault.choice - registers.size() * 32];
        engine.set_reg(UC_ARM_REG_FPSCR, engine.reg(UC_ARM_REG_FPSCR) ^ (1U << bit));
      }
      return;
    }
    case FaultKind::reg_zero:
    case FaultKind::reg_ones:
      engine.set_reg(core_registers()[fault.choice].id, model.kind == FaultKind::reg_zero ? 0 : 0xFFFFFFFFU);
      return;
    case FaultKind::fpu_zero:
    case FaultKind::fpu_ones:
      engine.set_reg(fpu_registers()[fault.choice].id, model.kind == FaultKind::fpu_zero ? 0 : 0xFFFFFFFFU);
      return;
    case FaultKind::mem_flip: {
      const WordRegion region = target_.region(model.region, *board_);
      uint64_t words = 0;
      for (const auto& span : region) {
        words += span.words;
      }
      if (words == 0) {
        throw BadInput("--model " + model.name + ": the program has no such memory at window instruction " +
                       std::to_string(fault.point));
      }
      uint64_t word = scale(fault.choice, words);
      for (const auto& span : region) {
        if (word < span.words) {
          const uint32_t address = span.base + 4 * static_cast<uint32_t>(word);
          board_->debug_write(address, 4, board_->debug_read(address, 4) ^ (1U << scale(fault.bit_choice, 32)));
          return;
        }
        word -= span.words;
      }
      return;
    }
    case FaultKind::fetch_flip:
      flip_fetch(fault);
      return;
  }
}

FaultResult FaultRunner::run(const Fault& fault) {
  reach(fault.point);
  const FaultModel& model = models_.at(fault.model);
  apply(fault, model);
  const Picoseconds duration = golden_.end_time - golden_.start_time;
  const Picoseconds limit = golden_.start_time + settings_.hang_factor * duration + settings_.hang_margin;
  const Verdict verdict = run_to_verdict(*board_, target_, limit, settings_);
  FaultResult result{verdict.outcome, false, verdict.stop};
  if (verdict.outcome == Outcome::masked) {
    const std::vector<uint32_t> words = target_.result(*board_);
    if (words != golden_.result) {
      result.outcome = Outcome::silent;
      result.wrong_result = words.empty() || golden_.result.empty() || words.front() != golden_.result.front();
    }
  }
  return result;
}

}  // namespace vboard::campaign
