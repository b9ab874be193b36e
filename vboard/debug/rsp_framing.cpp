/*
 * Turns a received byte stream into protocol items, and payloads into packets ready to send. The
 * decoder is a state machine whose state, raw payload and running sum last between calls, so a
 * packet may arrive in pieces. Only after the checksum matches is the payload decoded, in two
 * passes: run lengths, then escapes. Sending escapes the payload first and sums the result; it
 * makes no run lengths of its own.
 */
#include "debug/rsp_framing.hpp"

#include <optional>

#include "debug/hex_codec.hpp"

namespace vboard::debug {

namespace {

constexpr char packet_start = '$';
constexpr char packet_end = '#';
constexpr char escape = '}';
constexpr char run_length = '*';
constexpr uint8_t escape_xor = 0x20;
// A repeat count character stands for itself minus 29; GDB never sends '#' or '$' as counts, nor anything
// above '~'.
constexpr int repeat_bias = 29;
constexpr uint8_t highest_count = '~';

bool needs_escape(char c) {
  return c == packet_start || c == packet_end || c == escape || c == run_length;
}

std::optional<std::string> expand_run_lengths(std::string_view raw, size_t max_size) {
  std::string expanded;
  expanded.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != run_length) {
      expanded.push_back(c);
    } else {
      if (expanded.empty() || i + 1 >= raw.size()) {
        return std::nullopt;
      }
      // The unsigned type makes bytes above 0x7F compare as large numbers and fail the range test.
      // A count below 29 must not reach the subtraction, where it would turn into a huge repeat
      // length.
      const auto count_char = static_cast<uint8_t>(raw[++i]);
      if (count_char < repeat_bias || count_char > highest_count || count_char == packet_start ||
          count_char == packet_end) {
        return std::nullopt;
      }
      // With "0* " the count is a space, 32, so three more zeros follow and the result is "0000".
      expanded.append(static_cast<size_t>(count_char - repeat_bias), expanded.back());
    }
    // Tested after each step, so a run of repeats cannot grow memory far past the limit: one count
    // adds at most 126 - 29 = 97 characters.
    if (expanded.size() > max_size) {
      return std::nullopt;
    }
  }
  return expanded;
}

}  // namespace

uint8_t rsp_checksum(std::string_view bytes) {
  uint8_t sum = 0;
  for (const char c : bytes) {
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  return sum;
}

std::string frame_packet(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    if (needs_escape(c)) {
      body.push_back(escape);
      // A '#' (0x23) goes out as '}' and 0x03, a '}' (0x7D) as '}' and ']'.
      body.push_back(static_cast<char>(c ^ escape_xor));
    } else {
      body.push_back(c);
    }
  }
  // The sum covers the escaped body, because the receiver adds up the bytes as they arrive. For
  // "OK" it is 0x4F + 0x4B = 0x9A, giving "$OK#9a".
  const uint8_t sum = rsp_checksum(body);
  const uint8_t sum_bytes[1] = {sum};
  return std::string(1, packet_start) + body + packet_end + bytes_to_hex(sum_bytes);
}

bool decode_payload(std::string_view raw, size_t max_size, std::string& decoded) {
  // Run lengths must go first: a '}' may itself be a count character, and this pass consumes it
  // before the next could take it for an escape.
  const auto expanded = expand_run_lengths(raw, max_size);
  if (!expanded) {
    return false;
  }
  // From here on a failure leaves `decoded` cleared or partly filled, so callers may use it only
  // when the result is true.
  decoded.clear();
  decoded.reserve(expanded->size());
  for (size_t i = 0; i < expanded->size(); ++i) {
    const char c = (*expanded)[i];
    if (c != escape) {
      decoded.push_back(c);
      continue;
    }
    if (i + 1 >= expanded->size()) {
      return false;
    }
    decoded.push_back(static_cast<char>((*expanded)[++i] ^ escape_xor));
  }
  return true;
}

PacketDecoder::PacketDecoder(size_t max_payload) : max_payload_(max_payload) {}

void PacketDecoder::feed(std::span<const uint8_t> bytes, std::vector<Input>& out) {
  for (const uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    switch (state_) {
      case State::idle:
        if (c == packet_start) {
          start_packet();
          // Tested only between packets; inside a payload 0x03 is plain data, such as the second
          // half of an escaped '#'.
          state_ = State::payload;
        } else if (byte == rsp_interrupt_byte) {
          out.push_back(Input{InputKind::interrupt, {}});
        } else if (c == '+') {
          out.push_back(Input{InputKind::ack, {}});
        } else if (c == '-') {
          out.push_back(Input{InputKind::nack, {}});
        }
        break;
      case State::payload:
        if (c == packet_end) {
          state_ = State::checksum_high;
        } else if (c == packet_start) {
          // A new start inside a packet: the peer gave up on the old one and sends afresh.
          start_packet();
        } else {
          // The sum runs over every byte, kept or not, so an over-long packet is still told apart from a
          // damaged one.
          sum_ = static_cast<uint8_t>(sum_ + byte);
          if (raw_.size() < max_payload_) {
            raw_.push_back(c);
          } else {
            too_long_ = true;
          }
        }
        break;
      case State::checksum_high:
        // Kept unchecked, even if it is '$'; both characters are judged together once the second
        // is in.
        checksum_high_ = c;
        state_ = State::checksum_low;
        break;
      case State::checksum_low: {
        const char digits[2] = {checksum_high_, c};
        const auto sent = parse_hex_number(std::string_view(digits, 2));
        // Set before the verdict, so a good and a bad packet alike leave the decoder ready for the
        // next '$'.
        state_ = State::idle;
        if (!sent || *sent != sum_) {
          out.push_back(Input{InputKind::bad_checksum, {}});
          break;
        }
        finish_packet(out);
        break;
      }
    }
  }
}

void PacketDecoder::start_packet() {
  raw_.clear();
  sum_ = 0;
  too_long_ = false;
}

void PacketDecoder::finish_packet(std::vector<Input>& out) {
  if (too_long_) {
    out.push_back(Input{InputKind::malformed, {}});
    return;
  }
  Input input{InputKind::packet, {}};
  if (!decode_payload(raw_, max_payload_, input.payload)) {
    out.push_back(Input{InputKind::malformed, {}});
    return;
  }
  out.push_back(std::move(input));
}

}  // namespace vboard::debug
