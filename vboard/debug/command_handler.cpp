/*
 * Turns one decoded packet into the text of its reply by calling the DebugTarget. The first letter
 * of the packet picks the branch in handle, with 'q' and 'v' packets sorted further by prefix; the
 * chosen method parses its arguments, checks them, acts on the target and returns reply text. A
 * continue or step blocks until the target stops and stores the event in last_stop_, from which
 * stop_reply builds the answer, also for a later '?'. The two point sets record what the target
 * accepted from this client, and release_client_state uses them to undo it when the session is
 * over.
 */
#include "debug/command_handler.hpp"

#include <algorithm>
#include <vector>

#include "debug/hex_codec.hpp"
#include "debug/target_description.hpp"

namespace vboard::debug {

namespace {

constexpr std::string_view error_reply = "E01";
constexpr std::string_view memory_error_reply = "E14";
constexpr std::string_view ok_reply = "OK";
// Two hex digits per byte plus room for the packet's own letter.
constexpr size_t max_memory_transfer = (max_packet_size - 8) / 2;
// One past the highest 32-bit address, so it needs a 64-bit type. Parsed numbers are compared with
// it before they are narrowed to uint32_t; after a cast, 0x100000000 would pass as address 0.
constexpr uint64_t address_space_end = 0x1'0000'0000ULL;

// Signal numbers as GDB's remote protocol counts them.
constexpr int sigint = 2;
constexpr int sigtrap = 5;
constexpr int sigsegv = 11;

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps the count to what is there, so a text shorter than the prefix compares unequal
  // instead of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// Splits "a<sep>b" at the first separator; empty when there is none.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, char separator) {
  // Both halves are views into the caller's text, which must outlive them. Later separators stay
  // in the second half: "10,1:a:b" split at ':' gives "10,1" and "a:b", which binary payloads rely
  // on.
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// A range that parse_range returns never runs past the top of the address space. The length is a
// size_t because a range from address 0 can be 0x100000000 bytes long, one more than uint32_t
// holds.
struct MemoryRange {
  uint32_t address;
  size_t length;
};

// "addr,length" with the length cut at the top of the 32-bit address space.
std::optional<MemoryRange> parse_range(std::string_view text) {
  const auto parts = split_once(text, ',');
  if (!parts) {
    return std::nullopt;
  }
  const auto address = parse_hex_number(parts->first);
  const auto length = parse_hex_number(parts->second);
  if (!address || !length || *address >= address_space_end) {
    return std::nullopt;
  }
  // For "fffffff0,20" the room is 0x10, so the length becomes 0x10. The address was checked above,
  // so the subtraction cannot wrap and the room is at least 1.
  const uint64_t room = address_space_end - *address;
  return MemoryRange{static_cast<uint32_t>(*address), static_cast<size_t>(std::min(*length, room))};
}

// These are the keys GDB expects in a stop reply, and they tell it which kind of watchpoint was
// hit.
std::string watch_label(WatchKind kind) {
  switch (kind) {
    case WatchKind::write:
      return "watch";
    case WatchKind::read:
      return "rwatch";
    case WatchKind::access:
      return "awatch";
  }
  return "watch";
}

std::string signal_hex(int signal) {
  const uint8_t byte[1] = {static_cast<uint8_t>(signal)};
  return bytes_to_hex(byte);
}

// A thread id as GDB writes it: "1", "-1" (all), "0" (any), or with a process part "p1.1".
bool names_our_thread(std::string_view id) {
  if (starts_with(id, "p")) {
    // For "p1.1" this leaves "1.1", and the part after the dot is the thread id compared below.
    const auto parts = split_once(id.substr(1), '.');
    if (!parts) {
      // A process id with no thread part stands for the whole process, and so covers our one
      // thread.
      return id == "p1" || id == "p-1";
    }
    id = parts->second;
  }
  return id == "1" || id == "-1" || id == "0";
}

}  // namespace

Reply CommandHandler::handle(std::string_view packet, StopPoll& poll) {
  if (packet.empty()) {
    // An empty string is still a packet to send. It differs from the nullopt used for 'k', which
    // makes the session send nothing.
    return Reply{std::string{}};
  }
  const std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?':
      // Nothing runs here: the last stop is told again. Before the first continue or step that is
      // the initial value of last_stop_, a step, so the answer is "T05thread:1;".
      return Reply{stop_reply()};
    case 'g':
      return Reply{read_all_registers()};
    case 'G':
      return Reply{write_all_registers(args)};
    case 'p':
      return Reply{read_one_register(args)};
    case 'P':
      return Reply{write_one_register(args)};
    case 'm':
      return Reply{read_memory(args)};
    case 'M':
      return Reply{write_memory_hex(args)};
    case 'X':
      return Reply{write_memory_binary(args)};
    case 'Z':
      return Reply{change_point(true, args)};
    case 'z':
      return Reply{change_point(false, args)};
    case 'c':
      // Does not return until the target stops; `poll` is the way to end the run from outside
      // meanwhile.
      return Reply{resume(args, poll)};
    case 's':
      return Reply{step(args)};
    case 'C':
    case 'S': {
      // The signal to deliver means nothing to a bare-metal core; only the optional address counts.
      const auto parts = split_once(args, ';');
      // "C05;8000100" gives signal "05" and address "8000100". Without a ';' the whole argument is
      // the signal and the empty address means going on from the current pc.
      const std::string_view address = parts ? parts->second : std::string_view{};
      // The signal must still be a hex number, though its value is dropped.
      if (!parse_hex_number(parts ? parts->first : args)) {
        return Reply{std::string(error_reply)};
      }
      return Reply{packet[0] == 'C' ? resume(address, poll) : step(address)};
    }
    case 'H':
      // With a single thread there is nothing to select, so the choice is accepted without being
      // looked at.
      return Reply{std::string(ok_reply)};
    case 'T':
      return Reply{std::string(names_our_thread(args) ? ok_reply : error_reply)};
    case 'k':
      return Reply{std::nullopt, SessionEnd::kill};
    case 'D':
      return Reply{std::string(ok_reply), SessionEnd::detach};
    case 'q':
      return Reply{handle_query(packet)};
    case 'Q':
      if (packet == "QStartNoAckMode") {
        return Reply{std::string(ok_reply), SessionEnd::none, true};
      }
      return Reply{std::string{}};
    case 'v':
      return handle_v_packet(packet, poll);
    default:
      return Reply{std::string{}};
  }
}

// Call this once the session is over, as the server does before it takes the next client. The sets
// are emptied only after the loops, since they are the record of what to clear; last_stop_ is
// kept.
void CommandHandler::release_client_state() {
  for (const uint32_t address : breakpoints_) {
    target_.clear_breakpoint(address);
  }
  for (const auto& [kind, address, length] : watchpoints_) {
    target_.clear_watchpoint(kind, address, length);
  }
  breakpoints_.clear();
  watchpoints_.clear();
}

std::string CommandHandler::handle_query(std::string_view packet) {
  // Matched by prefix because GDB appends its own feature list after the name. The packet size is
  // announced in hex, and the memory map only when the target has one, so that GDB does not ask
  // for a map that memory_map_read would refuse.
  if (starts_with(packet, "qSupported")) {
    // With a memory map GDB writes flash regions with vFlashErase and vFlashWrite, which need no announcing.
    return "PacketSize=" + number_to_hex(max_packet_size) + ";qXfer:features:read+" +
           (target_.memory_map_xml().empty() ? "" : ";qXfer:memory-map:read+") + ";QStartNoAckMode+;vContSupported+";
  }
  if (starts_with(packet, "qXfer:features:read:")) {
    return features_read(packet.substr(std::string_view("qXfer:features:read:").size()));
  }
  if (starts_with(packet, "qXfer:memory-map:read:")) {
    return memory_map_read(packet.substr(std::string_view("qXfer:memory-map:read:").size()));
  }
  if (packet == "qAttached" || starts_with(packet, "qAttached:")) {
    // Attached to a board that exists without us: a quit detaches instead of killing.
    return "1";
  }
  if (packet == "qC") {
    return "QC1";
  }
  // GDB lists threads in two steps: this gives the first batch, thread 1, and the "l" answer to
  // qsThreadInfo ends the list.
  if (packet == "qfThreadInfo") {
    return "m1";
  }
  if (packet == "qsThreadInfo") {
    return "l";
  }
  if (starts_with(packet, "qSymbol")) {
    // Tells GDB that no symbol lookups are wanted.
    return std::string(ok_reply);
  }
  if (starts_with(packet, "qRcmd,")) {
    return monitor(packet.substr(std::string_view("qRcmd,").size()));
  }
  return {};
}

Reply CommandHandler::handle_v_packet(std::string_view packet, StopPoll& poll) {
  if (packet == "vCont?") {
    return Reply{"vCont;c;C;s;S"};
  }
  if (starts_with(packet, "vKill")) {
    // Unlike 'k', this form of kill is answered before the session ends.
    return Reply{std::string(ok_reply), SessionEnd::kill};
  }
  if (starts_with(packet, "vFlashErase:")) {
    return Reply{flash_erase(packet.substr(std::string_view("vFlashErase:").size()))};
  }
  if (starts_with(packet, "vFlashWrite:")) {
    return Reply{flash_write(packet.substr(std::string_view("vFlashWrite:").size()))};
  }
  if (packet == "vFlashDone") {
    target_.flash_done();
    return Reply{std::string(ok_reply)};
  }
  if (!starts_with(packet, "vCont;")) {
    return Reply{std::string{}};
  }
  // The leftmost action that names our thread (or names none) is the one that applies.
  std::string_view actions = packet.substr(std::string_view("vCont;").size());
  // In "vCont;s:2;c" the first action names another thread and is skipped, then "c" names none and
  // resumes. In "vCont;s:1;c" the step applies and the rest is never looked at.
  while (!actions.empty()) {
    const auto next = split_once(actions, ';');
    const std::string_view action = next ? next->first : actions;
    // Advance before the thread check: the `continue` below would otherwise look at the same
    // action forever.
    actions = next ? next->second : std::string_view{};
    const auto with_thread = split_once(action, ':');
    const std::string_view verb = with_thread ? with_thread->first : action;
    if (with_thread && !names_our_thread(with_thread->second)) {
      continue;
    }
    // "C05" is a continue with a two-digit signal, which is checked and then ignored. vCont
    // carries no address, so the empty one passed on keeps the current pc.
    if (verb == "c" || (verb.size() == 3 && verb[0] == 'C' && parse_hex_number(verb.substr(1)))) {
      return Reply{resume({}, poll)};
    }
    if (verb == "s" || (verb.size() == 3 && verb[0] == 'S' && parse_hex_number(verb.substr(1)))) {
      return Reply{step({})};
    }
    return Reply{std::string(error_reply)};
  }
  // Reached when the list was empty or no action named our thread; the target has not run.
  return Reply{std::string(error_reply)};
}

std::string CommandHandler::read_all_registers() {
  std::string hex;
  for (int number = 0; number < remote_register_count; ++number) {
    // The dereference relies on remote_register having an entry for each number below
    // remote_register_count. A register with a high half sends its low word first, the order
    // write_all_registers reads back.
    const RemoteRegister reg = *remote_register(number);
    hex += le32_to_hex(target_.read_register(reg.low));
    if (reg.high) {
      hex += le32_to_hex(target_.read_register(*reg.high));
    }
  }
  return hex;
}

namespace {

// Needs at least four bytes, which callers ensure with their size checks. The bytes 00 01 00 08
// give 0x08000100. Each byte is widened to uint32_t before the shift, as a promoted int would take
// a top byte of 0x80 or more into its sign bit.
uint32_t le32_from(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

size_t all_registers_size() {
  size_t size = 0;
  for (int number = 0; number < remote_register_count; ++number) {
    size += static_cast<size_t>(remote_register(number)->byte_size);
  }
  return size;
}

}  // namespace

std::string CommandHandler::write_all_registers(std::string_view hex) {
  const auto bytes = hex_to_bytes(hex);
  // The full size is checked before the first write, so a packet that is too short or too long
  // changes no register, and the subspans below stay inside the data.
  if (!bytes || bytes->size() != all_registers_size()) {
    return std::string(error_reply);
  }
  const std::span<const uint8_t> all(*bytes);
  size_t offset = 0;
  for (int number = 0; number < remote_register_count; ++number) {
    const RemoteRegister reg = *remote_register(number);
    target_.write_register(reg.low, le32_from(all.subspan(offset, 4)));
    if (reg.high) {
      target_.write_register(*reg.high, le32_from(all.subspan(offset + 4, 4)));
    }
    // The step must match what was consumed: 4 bytes for a plain register and 8 for one with a
    // high half. A different byte_size would shift the registers after it.
    offset += static_cast<size_t>(reg.byte_size);
  }
  return std::string(ok_reply);
}

std::string CommandHandler::read_one_register(std::string_view args) {
  const auto number = parse_hex_number(args);
  // Compared as 64-bit values before the cast to int, so a huge number cannot wrap into a valid
  // index.
  if (!number || *number >= static_cast<uint64_t>(remote_register_count)) {
    return std::string(error_reply);
  }
  const RemoteRegister reg = *remote_register(static_cast<int>(*number));
  std::string hex = le32_to_hex(target_.read_register(reg.low));
  if (reg.high) {
    hex += le32_to_hex(target_.read_register(*reg.high));
  }
  return hex;
}

std::string CommandHandler::write_one_register(std::string_view args) {
  const auto parts = split_once(args, '=');
  if (!parts) {
    return std::string(error_reply);
  }
  const auto number = parse_hex_number(parts->first);
  const auto bytes = hex_to_bytes(parts->second);
  if (!number || !bytes || *number >= static_cast<uint64_t>(remote_register_count)) {
    return std::string(error_reply);
  }
  const RemoteRegister reg = *remote_register(static_cast<int>(*number));
  // The exact size is what keeps first(4) and subspan(4, 4) in bounds, since std::span does not
  // promise to check them.
  if (bytes->size() != static_cast<size_t>(reg.byte_size)) {
    return std::string(error_reply);
  }
  const std::span<const uint8_t> value(*bytes);
  target_.write_register(reg.low, le32_from(value.first(4)));
  if (reg.high) {
    target_.write_register(*reg.high, le32_from(value.subspan(4, 4)));
  }
  return std::string(ok_reply);
}

std::string CommandHandler::read_memory(std::string_view args) {
  const auto range = parse_range(args);
  if (!range) {
    return std::string(error_reply);
  }
  // A short answer is allowed; GDB asks again for the rest.
  std::vector<uint8_t> bytes(std::min(range->length, max_memory_transfer));
  // A zero-length read is answered without asking the target, so a count of 0 below can only mean
  // that nothing answered at the first address. A larger request is cut to (0x4000 - 8) / 2 = 8188
  // bytes, or 16376 hex digits, which fits a packet.
  if (bytes.empty()) {
    return {};
  }
  const size_t got = target_.read_memory(range->address, bytes);
  if (got == 0) {
    return std::string(memory_error_reply);
  }
  // Only the bytes actually read are sent; the rest of the buffer still holds its initial zeros.
  return bytes_to_hex(std::span<const uint8_t>(bytes).first(got));
}

std::string CommandHandler::write_memory_hex(std::string_view args) {
  const auto parts = split_once(args, ':');
  if (!parts) {
    return std::string(error_reply);
  }
  const auto range = parse_range(parts->first);
  const auto bytes = hex_to_bytes(parts->second);
  // The length has been cut at the top of the address space, so four bytes sent for "fffffffe,4"
  // are compared with 2 and refused, not written in part.
  if (!range || !bytes || bytes->size() != range->length) {
    return std::string(error_reply);
  }
  // The target writes the whole range or nothing, so an error reply here means memory is
  // unchanged.
  if (target_.write_memory(range->address, *bytes) != bytes->size()) {
    return std::string(memory_error_reply);
  }
  return std::string(ok_reply);
}

std::string CommandHandler::write_memory_binary(std::string_view args) {
  // The payload is raw and may itself contain ':', so the split has to be at the first one, which
  // ends the "addr,length" header.
  const auto parts = split_once(args, ':');
  if (!parts) {
    return std::string(error_reply);
  }
  const auto range = parse_range(parts->first);
  if (!range || parts->second.size() != range->length) {
    return std::string(error_reply);
  }
  // GDB probes for X support with a zero-length write.
  if (range->length == 0) {
    return std::string(ok_reply);
  }
  const std::string_view data = parts->second;
  // A view of the packet's own bytes, not a copy; it is valid only as long as the packet text is.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (target_.write_memory(range->address, bytes) != bytes.size()) {
    return std::string(memory_error_reply);
  }
  return std::string(ok_reply);
}

std::string CommandHandler::change_point(bool insert, std::string_view args) {
  // "type,addr,kind" with optional ";cond..." that we do not evaluate.
  const auto head = split_once(args, ';');
  // "2,20000000,4" splits into type 2 and "20000000,4". parse_range reads the rest, so for a
  // breakpoint its length is the kind and goes unused.
  const auto fields = split_once(head ? head->first : args, ',');
  if (!fields) {
    return std::string(error_reply);
  }
  const auto type = parse_hex_number(fields->first);
  const auto range = parse_range(fields->second);
  if (!type || !range) {
    return std::string(error_reply);
  }
  if (*type <= 1) {
    // Software and hardware breakpoints are the same thing here: the board stops before the address executes
    // without patching the code, so flash needs no writing. The kind (instruction size) does not matter.
    if (insert && breakpoints_.size() >= max_breakpoints && !breakpoints_.contains(range->address)) {
      // An address already in the set passes even when the set is full, because setting it again
      // adds nothing.
      return "E.The board holds at most " + std::to_string(max_breakpoints) +
             " breakpoints at once; delete some before setting more";
    }
    const bool done = insert ? target_.set_breakpoint(range->address) : target_.clear_breakpoint(range->address);
    // The set changes only after the target agreed, so a refused request leaves the record as it
    // was.
    if (!done) {
      return std::string(error_reply);
    }
    if (insert) {
      breakpoints_.insert(range->address);
    } else {
      breakpoints_.erase(range->address);
    }
    return std::string(ok_reply);
  }
  if (*type > 4) {
    // An empty reply tells GDB that this type of point is not supported, as opposed to a malformed
    // request.
    return {};
  }
  if (range->length == 0) {
    return std::string(error_reply);
  }
  // The order follows the packet's type numbers: 2 is write, 3 is read and 4 is access. The checks
  // above leave just these, so the index is 0 to 2.
  static constexpr WatchKind kinds[] = {WatchKind::write, WatchKind::read, WatchKind::access};
  const WatchKind kind = kinds[*type - 2];
  const auto length = static_cast<uint32_t>(range->length);
  // A watchpoint is identified by kind, address and length together. The same address with another
  // length is a separate entry and counts towards the limit.
  if (insert && watchpoints_.size() >= max_watchpoints && !watchpoints_.contains(Watch{kind, range->address, length})) {
    return "E.The board holds at most " + std::to_string(max_watchpoints) +
           " watchpoints at once; delete some before setting more";
  }
  const bool done = insert ? target_.set_watchpoint(kind, range->address, length)
                           : target_.clear_watchpoint(kind, range->address, length);
  if (!done) {
    return std::string(error_reply);
  }
  if (insert) {
    watchpoints_.insert(Watch{kind, range->address, length});
  } else {
    watchpoints_.erase(Watch{kind, range->address, length});
  }
  return std::string(ok_reply);
}

namespace {

// The part of `document` a qXfer read asks for with "offset,length": 'm' and the chunk while more follows, 'l'
// and the rest at the end.
std::string xfer_chunk(std::string_view document, std::string_view range_text) {
  const auto range = split_once(range_text, ',');
  if (!range) {
    return std::string(error_reply);
  }
  const auto offset = parse_hex_number(range->first);
  const auto length = parse_hex_number(range->second);
  if (!offset || !length) {
    return std::string(error_reply);
  }
  // Reading at or past the end gives an empty last chunk. This check also keeps the size
  // subtraction below from wrapping and substr from throwing.
  if (*offset >= document.size()) {
    return "l";
  }
  // The XML goes out as plain text, one character per byte, so the limit made for hex data leaves
  // ample room for the 'm' or 'l' in front.
  const size_t room = max_memory_transfer;
  const std::string_view chunk =
      document.substr(*offset, std::min<uint64_t>({*length, room, document.size() - *offset}));
  // Take a document of 10000 bytes: "0,4000" returns 'm' and 8188 bytes, and the follow-up
  // "1ffc,4000" starts at 8188 and returns 'l' with the remaining 1812.
  const bool last = *offset + chunk.size() >= document.size();
  return (last ? "l" : "m") + std::string(chunk);
}

std::string flash_reply(FlashResult result) {
  switch (result) {
    case FlashResult::done:
      return std::string(ok_reply);
    case FlashResult::not_flash:
      return "E.memtype";
    case FlashResult::not_block_aligned:
      return "E.A flash erase starts and ends on the flash's block (sector) boundaries, as the memory map gives them";
  }
  return std::string(error_reply);
}

}  // namespace

std::string CommandHandler::features_read(std::string_view args) {
  const auto parts = split_once(args, ':');
  // What follows the prefix is "annex:offset,length", and target.xml is the one annex served.
  if (!parts || parts->first != "target.xml") {
    return std::string(error_reply);
  }
  return xfer_chunk(target_description_xml(), parts->second);
}

std::string CommandHandler::memory_map_read(std::string_view args) {
  // The memory map has no annex: "qXfer:memory-map:read::offset,length".
  const std::string xml = target_.memory_map_xml();
  // The map is fetched again for each chunk, so the target has to return the same text while a
  // client reads through it; otherwise the pieces would not join up.
  if (xml.empty() || args.empty() || args[0] != ':') {
    return std::string(error_reply);
  }
  return xfer_chunk(xml, args.substr(1));
}

std::string CommandHandler::flash_erase(std::string_view args) {
  const auto range = parse_range(args);
  // A range from address 0 can be 0x100000000 bytes long, which the cast below would turn into 0.
  if (!range || range->length == 0 || range->length > UINT32_MAX) {
    return std::string(error_reply);
  }
  return flash_reply(target_.flash_erase(range->address, static_cast<uint32_t>(range->length)));
}

std::string CommandHandler::flash_write(std::string_view args) {
  // "addr:binary data", escaped as in 'X'; the framing has undone the escapes.
  const auto parts = split_once(args, ':');
  if (!parts) {
    return std::string(error_reply);
  }
  const auto address = parse_hex_number(parts->first);
  // The packet has no length field, so the data's own size is the length. Data that would pass the
  // top of the address space is refused, not cut. The address test comes first so that the
  // subtraction cannot wrap.
  if (!address || *address >= address_space_end || parts->second.size() > address_space_end - *address) {
    return std::string(error_reply);
  }
  const std::string_view data = parts->second;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return flash_reply(target_.flash_write(static_cast<uint32_t>(*address), bytes));
}

std::string CommandHandler::monitor(std::string_view hex_command) {
  // The command is hex encoded too: "68656c70" is "help".
  const auto bytes = hex_to_bytes(hex_command);
  if (!bytes) {
    return std::string(error_reply);
  }
  const std::string command(bytes->begin(), bytes->end());
  const auto output = target_.monitor(command);
  // An unknown command is answered with console text instead of an error code, so the user sees
  // what was wrong.
  const std::string text = output ? *output : "unknown monitor command '" + command + "'; try 'monitor help'\n";
  if (text.empty()) {
    // An empty packet would tell GDB that monitor commands are unsupported, so a command with no
    // output answers "OK".
    return std::string(ok_reply);
  }
  // The reply to qRcmd may be the console output itself, hex encoded.
  return bytes_to_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool CommandHandler::set_pc_from(std::string_view address) {
  // No address means going on from the current pc, which counts as success.
  if (address.empty()) {
    return true;
  }
  const auto value = parse_hex_number(address);
  if (!value || *value >= address_space_end) {
    return false;
  }
  // Bit 0 of a Thumb code address marks the instruction set and is not part of the location, so
  // 8000101 sets the pc to 0x08000100.
  target_.write_register(CoreRegister::pc, static_cast<uint32_t>(*value) & ~1U);
  return true;
}

std::string CommandHandler::resume(std::string_view address, StopPoll& poll) {
  if (!set_pc_from(address)) {
    return std::string(error_reply);
  }
  // Set only when the run returns: a bad address leaves the previous stop in place for '?'. The
  // address must be applied first, since the target starts from its pc register.
  last_stop_ = target_.resume(poll);
  return stop_reply();
}

std::string CommandHandler::step(std::string_view address) {
  if (!set_pc_from(address)) {
    return std::string(error_reply);
  }
  // Shares last_stop_ with resume, so a '?' after a step reports that step.
  last_stop_ = target_.step();
  return stop_reply();
}

std::string CommandHandler::stop_reply() const {
  switch (last_stop_.reason) {
    case StopReason::interrupt:
      return "T" + signal_hex(sigint) + "thread:1;";
    case StopReason::fault:
      return "T" + signal_hex(sigsegv) + "thread:1;";
    case StopReason::watchpoint:
      // A write watchpoint hit at 0x20000010 gives "T05watch:20000010;thread:1;", which lets GDB
      // find the watchpoint by its address.
      return "T" + signal_hex(sigtrap) + watch_label(last_stop_.watch_kind) + ":" +
             number_to_hex(last_stop_.watch_address) + ";thread:1;";
    case StopReason::breakpoint:
    case StopReason::step:
      break;
  }
  // Breakpoints and steps are both reported as a plain SIGTRAP; GDB tells them apart by the pc and
  // by what it asked for.
  return "T" + signal_hex(sigtrap) + "thread:1;";
}

}  // namespace vboard::debug
