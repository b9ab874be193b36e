#pragma once
// Framing of the GDB remote serial protocol: "$payload#cs" packets with a modulo-256 checksum in two hex digits,
// '+' / '-' acknowledgements, the out-of-band interrupt byte 0x03, '}' escapes (next byte XOR 0x20) and the
// '*' run-length encoding ("x*" followed by a count character c repeats x another c - 29 times).
//
// The decoder takes bytes in whatever pieces the socket hands them over and never fails on any input: bytes
// between packets that mean nothing are dropped, a packet that grows past the limit is swallowed up to its '#'
// and reported as too long, and a payload whose escapes or repeat counts make no sense is reported as malformed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::debug {

// GDB's Ctrl-C: sent alone, outside any packet, to stop the target.
inline constexpr uint8_t rsp_interrupt_byte = 0x03;

enum class InputKind {
  packet,        // a packet with a good checksum; `payload` holds it decoded
  interrupt,     // 0x03 outside a packet: GDB's Ctrl-C
  ack,           // '+'
  nack,          // '-': the peer wants the last packet again
  bad_checksum,  // a complete packet whose checksum does not match (or is not hex): answer '-'
  malformed,     // a packet with a good checksum whose escapes or repeat counts cannot be decoded, or too long
};

struct Input {
  InputKind kind = InputKind::packet;
  std::string payload;  // only for `packet`: escapes and run lengths resolved, may hold any byte
};

// Sum of the bytes modulo 256, as the trailer after '#' carries it.
uint8_t rsp_checksum(std::string_view bytes);

// "$" + payload with '#', '$', '}' and '*' escaped + "#" + checksum. Escaping '*' keeps GDB from reading a
// binary reply as a run length.
std::string frame_packet(std::string_view payload);

class PacketDecoder {
 public:
  // `max_payload` bounds the packet both as received and after run-length expansion.
  explicit PacketDecoder(size_t max_payload);

  // Decodes `bytes` and appends every complete item to `out`; a packet may span any number of calls.
  void feed(std::span<const uint8_t> bytes, std::vector<Input>& out);

 private:
  enum class State { idle, payload, checksum_high, checksum_low };

  void start_packet();
  void finish_packet(std::vector<Input>& out);

  size_t max_payload_;
  State state_ = State::idle;
  std::string raw_;
  uint8_t sum_ = 0;
  bool too_long_ = false;
  char checksum_high_ = 0;
};

// Resolves run lengths, then escapes. Returns false when a '*' has no character before it, a count character
// is out of range, a '}' ends the payload, or the result would exceed `max_size`.
bool decode_payload(std::string_view raw, size_t max_size, std::string& decoded);

}  // namespace vboard::debug
