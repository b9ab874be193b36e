/*
 * Turns a board state into one checksummed run of bytes and back, and moves those bytes to and
 * from disk. Encoding lays down the header, then the sections in list order, and appends the
 * checksum last because it covers everything before it. Decoding checks magic, version, size and
 * checksum before it parses any section. File errors surface as BadInput, unusable contents as its
 * subclass BadState.
 */
#include "board/board_state.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/hex.hpp"

namespace vboard {
namespace {

constexpr char magic[8] = {'V', 'B', 'S', 'T', 'A', 'T', 'E', '\0'};

}  // namespace

// The reader views the section's bytes in place, so this BoardState must outlive it with its
// sections unchanged. Of two sections with one name, the first wins.
StateReader BoardState::reader(const std::string& name) const {
  for (const auto& section : sections) {
    if (section.name == name) {
      return StateReader(section.bytes, name);
    }
  }
  throw BadState("board state: it has no section '" + name + "'; it was saved by another version of the board");
}

bool BoardState::has(const std::string& name) const {
  for (const auto& section : sections) {
    if (section.name == name) {
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> encode_board_state(const BoardState& state) {
  StateWriter out;
  for (const char c : magic) {
    out.u8(static_cast<uint8_t>(c));
  }
  out.u32(board_state_version);
  out.u32(static_cast<uint32_t>(state.sections.size()));
  out.u64(state.image_id);
  out.text(state.image);
  for (const auto& section : state.sections) {
    out.text(section.name);
    out.bytes(section.bytes);
  }
  std::vector<uint8_t> bytes = out.take();
  const uint64_t checksum = fnv1a64(bytes);
  for (unsigned i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
  }
  return bytes;
}

BoardState decode_board_state(std::span<const uint8_t> bytes, const std::string& source) {
  const std::string where = "board state " + source + ": ";
  // The size test comes first because the comparison reads eight bytes; the extra 4 make the
  // version field readable.
  if (bytes.size() < sizeof magic + 4 || !std::equal(std::begin(magic), std::end(magic), bytes.begin(),
                                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
    throw BadState(where + "not a board state file (no VBSTATE header); give a file that --save-state wrote");
  }
  StateReader header(bytes.subspan(sizeof magic, 4), source);
  const uint32_t version = header.u32();
  // Tested before the checksum, so a file of another format is reported as that and not as
  // damaged.
  if (version != board_state_version) {
    throw BadState(where + "format version " + std::to_string(version) + ", this board reads version " +
                   std::to_string(board_state_version) + "; save the state again with this vboard");
  }
  // 8 + 4 + 4 + 8 + 8 + 8 = 40 bytes: a state with an empty image name and no sections.
  if (bytes.size() < sizeof magic + 4 + 4 + 8 + 8 + 8) {
    throw BadState(where + "truncated: " + std::to_string(bytes.size()) + " bytes is shorter than a header");
  }
  const auto body = bytes.first(bytes.size() - 8);
  StateReader trailer(bytes.last(8), source);
  if (fnv1a64(body) != trailer.u64()) {
    throw BadState(where + "damaged or truncated: its checksum does not match its contents");
  }
  // Starts at offset 12, past the version, and stops before the checksum, so expect_end() passes
  // only when the sections fill the body exactly.
  StateReader in(body.subspan(sizeof magic + 4), "file " + source);
  BoardState state;
  const uint32_t count = in.u32();
  state.image_id = in.u64();
  state.image = in.text();
  // No memory is reserved from the count; one too large ends in BadState when text() runs out of
  // bytes.
  for (uint32_t i = 0; i < count; ++i) {
    BoardState::Section section;
    section.name = in.text();
    const auto content = in.bytes();
    section.bytes.assign(content.begin(), content.end());
    state.sections.push_back(std::move(section));
  }
  in.expect_end();
  return state;
}

void write_board_state_file(const std::string& path, const BoardState& state) {
  const std::vector<uint8_t> bytes = encode_board_state(state);
  // Written beside and renamed into place, so a failed write never leaves half a state under the name.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late write error shows in the stream before the
    // rename.
    out.close();
    if (!out) {
      std::remove(partial.c_str());
      throw BadInput("--save-state " + path + ": cannot write that file");
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    throw BadInput("--save-state " + path + ": cannot write that file");
  }
}

BoardState read_board_state_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw BadInput("--load-state " + path + ": cannot read that file");
  }
  // In large reads: a state holds the whole SRAM and flash, and a byte at a time costs more than the restore.
  std::vector<uint8_t> bytes;
  std::vector<char> chunk(1U << 16);
  // The last, short read fails yet delivers bytes, hence gcount(): 100000 bytes arrive as 65536,
  // then 34464, then 0 ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
  }
  if (in.bad()) {
    throw BadInput("--load-state " + path + ": cannot read that file");
  }
  return decode_board_state(bytes, path);
}

}  // namespace vboard
