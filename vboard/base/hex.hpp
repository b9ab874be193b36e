/*
 * Formats 32-bit values as lowercase hexadecimal with a 0x prefix, either padded to eight digits
 * or without leading zeros.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vboard {

inline std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Without leading zeros: "0x0", "0x190".
inline std::string hex_short(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace vboard
