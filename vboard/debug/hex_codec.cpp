/*
 * Translates between the protocol's hex text and numbers or bytes. Both parsers read characters
 * through one digit helper and give up at the first bad one, so no partial result gets out. The
 * writers share one digit table, and the register form is built on the byte form.
 */
#include "debug/hex_codec.hpp"

namespace vboard::debug {

namespace {

constexpr char digits[] = "0123456789abcdef";

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<uint64_t> parse_hex_number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    // The shift drops the top four bits, so they must still be zero. Sixteen digits fit; a
    // seventeenth is refused unless leading zeros left room for it.
    if (value > (UINT64_MAX >> 4)) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

std::string bytes_to_hex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

std::optional<std::vector<uint8_t>> hex_to_bytes(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>((high << 4) | low));
  }
  return bytes;
}

std::string le32_to_hex(uint32_t value) {
  // Shifts pick the bytes, so the host's byte order does not matter: 0x20000abc gives "bc0a0020".
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return bytes_to_hex(bytes);
}

std::string number_to_hex(uint64_t value) {
  std::string text;
  // The body runs once even for zero, which gives "0" rather than an empty string.
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace vboard::debug
