#pragma once
// The hex spellings of the GDB remote protocol: numbers are big-endian hex digits ("20000abc"), memory and
// register contents are bytes in target order, two digits each.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::debug {

// A non-empty run of hex digits that fits in 64 bits; nothing else (no sign, no "0x", no spaces).
std::optional<uint64_t> parse_hex_number(std::string_view text);

// Two lower-case digits per byte.
std::string bytes_to_hex(std::span<const uint8_t> bytes);

// The inverse of bytes_to_hex; empty when the length is odd or a character is not a hex digit.
std::optional<std::vector<uint8_t>> hex_to_bytes(std::string_view text);

// A 32-bit register value as GDB reads it from a little-endian target: least significant byte first.
std::string le32_to_hex(uint32_t value);

// Lower-case digits, no leading zeros: the form of numbers in replies ("watch:20000abc").
std::string number_to_hex(uint64_t value);

}  // namespace vboard::debug
