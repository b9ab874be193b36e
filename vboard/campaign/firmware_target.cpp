/*
 * Boots the firmware image on a board up to the window's start, then answers what the campaign
 * asks about it: where the window ends, what a spin means, which words form the result and which
 * memory a fault may hit. The constructor resolves the window's text once; board_at_start runs a
 * new board to that address, and window_end must see that board while it still stands there, since
 * it reads LR. Answers that depend on live state, such as the stack's extent, are worked out from
 * the board passed in, at that moment.
 */
#include "campaign/firmware_target.hpp"

#include <capstone/capstone.h>

#include <cstring>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "board/firmware_run.hpp"

namespace vboard::campaign {
namespace {

constexpr Picoseconds boot_limit = 10'000'000'000'000;  // 10 s: past the bring-up's longest HAL time-out
// 5 ms, counted in picoseconds like the limit above.
constexpr Picoseconds boot_storm_window = 5'000'000'000;

// The global handles of the peripherals the firmware brings up, and of its time base.
constexpr const char* handle_names[] = {
    "hadc3",  "hcrc",   "hdcmi",  "hdma2d", "hi2c1",  "hi2c3",        "hltdc",        "hqspi",
    "hrtc",   "hsai_BlockA2", "hsai_BlockB2", "hspdif", "hspi2", "htim1", "htim2", "htim3",
    "htim5",  "htim8",  "htim12", "huart1", "huart6", "hhcd_USB_OTG_FS", "hhcd_USB_OTG_HS", "hsdram1",
    "htim6"};

std::string function_name(const SymbolTable& symbols, uint32_t pc) {
  const auto function = symbols.function_at(pc);
  return function ? function->demangled : std::string("?");
}

}  // namespace

FirmwareTarget::FirmwareTarget(const ElfImage& image, const std::string& window) : image_(image) {
  // "A,B" gives from "A" and to "B"; without a comma substr(0, npos) is the whole text and to_
  // stays empty, which makes window_end use the return address.
  const auto comma = window.find(',');
  const std::string from = window.substr(0, comma);
  if (from.empty()) {
    throw BadInput("--window '" + window + "': no start; write FROM[,TO] with functions or 0x addresses");
  }
  from_ = resolve(from, "start");
  if (comma != std::string::npos) {
    const std::string to = window.substr(comma + 1);
    if (to.empty()) {
      throw BadInput("--window '" + window + "': empty end; write FROM,TO or leave ',TO' out");
    }
    to_ = resolve(to, "end");
  }
  try {
    lines_ = SourceLines::open(image.path);
  } catch (const BadInput&) {
    lines_.reset();  // the report names functions from the symbol table alone
  }
}

FirmwareTarget::~FirmwareTarget() = default;

uint32_t FirmwareTarget::resolve(const std::string& text, const char* what) const {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || value > 0xFFFFFFFFUL) {
      throw BadInput("--window: malformed " + std::string(what) + " address '" + text + "'");
    }
    // Bit 0 of a code address is the Thumb marker, not part of the location, so 0x08001235 becomes
    // 0x08001234 and can match the pc of a stop.
    return static_cast<uint32_t>(value) & ~1U;
  }
  const auto symbol = image_.symbols.find(text);
  if (!symbol) {
    throw BadInput("--window: unknown " + std::string(what) + " '" + text +
                   "'; name a function of the image or give a 0x address");
  }
  if (symbol->kind != SymbolKind::function) {
    throw BadInput("--window: " + std::string(what) + " '" + text + "' is not a function; name code");
  }
  return symbol->address;
}

std::string FirmwareTarget::digest(const ElfImage& image) {
  uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a over each segment's address and bytes
  const auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ULL; };
  for (const auto& segment : image.segments) {
    for (int shift = 0; shift < 32; shift += 8) {
      mix(static_cast<uint8_t>(segment.physical_address >> shift));
      // The size in memory is mixed in besides the bytes, so two images that differ just in a
      // segment's zero-filled tail get different digests too.
      mix(static_cast<uint8_t>(segment.memory_size >> shift));
    }
    for (const uint8_t byte : segment.bytes) {
      mix(byte);
    }
  }
  return hex32(static_cast<uint32_t>(hash >> 32)) + hex32(static_cast<uint32_t>(hash)).substr(2);
}

std::unique_ptr<Machine> FirmwareTarget::new_board() const {
  auto board = std::make_unique<Machine>();
  board->load(image_);
  // Reset follows load because a Cortex-M takes its first stack pointer and PC from the vector
  // table, which is in the image.
  board->reset(ResetKind::power_on);
  return board;
}

std::unique_ptr<Machine> FirmwareTarget::board_at_start() const {
  auto board = new_board();
  board->add_breakpoint(from_);
  for (;;) {
    const StopInfo stop = board->run(RunLimits{.until_time = boot_limit, .storm_window = boot_storm_window});
    if (stop.kind == StopKind::breakpoint && stop.pc == from_) {
      // Taken out so that later runs of this board do not stop when the code comes to this address
      // again.
      board->remove_breakpoint(from_);
      return board;
    }
    if (stop.kind == StopKind::breakpoint || (stop.kind == StopKind::spin && stop.spin == SpinKind::no_progress)) {
      continue;
    }
    if (stop.kind == StopKind::spin) {
      // A branch to itself before the window: only the end of the boot, unless an event moves it on.
      const auto next = board->events().next_time();
      // A spin that outcome_for_spin recognises, such as the idle loop, is the end of the boot and
      // gets its own message; an unnamed function or a plain "spin" goes on to the event check.
      if (function_name(image_.symbols, stop.pc) != "?" &&
          outcome_for_spin(function_name(image_.symbols, stop.pc)) != "spin") {
        throw BadInput("the window's start " + hex32(from_) + " is never reached: the boot ends in " +
                       function_name(image_.symbols, stop.pc) + " at " + hex32(stop.pc));
      }
      // Time moves to the next event, at most to boot_limit, and the run resumes; with no event
      // queued, or if idling fails, the boot counts as stopped.
      if (next && board->idle_until(std::min(*next, boot_limit))) {
        continue;
      }
    }
    throw BadInput("the window's start " + hex32(from_) + " is never reached: the boot stops at " + hex32(stop.pc) +
                   " (" + function_name(image_.symbols, stop.pc) + ")");
  }
}

uint32_t FirmwareTarget::window_end(Machine& start) const {
  if (to_) {
    return *to_;
  }
  const uint32_t lr = start.engine().reg(UC_ARM_REG_LR);
  // On exception entry LR holds an EXC_RETURN value such as 0xFFFFFFF9 instead of a code address.
  if (lr >= 0xFFFFFF00U) {
    throw BadInput("--window: the start " + hex32(from_) +
                   " is entered from an exception, so it has no return to end at; give the end (FROM,TO)");
  }
  return lr & ~1U;
}

SpinMeaning FirmwareTarget::spin_meaning(uint32_t pc) const {
  const std::string outcome = outcome_for_spin(function_name(image_.symbols, pc));
  if (outcome == "idle") {
    return SpinMeaning::idle;
  }
  if (outcome == "selftest_failed" || outcome == "alloc_failed" || outcome == "error_handler") {
    return SpinMeaning::detected;
  }
  if (outcome == "default_handler") {
    return SpinMeaning::crash;
  }
  return SpinMeaning::other;
}

std::string FirmwareTarget::stop_name(uint32_t pc) const {
  return function_name(image_.symbols, pc);
}

// The vector's length is part of the result: a buffer that cannot be read ends it after the
// pointer, so a board with a damaged pointer gives fewer words instead of an error. The pointer is
// pushed before its target is checked, so a changed pointer shows up even then.
std::vector<uint32_t> FirmwareTarget::result(Machine& board) const {
  std::vector<uint32_t> words;
  if (const auto index = image_.symbols.find("testIndex"); index && board.debug_address_valid(index->address, 4)) {
    words.push_back(board.debug_read(index->address, 4));
  }
  const auto pointer = image_.symbols.find("Fft_output_array");
  if (!pointer || !board.debug_address_valid(pointer->address, 4)) {
    return words;
  }
  const uint32_t buffer = board.debug_read(pointer->address, 4);
  words.push_back(buffer);
  // Computed in 64 bits so that a corrupt pointer cannot wrap: with 1024 bins, 0xFFFFF800 gives
  // 0x1000007FC, above UINT32_MAX, where 32 bits would give 0x7FC.
  const uint64_t last = uint64_t{buffer} + 4 * (spectrum_bins - 1);
  if (buffer == 0 || last > UINT32_MAX || !board.debug_address_valid(buffer, 4) ||
      !board.debug_address_valid(static_cast<uint32_t>(last), 4)) {
    return words;
  }
  std::vector<uint8_t> bytes(4 * spectrum_bins);
  board.engine().read_memory(buffer, bytes);
  for (uint32_t bin = 0; bin < spectrum_bins; ++bin) {
    uint32_t bits = 0;
    // Raw bits, not floats: compared as words, a NaN equals the same NaN and -0 differs from +0.
    std::memcpy(&bits, bytes.data() + 4 * bin, 4);
    words.push_back(bits);
  }
  return words;
}

WordRegion FirmwareTarget::region(MemoryRegion region, Machine& board) const {
  // Rounds down to whole words, a size of 10 giving 2, and gives nothing for a missing symbol, a
  // function or an object the board cannot read in full.
  const auto symbol_span = [&](const char* name) -> std::optional<WordSpan> {
    const auto symbol = image_.symbols.find(name);
    if (!symbol || symbol->kind != SymbolKind::object || symbol->size < 4 ||
        !board.debug_address_valid(symbol->address, symbol->size)) {
      return std::nullopt;
    }
    return WordSpan{symbol->address, symbol->size / 4};
  };
  switch (region) {
    case MemoryRegion::input:
      // The test signal the FFT transforms in place (what Data_getPtr returns).
      if (const auto span = symbol_span("testInput_f32_10khz"); span) {
        return {*span};
      }
      return {};
    case MemoryRegion::magnitudes: {
      const auto pointer = image_.symbols.find("Fft_output_array");
      if (!pointer) {
        return {};
      }
      const uint32_t buffer = board.debug_read(pointer->address, 4);
      if (buffer == 0 || !board.debug_address_valid(buffer, 4 * spectrum_bins)) {
        return {};
      }
      return {WordSpan{buffer, spectrum_bins}};
    }
    case MemoryRegion::stack: {
      // The live stack: from SP up to the initial stack pointer of the vector table.
      const uint32_t sp = board.engine().reg(UC_ARM_REG_SP) & ~3U;
      // Word 0 of the table VTOR points at. With SP 0x2007FF00 and top 0x20080000 the span is 256
      // bytes, or 64 words.
      const uint32_t top = board.debug_read(board.exceptions().vtor, 4) & ~3U;
      // An empty stack or an SP above the top gives no span; the unsigned difference would wrap.
      if (top <= sp || !board.debug_address_valid(sp, top - sp)) {
        return {};
      }
      return {WordSpan{sp, (top - sp) / 4}};
    }
    case MemoryRegion::handles: {
      WordRegion spans;
      for (const char* name : handle_names) {
        if (const auto span = symbol_span(name); span) {
          spans.push_back(*span);
        }
      }
      return spans;
    }
  }
  return {};
}

// Starts from the base class's answer and refines it: the debug lines, when the image has them,
// replace the function name and add file and line, then Capstone adds the instruction's text. A
// lookup that finds nothing leaves the earlier fields as they are.
InstructionInfo FirmwareTarget::describe(uint32_t address, Machine& board) const {
  InstructionInfo info = CampaignTarget::describe(address, board);
  if (lines_) {
    const auto scopes = lines_->scopes_at(address);
    if (!scopes.empty()) {
      info.function = scopes.front().function;
    }
    if (const auto line = lines_->line_at(address); line) {
      info.file = line->file;
      info.line = line->line;
    }
  }
  csh handle = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &handle) != CS_ERR_OK) {
    return info;
  }
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (board.debug_address_valid(address, 4)) {
    const uint32_t word = board.debug_read(address, 4);
    std::memcpy(bytes, &word, 4);
  }
  cs_insn* insn = nullptr;
  if (cs_disasm(handle, bytes, sizeof bytes, address, 1, &insn) == 1) {
    info.instruction = std::string(insn->mnemonic) + " " + insn->op_str;
    cs_free(insn, 1);
  }
  cs_close(&handle);
  return info;
}

}  // namespace vboard::campaign
