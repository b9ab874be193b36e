/*
 * Records what firmware does while it runs, as a log of calls into chosen functions, a log of
 * peripheral register accesses and a timeline of start-up style routines. The constructor resolves
 * names to function addresses and hooks into the machine; from then on each observed block reaches
 * on_block and each bus access reaches on_access. Open calls sit on one stack of frames, pushed at
 * a function's first block and popped when its return address is reached. Events pass through
 * separate limits for text written at once and entries kept in memory, with counters for the
 * excess. Saved state holds the frames, logs and counters but not the set of traced functions, so
 * a restored run must be built with options that trace the same open functions.
 */
#include "board/flight_recorder.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "board/board_table.hpp"

namespace vboard {
namespace {

// An exception entry loads LR with an EXC_RETURN value; the place the handler returns to is then the PC word
// of the frame it stacked (offset 24 in both the basic and the floating-point frame).
constexpr uint32_t exc_return_prefix = 0xF0000000U;
// The hardware stacks R0-R3, R12 and LR below the PC: six words of 4 bytes, so 24.
constexpr uint32_t stacked_pc_offset = 24;
// A return address no code has (0xFFFFFFFE once the Thumb bit is cleared): a call that is never left.
constexpr uint32_t no_return = 0xFFFFFFFFU;

// Picoseconds divided by 1e9 give milliseconds: 1,500,000,000 becomes "1.500000 ms", padded to 12
// characters so that the columns line up.
std::string time_text(Picoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%12.6f ms", static_cast<double>(time) / 1e9);
  return text;
}

// Two spaces of indent per depth level make nesting visible. Only the exit line carries the cost,
// because an entry event has zero duration and instructions; picoseconds over 1e6 give
// microseconds, so 2,500,000 prints as 2.500 us.
void format_call(std::ostringstream& out, const CallTraceEntry& call) {
  out << "[" << time_text(call.time) << "] #" << call.instructions << " " << std::string(2 * call.depth, ' ')
      << (call.entry ? "-> " : "<- ") << call.function;
  if (!call.entry) {
    char took[64];
    std::snprintf(took, sizeof took, " (%llu instructions, %.3f us)",
                  static_cast<unsigned long long>(call.call_instructions), static_cast<double>(call.duration) / 1e6);
    out << took;
  }
  out << "\n";
}

// A register the model has no name for is shown as its offset after a plus sign, so the access can
// still be located.
void format_access(std::ostringstream& out, const MmioTraceEntry& access) {
  const std::string where =
      access.peripheral + "." + (access.register_name.empty() ? "+" + hex_short(access.offset) : access.register_name);
  out << "[" << time_text(access.time) << "] #" << access.instructions << " " << hex32(access.pc) << " "
      << access.function << ": " << where << (access.write ? " <- " : " -> ") << hex32(access.value);
  if (!access.clocked) {
    out << (access.write ? " (clock off: ignored)" : " (clock off)");
  }
  for (size_t i = 0; i < access.changed.size(); ++i) {
    out << (i == 0 ? "  " : ", ") << access.changed[i];
  }
  out << "\n";
}

}  // namespace

// Both observers are installed last, after everything that can reject the options. The destructor
// does not run for a constructor that throws, so registering earlier could leave the machine
// calling into a dead object. The machine and the symbol table are held by reference and must
// outlive the recorder.
FlightRecorder::FlightRecorder(Machine& machine, const SymbolTable& symbols, TraceOptions options,
                               const std::vector<std::string>& routines)
    : machine_(machine), symbols_(symbols), options_(std::move(options)) {
  for (auto& name : options_.mmio_peripherals) {
    name = canonical_peripheral_name(name, "--trace mmio=" + name);
  }
  for (const auto& pattern : options_.calls) {
    bool matched = false;
    for (const auto& symbol : symbols_.all()) {
      if (symbol.kind != SymbolKind::function || symbol.address == 0) {
        continue;
      }
      // A pattern may match either the demangled or the raw symbol name. The map is keyed by
      // address, so aliases of one function share an entry and the last match supplies its name.
      if (fnmatch(pattern.c_str(), symbol.demangled.c_str(), 0) == 0 ||
          fnmatch(pattern.c_str(), symbol.name.c_str(), 0) == 0) {
        Traced& traced = traced_functions_[symbol.address];
        traced.name = symbol.demangled;
        traced.user = true;
        matched = true;
      }
    }
    if (!matched) {
      throw BadInput("--trace calls=" + pattern +
                     ": no function of the image matches; use a name or a pattern such as 'MX_*'");
    }
  }
  // Routines need an exact demangled name, and one that the image lacks is skipped silently,
  // unlike a user pattern. A function may be both: the user flag feeds the call log, the routine
  // flag the timeline.
  for (const auto& routine : routines) {
    for (const auto& symbol : symbols_.all()) {
      if (symbol.kind == SymbolKind::function && symbol.address != 0 && symbol.demangled == routine) {
        Traced& traced = traced_functions_[symbol.address];
        traced.name = symbol.demangled;
        traced.routine = true;
      }
    }
  }
  // A small table that lets watches() reject most addresses without a map lookup. The shift drops
  // the always-zero low bit of a Thumb address, and the mask works as a modulo only while
  // entry_slot_count is a power of two.
  for (const auto& [address, traced] : traced_functions_) {
    entry_slots_[(address >> 1) & (entry_slot_count - 1)] = 1;
  }
  if (!traced_functions_.empty()) {
    machine_.set_block_observer(this);
  }
  if (options_.mmio) {
    machine_.bus().set_access_observer([this](const BusAccess& access) { on_access(access); });
  }
}

// Names are converted before any option changes, so an exception there leaves tracing as it was.
// An empty list while tracing is on means every peripheral. Entries and counters gathered so far
// are kept in both directions.
void FlightRecorder::trace_mmio(bool on, std::vector<std::string> peripherals) {
  for (auto& name : peripherals) {
    name = canonical_peripheral_name(name, "--trace mmio=" + name);
  }
  options_.mmio = on;
  options_.mmio_peripherals = on ? std::move(peripherals) : std::vector<std::string>{};
  if (on) {
    machine_.bus().set_access_observer([this](const BusAccess& access) { on_access(access); });
  } else {
    machine_.bus().set_access_observer(nullptr);
  }
}

// The machine holds a pointer to this object and the bus a callback that captures it, so both must
// be cleared before it goes away.
FlightRecorder::~FlightRecorder() {
  machine_.set_block_observer(nullptr);
  machine_.bus().set_access_observer(nullptr);
}

// Tells whether on_block has work at this address. Checking the innermost return address is
// enough, since on_block unwinds the outer frames itself. A slot hit may come from another address
// that shares the slot, so the map has the final say.
bool FlightRecorder::watches(uint32_t address) const {
  if (!frames_.empty() && frames_.back().return_address == address) {
    return true;
  }
  return entry_slots_[(address >> 1) & (entry_slot_count - 1)] != 0 && traced_functions_.count(address) != 0;
}

void FlightRecorder::on_block(uint32_t address, uint64_t /*thread_instructions*/, uint64_t instructions) {
  Engine& engine = machine_.engine();
  const uint32_t sp = engine.reg(UC_ARM_REG_SP);
  const Picoseconds now = machine_.context().now();
  // One block can close several frames: a traced function that tail-calls another leaves both with
  // the same return address. The stack pointer test keeps a frame open when the same address is
  // reached deeper in the stack, as a recursive call does, because the outer activation has not
  // returned yet.
  while (!frames_.empty() && frames_.back().return_address == address && sp >= frames_.back().sp) {
    // Copied, since pop_back destroys the element that is still needed below.
    const Frame frame = frames_.back();
    frames_.pop_back();
    const Traced& traced = traced_functions_.at(frame.function_address);
    // The exit gets the depth its entry had: an entry at depth 1 raised user_open_ to 2, and 2 - 1
    // is 1 again.
    const CallTraceEntry call{now,
                              instructions,
                              false,
                              traced.name,
                              traced.user ? user_open_ - 1 : user_open_,
                              now - frame.start,
                              instructions - frame.start_instructions};
    if (traced.user) {
      --user_open_;
      record_call(call);
    }
    if (call_listener_) {
      call_listener_(call);
    }
    // The decrement must run for each routine exit, so it stands before the step test. Only the
    // outermost routine carries a step; nested ones, and those past the timeline limit, hold
    // no_step.
    if (traced.routine && --routine_open_ == 0 && frame.step != no_step) {
      TimelineEntry& step = timeline_[frame.step].entry;
      step.duration = now - frame.start;
      step.instructions = instructions - frame.start_instructions;
      step.returned = true;
    }
  }
  // Closing frames does not end the work: the address returned to may itself be a traced entry, as
  // when an interrupt hit before a function's first instruction.
  const auto found = traced_functions_.find(address);
  if (found == traced_functions_.end()) {
    return;
  }
  const Traced& traced = found->second;
  // A loop back to the function's first instruction (a spin such as `b .`) is not a new call.
  if (!frames_.empty() && frames_.back().function_address == address && frames_.back().sp == sp) {
    return;
  }
  // No frame is pushed past the limit, so this call will get no exit event either. The open
  // counters stay untouched and therefore balanced; only the drop counters move.
  if (frames_.size() >= max_open_calls) {
    if (traced.user) {
      ++calls_seen_;
      ++log_.calls_dropped;
    }
    if (traced.routine) {
      ++timeline_dropped_;
    }
    return;
  }
  // LR and SP describe the caller only until the prologue changes them, so this relies on running
  // before the block's own instructions do.
  uint32_t return_address = engine.reg(UC_ARM_REG_LR);
  if ((return_address & exc_return_prefix) == exc_return_prefix) {
    // No frame to read (the reset value 0xFFFFFFFF at the reset handler, a stack at the top of SRAM): the call
    // has no place to return to, so it is never left.
    const uint32_t frame_pc = sp + stacked_pc_offset;
    return_address = machine_.debug_address_valid(frame_pc, 4) ? machine_.debug_read(frame_pc, 4) : no_return;
  }
  const CallTraceEntry call{now, instructions, true, traced.name, user_open_, 0, 0};
  if (traced.user) {
    record_call(call);
    ++user_open_;
  }
  if (call_listener_) {
    call_listener_(call);
  }
  size_t step = no_step;
  // Routines called from within a routine raise the count but add no step, so the timeline shows
  // outermost routines only and their times do not overlap.
  if (traced.routine && routine_open_++ == 0) {
    if (timeline_.size() < max_timeline_steps) {
      step = timeline_.size();
      timeline_.push_back(Step{TimelineEntry{traced.name, now, 0, 0, false}, instructions});
    } else {
      ++timeline_dropped_;
    }
  }
  frames_.push_back(Frame{address, return_address & ~1U, sp, now, instructions, step});
}

// Writing and keeping have independent limits. With 2 written, 3 kept and 5 events, two lines go
// to the sink, three entries stay in the log, calls_dropped becomes 2 and unwritten() reports 3.
void FlightRecorder::record_call(const CallTraceEntry& call) {
  ++calls_seen_;
  if (text_sink_ && calls_written_ < options_.limits.written) {
    ++calls_written_;
    std::ostringstream line;
    format_call(line, call);
    text_sink_(line.str());
  }
  if (log_.calls.size() < options_.limits.kept) {
    log_.calls.push_back(call);
  } else {
    ++log_.calls_dropped;
  }
}

// Steps still running are measured up to the given end, on a copy: one started at 1,000 ps with an
// end of 5,000 shows 4,000. Their returned flag stays false and the stored steps are unchanged, so
// this can be asked for in the middle of a run.
std::vector<TimelineEntry> FlightRecorder::timeline(Picoseconds end, uint64_t end_instructions) const {
  std::vector<TimelineEntry> steps;
  steps.reserve(timeline_.size());
  for (const auto& step : timeline_) {
    TimelineEntry entry = step.entry;
    if (!entry.returned) {
      entry.duration = end - entry.start;
      entry.instructions = end_instructions - step.start_instructions;
    }
    steps.push_back(entry);
  }
  return steps;
}

// Without a sink nothing was meant to be written, so there is nothing to report even though the
// seen counters have grown.
std::string FlightRecorder::unwritten() const {
  if (!text_sink_) {
    return {};
  }
  std::string text;
  if (calls_seen_ > calls_written_) {
    text += "trace: " + std::to_string(calls_seen_ - calls_written_) + " call events beyond the first " +
            std::to_string(calls_written_) + " not written\n";
  }
  if (mmio_seen_ > mmio_written_) {
    text += "trace: " + std::to_string(mmio_seen_ - mmio_written_) + " register accesses beyond the first " +
            std::to_string(mmio_written_) + " not written\n";
  }
  return text;
}

// Accesses outside the chosen peripherals are dropped before any counter moves, so they never show
// up as missing.
void FlightRecorder::on_access(const BusAccess& access) {
  if (!options_.mmio_peripherals.empty() &&
      std::find(options_.mmio_peripherals.begin(), options_.mmio_peripherals.end(), *access.peripheral) ==
          options_.mmio_peripherals.end()) {
    return;
  }
  ++mmio_seen_;
  const bool write_text = text_sink_ && mmio_written_ < options_.limits.written;
  const bool keep = log_.mmio.size() < options_.limits.kept;
  if (!keep) {
    ++log_.mmio_dropped;
  }
  // Leaves before the symbol lookup and string building below, which would otherwise be paid on
  // every access once both limits are reached.
  if (!keep && !write_text) {
    return;
  }
  MmioTraceEntry entry;
  entry.time = machine_.context().now();
  entry.instructions = machine_.instructions_now();
  entry.pc = machine_.engine().reg(UC_ARM_REG_PC) & ~1U;
  entry.function = function_name(entry.pc);
  entry.peripheral = *access.peripheral;
  entry.register_name = access.model->register_name(access.offset);
  entry.offset = access.offset;
  entry.size = access.size;
  entry.write = access.write;
  entry.value = access.value;
  entry.clocked = access.clocked;
  // Field changes are worked out only for writes that took effect; a write with the clock off is
  // ignored.
  if (access.write && access.clocked) {
    entry.changed = access.model->changed_fields(access.offset, access.before, access.after);
  }
  if (write_text) {
    ++mmio_written_;
    std::ostringstream line;
    format_access(line, entry);
    text_sink_(line.str());
  }
  // Must come after the text is formatted, because the move empties the entry.
  if (keep) {
    log_.mmio.push_back(std::move(entry));
  }
}

std::string FlightRecorder::function_name(uint32_t pc) const {
  const auto function = symbols_.function_at(pc);
  return function ? function->demangled : std::string("?");
}

// Calls and register accesses merged in the order they happened.
std::string format_trace(const TraceLog& trace) {
  std::ostringstream out;
  size_t call = 0;
  size_t access = 0;
  while (call < trace.calls.size() || access < trace.mmio.size()) {
    // A two-way merge that relies on each list already being in instruction order; the size test
    // comes first so that the index stays in range. On a tie the call goes first: calls at 10 and
    // 20 with accesses at 10 and 15 give call 10, access 10, access 15, call 20.
    const bool take_call =
        access == trace.mmio.size() ||
        (call < trace.calls.size() && trace.calls[call].instructions <= trace.mmio[access].instructions);
    if (take_call) {
      format_call(out, trace.calls[call++]);
    } else {
      format_access(out, trace.mmio[access++]);
    }
  }
  if (trace.calls_dropped != 0) {
    out << "trace: " << trace.calls_dropped << " call events beyond the first " << trace.calls.size()
        << " not recorded\n";
  }
  if (trace.mmio_dropped != 0) {
    out << "trace: " << trace.mmio_dropped << " register accesses beyond the first " << trace.mmio.size()
        << " not recorded\n";
  }
  return out.str();
}

// The fields carry no tags, so load_state must read them in exactly this order and with the same
// widths. Two neighbours of equal width, such as the dropped counters, could be swapped on one
// side without any error.
void FlightRecorder::save_state(StateWriter& out) const {
  out.u64(frames_.size());
  for (const auto& frame : frames_) {
    out.u32(frame.function_address);
    out.u32(frame.return_address);
    out.u32(frame.sp);
    out.u64(frame.start);
    out.u64(frame.start_instructions);
    out.u64(frame.step);
  }
  out.u32(user_open_);
  out.u32(routine_open_);
  out.u64(log_.calls.size());
  for (const auto& call : log_.calls) {
    out.u64(call.time);
    out.u64(call.instructions);
    out.boolean(call.entry);
    out.text(call.function);
    out.u32(call.depth);
    out.u64(call.duration);
    out.u64(call.call_instructions);
  }
  out.u64(log_.mmio.size());
  for (const auto& access : log_.mmio) {
    out.u64(access.time);
    out.u64(access.instructions);
    out.u32(access.pc);
    out.text(access.function);
    out.text(access.peripheral);
    out.text(access.register_name);
    out.u32(access.offset);
    out.u32(access.size);
    out.boolean(access.write);
    out.u32(access.value);
    out.boolean(access.clocked);
    out.u64(access.changed.size());
    for (const auto& change : access.changed) {
      out.text(change);
    }
  }
  out.u64(log_.mmio_dropped);
  out.u64(log_.calls_dropped);
  out.u64(calls_seen_);
  out.u64(calls_written_);
  out.u64(mmio_seen_);
  out.u64(mmio_written_);
  out.u64(timeline_.size());
  for (const auto& step : timeline_) {
    out.text(step.entry.routine);
    out.u64(step.entry.start);
    out.u64(step.entry.duration);
    out.u64(step.entry.instructions);
    out.boolean(step.entry.returned);
    out.u64(step.start_instructions);
  }
  out.u64(timeline_dropped_);
}

void FlightRecorder::load_state(StateReader& in) {
  // One saved frame takes 36 bytes: three 32-bit and three 64-bit values. The figure has to follow
  // any change to the frame fields.
  frames_.resize(in.count(36));
  for (auto& frame : frames_) {
    frame.function_address = in.u32();
    frame.return_address = in.u32();
    frame.sp = in.u32();
    frame.start = in.u64();
    frame.start_instructions = in.u64();
    frame.step = in.u64();
    // on_block looks up the function of each frame it closes with at(), which throws for an
    // unknown address, so a mismatch is reported here with a usable message.
    if (traced_functions_.count(frame.function_address) == 0) {
      in.fail("an open call of a function at " + hex32(frame.function_address) +
              " that this run does not trace; trace the same calls as the saved run");
    }
  }
  user_open_ = in.u32();
  routine_open_ = in.u32();
  log_.calls.resize(in.count(45));
  for (auto& call : log_.calls) {
    call.time = in.u64();
    call.instructions = in.u64();
    call.entry = in.boolean();
    call.function = in.text();
    call.depth = in.u32();
    call.duration = in.u64();
    call.call_instructions = in.u64();
  }
  log_.mmio.resize(in.count(75));
  for (auto& access : log_.mmio) {
    access.time = in.u64();
    access.instructions = in.u64();
    access.pc = in.u32();
    access.function = in.text();
    access.peripheral = in.text();
    access.register_name = in.text();
    access.offset = in.u32();
    access.size = in.u32();
    access.write = in.boolean();
    access.value = in.u32();
    access.clocked = in.boolean();
    access.changed.resize(in.count(8));
    for (auto& change : access.changed) {
      change = in.text();
    }
  }
  log_.mmio_dropped = in.u64();
  log_.calls_dropped = in.u64();
  calls_seen_ = in.u64();
  calls_written_ = in.u64();
  mmio_seen_ = in.u64();
  mmio_written_ = in.u64();
  timeline_.resize(in.count(41));
  for (auto& step : timeline_) {
    step.entry.routine = in.text();
    step.entry.start = in.u64();
    step.entry.duration = in.u64();
    step.entry.instructions = in.u64();
    step.entry.returned = in.boolean();
    step.start_instructions = in.u64();
  }
  timeline_dropped_ = in.u64();
}

}  // namespace vboard
