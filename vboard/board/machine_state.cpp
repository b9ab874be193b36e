// The machine's part of a board state: which owner writes which section, and the run loop's own state.

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/hex.hpp"
#include "base/memory_map.hpp"
#include "board/board_table.hpp"
#include "board/machine.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/memory/sdram_device.hpp"

namespace vboard {
namespace {

// Kind number that drive_pin_at puts on its queue entries. on_event throws on any other kind.
constexpr uint32_t pin_drive_event = 0;

// Names an image for the mismatch message in restore. The buffer holds 16 hex digits plus the
// terminating zero, so the full 64-bit identity fits with its leading zeros.
std::string image_text(const std::string& name, uint64_t id) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(id));
  return (name.empty() ? std::string("an image") : name) + " (identity " + digits + ")";
}

}  // namespace

// Packs the whole drive into the one integer an event carries: port in bits 0 to 7, pin in bits 8
// to 15, level code from bit 16 up (0 low, 1 high, 2 released). Port 3, pin 6, high becomes 3 |
// 0x600 | 0x10000 = 0x10603. Port and pin must lie in 0 to 255, or they spill into the
// neighbouring fields. The pin itself changes only when on_event handles the entry.
void Machine::drive_pin_at(Picoseconds at, int port, int pin, std::optional<bool> level) {
  const uint64_t code = level ? (*level ? 1 : 0) : 2;
  events_.schedule(at, *this, pin_drive_event,
                   static_cast<uint64_t>(port) | (static_cast<uint64_t>(pin) << 8) | (code << 16));
}

// Unpacks what drive_pin_at packed, so the two must change together. It throws for a foreign kind
// and also when the board has no GPIO fabric, which is why schedule_pin_drives queues nothing on
// such a board.
void Machine::on_event(uint32_t kind, uint64_t argument) {
  if (kind != pin_drive_event || context_.gpio == nullptr) {
    throw BoardError("board: an event of kind " + std::to_string(kind) + " it never schedules");
  }
  const int port = static_cast<int>(argument & 0xFFU);
  const int pin = static_cast<int>((argument >> 8) & 0xFFU);
  const uint64_t code = argument >> 16;
  // Asking the log first avoids building the message text when the pins category is not recorded.
  if (log_.records(LogCategory::pins)) {
    log_.record(LogCategory::pins, pin_name(port, pin) + (code == 2 ? " released by the board side"
                                                         : code == 1 ? " driven high by the board side"
                                                                     : " driven low by the board side"));
  }
  context_.gpio->drive(port, pin, code == 2 ? std::nullopt : std::optional<bool>(code == 1));
}

// Writes bare values with no field names between them, so load_run_loop must read the same fields
// in the same order and widths. A field added here has to be added there at the same place.
void Machine::save_run_loop(StateWriter& out) const {
  out.boolean(resuming_after_pause_);
  out.u64(last_block_);
  out.boolean(halt_requested_);
  out.boolean(reset_requested_);
  out.u32(skip_breakpoint_at_);
  out.boolean(reported_no_progress_);
  out.u64(block_counter_);
  // The presence flag comes first and the four loop fields follow in either case, as zeros when no
  // loop was found. The layout therefore never depends on the flag.
  out.boolean(found_loop_.has_value());
  out.u32(found_loop_ ? found_loop_->address : 0);
  out.u32(found_loop_ ? found_loop_->code_begin : 0);
  out.u32(found_loop_ ? found_loop_->code_end : 0);
  out.u64(found_loop_ ? found_loop_->iteration_instructions : 0);
  out.values(unquiet_loops_);
  out.boolean(storm_.armed);
  out.u64(storm_.since);
  out.boolean(storm_.returned);
  out.i32(storm_.base_depth);
  out.u64(storm_.base_instructions);
  out.values(storm_.entries);
  out.u64(storm_.total_entries);
  out.u32(static_cast<uint32_t>(sleep_));
  out.u32(sleep_pc_);
  out.u64(sleep_cycles_);
}

// Mirror of save_run_loop, followed by a reset of the state that belongs to a single slice and is
// not saved.
void Machine::load_run_loop(StateReader& in) {
  resuming_after_pause_ = in.boolean();
  last_block_ = in.u64();
  halt_requested_ = in.boolean();
  reset_requested_ = in.boolean();
  skip_breakpoint_at_ = in.u32();
  reported_no_progress_ = in.boolean();
  block_counter_ = in.u64();
  // The flag is kept aside until all four loop fields are read. They are in the section even when
  // it is false, and skipping them would shift every later field.
  const bool found = in.boolean();
  FoundLoop loop{};
  loop.address = in.u32();
  loop.code_begin = in.u32();
  loop.code_end = in.u32();
  loop.iteration_instructions = in.u64();
  found_loop_ = found ? std::optional<FoundLoop>(loop) : std::nullopt;
  std::vector<uint32_t> unquiet;
  in.values_into(unquiet);
  // The set is rebuilt from a plain list, so the order of the entries and any duplicates in the
  // state make no difference.
  unquiet_loops_ = std::set<uint32_t>(unquiet.begin(), unquiet.end());
  storm_.armed = in.boolean();
  storm_.since = in.u64();
  storm_.returned = in.boolean();
  storm_.base_depth = in.i32();
  storm_.base_instructions = in.u64();
  in.values_into(storm_.entries);
  storm_.total_entries = in.u64();
  const uint32_t sleep = in.u32();
  // Checked as a plain number before the cast, since a value past Sleep::wfe would give an enum
  // value that names no state. One upper bound is enough because the number is unsigned.
  if (sleep > static_cast<uint32_t>(Sleep::wfe)) {
    in.fail("the core's sleep state " + std::to_string(sleep) + " is none of running, WFI, WFE");
  }
  sleep_ = static_cast<Sleep>(sleep);
  sleep_pc_ = in.u32();
  sleep_cycles_ = in.u64();
  // Per-slice state: what the next run() sets up before its first slice anyway.
  stop_requested_ = false;
  slice_end_ = SliceEnd::none;
  in_slice_ = false;
  loop_check_.end();
}

// The models drive the interrupt lines as themselves (their most derived object).
std::string Machine::line_driver_name(const void* driver) const {
  // Turns a driver's address into the name of its board row, because an address means nothing in
  // another process while the name does. Row i of the table describes models_[i], and snapshot and
  // restore rely on the same pairing.
  const auto& rows = stm32f746_board();
  for (size_t i = 0; i < models_.size(); ++i) {
    // The cast to void gives the start of the whole object. A plain base pointer could differ from
    // that when a model has several bases, and the comparison would then miss.
    if (dynamic_cast<const void*>(models_[i].get()) == driver) {
      return std::string(rows[i].name);
    }
  }
  throw BoardError("board state: an interrupt line has a driver that is not a model of the board");
}

// Collects the board into named sections, each filled by the owner of that state. Ten are always
// present: core, exceptions, clock, events, logs, run loop, profiler, flash, ITCM RAM and SRAM.
// GPIO pins and the SDRAM device are added if the board has them, then one section per model. A
// new section needs a matching reader in restore and a change to the count there.
BoardState Machine::snapshot() const {
  BoardState state;
  state.image = image_name_;
  state.image_id = image_id_;
  {
    StateWriter out;
    engine_.save_registers(out);
    exception_unit_.save_state(out);
    state.add("core", std::move(out));
  }
  {
    StateWriter out;
    exception_state_.save_state(out, [this](const void* driver) { return line_driver_name(driver); });
    state.add("exceptions", std::move(out));
  }
  {
    StateWriter out;
    clock_.save_state(out);
    // The four counters share the section with the clock and follow its own data, so restore must
    // load the clock first and then read them in this order.
    out.u64(instructions_);
    out.u64(thread_instructions_);
    out.u64(idle_cycles_);
    out.u64(fast_forward_cycles_);
    state.add("clock", std::move(out));
  }
  {
    StateWriter out;
    events_.save_state(out);
    state.add("events", std::move(out));
  }
  {
    StateWriter out;
    log_.save_state(out);
    state.add("logs", std::move(out));
  }
  {
    StateWriter out;
    save_run_loop(out);
    state.add("run loop", std::move(out));
  }
  {
    StateWriter out;
    profiler_.save_state(out);
    state.add("profiler", std::move(out));
  }
  {
    // Erased flash past the image is implied: the state holds flash up to its last programmed byte.
    const auto last = std::find_if(flash_.rbegin(), flash_.rend(), [](uint8_t byte) { return byte != 0xFF; });
    // The search runs backwards, so the distance from the hit to the reverse end is the index of
    // the last programmed byte plus one. Bytes 12 FF 34 FF FF give 3, keeping the FF in the
    // middle. Fully erased flash gives 0 and an empty section.
    const size_t used = static_cast<size_t>(flash_.rend() - last);
    StateWriter out;
    out.bytes(std::span<const uint8_t>(flash_.data(), used));
    state.add("flash", std::move(out));
  }
  {
    std::vector<uint8_t> itcm(memory_map::itcm_ram_size);
    // The RAMs are read through the engine, unlike flash, which is taken from the machine's own
    // flash_ buffer.
    engine_.read_memory(memory_map::itcm_ram_base, itcm);
    StateWriter out;
    out.bytes(itcm);
    state.add("ITCM RAM", std::move(out));
  }
  {
    std::vector<uint8_t> sram(memory_map::sram_size);
    engine_.read_memory(memory_map::sram_base, sram);
    StateWriter out;
    out.bytes(sram);
    state.add("SRAM", std::move(out));
  }
  if (context_.gpio) {
    StateWriter out;
    context_.gpio->save_state(out);
    state.add("GPIO pins", std::move(out));
  }
  if (context_.sdram) {
    StateWriter out;
    context_.sdram->save_state(out);
    state.add("SDRAM device", std::move(out));
  }
  const auto& rows = stm32f746_board();
  for (size_t i = 0; i < models_.size(); ++i) {
    StateWriter out;
    models_[i]->save_state(out);
    state.add(std::string(rows[i].name), std::move(out));
  }
  return state;
}

// Puts a snapshot back into a machine that already holds the same image. Sections are fetched by
// name, and each reader is expected to be used up exactly, so a writer and a loader that disagree
// on length show at their own section.
void Machine::restore(const BoardState& state) {
  // Only the identity decides. The image names serve the message, so a renamed file with the same
  // identity still loads.
  if (state.image_id != image_id_) {
    throw BadState("board state: saved for " + image_text(state.image, state.image_id) + ", not for " +
                   image_text(image_name_, image_id_) + "; load it with the image it was saved from");
  }
  const auto& rows = stm32f746_board();
  // Ten is the number of sections snapshot adds unconditionally. With both optional parts and two
  // "run:" sections the total is 10 + models + 2 + 2.
  size_t expected = 10 + models_.size() + (context_.gpio ? 1 : 0) + (context_.sdram ? 1 : 0);
  for (const auto& section : state.sections) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (section.name.rfind("run:", 0) == 0) {
      ++expected;  // a firmware run's own sections; FirmwareRun reads them
    }
  }
  if (state.sections.size() != expected) {
    throw BadState("board state: it has " + std::to_string(state.sections.size()) + " sections where this board has " +
                   std::to_string(expected) + "; it was saved by another version of the board");
  }
  // Every section is read before the first is applied where reading can fail late: memories last, as they
  // are plain bytes of a known size.
  {
    StateReader in = state.reader("flash");
    const auto bytes = in.bytes();
    in.expect_end();
    // A shorter section is normal, as snapshot leaves out the erased tail. Only a longer one
    // cannot fit.
    if (bytes.size() > flash_.size()) {
      in.fail("holds " + std::to_string(bytes.size()) + " bytes, more than the flash");
    }
    // The rest erased: every byte past the state's equals its neighbour and the first of them is 0xFF.
    const size_t rest = flash_.size() - bytes.size();
    const uint8_t* erased = flash_.data() + bytes.size();
    // Comparing the tail with itself shifted by one byte checks it without a second buffer: for a
    // rest of 4, bytes 0 to 2 are compared with bytes 1 to 3, and byte 0 is known to be 0xFF. The
    // test for a rest of 0 must come first, since erased then points past the end.
    const bool same = (bytes.empty() || std::memcmp(bytes.data(), flash_.data(), bytes.size()) == 0) &&
                      (rest == 0 || (erased[0] == 0xFF && std::memcmp(erased, erased + 1, rest - 1) == 0));
    if (!same) {
      std::copy(bytes.begin(), bytes.end(), flash_.begin());
      std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(bytes.size()), flash_.end(), 0xFF);
      // The same flash is visible at two address ranges, and code translated from the old bytes
      // may exist for either, so both are dropped. When the contents already match, this is
      // skipped and the translations stay usable.
      engine_.drop_translations(memory_map::flash_base, memory_map::flash_base + memory_map::flash_size);
      engine_.drop_translations(memory_map::itcm_flash_base, memory_map::itcm_flash_base + memory_map::flash_size);
    }
  }
  for (const auto& [name, base, size] :
       {std::tuple<const char*, uint32_t, uint32_t>{"ITCM RAM", memory_map::itcm_ram_base, memory_map::itcm_ram_size},
        {"SRAM", memory_map::sram_base, memory_map::sram_size}}) {
    StateReader in = state.reader(name);
    const auto bytes = in.bytes();
    in.expect_end();
    // RAM is saved whole, so the size must match exactly, unlike flash.
    if (bytes.size() != size) {
      in.fail("holds " + std::to_string(bytes.size()) + " bytes where the " + name + " has " + std::to_string(size));
    }
    engine_.write_memory(base, bytes);
  }
  for (size_t i = 0; i < models_.size(); ++i) {
    StateReader in = state.reader(std::string(rows[i].name));
    models_[i]->load_state(in);
    in.expect_end();
  }
  if (context_.gpio) {
    StateReader in = state.reader("GPIO pins");
    context_.gpio->load_state(in);
    in.expect_end();
  }
  if (context_.sdram) {
    StateReader in = state.reader("SDRAM device");
    context_.sdram->load_state(in);
    in.expect_end();
  }
  {
    StateReader in = state.reader("exceptions");
    // The reverse of line_driver_name: a saved row name becomes the address of this machine's
    // model, again as the most derived object so that later comparisons hold. An unknown name
    // yields null.
    exception_state_.load_state(in, [this](const std::string& name) -> const void* {
      const auto& rows = stm32f746_board();
      for (size_t i = 0; i < models_.size(); ++i) {
        if (rows[i].name == name) {
          return dynamic_cast<const void*>(models_[i].get());
        }
      }
      return nullptr;
    });
    in.expect_end();
  }
  {
    StateReader in = state.reader("core");
    // Registers and exception unit share one section without a divider, so they load in the order
    // snapshot wrote them.
    engine_.load_registers(in);
    exception_unit_.load_state(in);
    in.expect_end();
  }
  {
    StateReader in = state.reader("clock");
    clock_.load_state(in);
    instructions_ = in.u64();
    thread_instructions_ = in.u64();
    idle_cycles_ = in.u64();
    fast_forward_cycles_ = in.u64();
    in.expect_end();
  }
  {
    StateReader in = state.reader("events");
    events_.load_state(in);
    in.expect_end();
  }
  {
    StateReader in = state.reader("logs");
    log_.load_state(in);
    in.expect_end();
  }
  {
    StateReader in = state.reader("run loop");
    load_run_loop(in);
    in.expect_end();
  }
  {
    StateReader in = state.reader("profiler");
    profiler_.load_state(in);
    in.expect_end();
  }
  // The instruction counts of translated blocks are worked out again: the memory under them is the state's now.
  block_cache_.assign(block_cache_.size(), BlockInfo{});
}

}  // namespace vboard
