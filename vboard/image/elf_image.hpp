#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/symbols.hpp"

namespace vboard {

struct LoadSegment {
  uint32_t physical_address = 0;  // LMA: where the bytes sit in the chip (.data's image lands in flash)
  uint32_t memory_size = 0;
  std::vector<uint8_t> bytes;  // the file part; the rest up to memory_size is zero
};

// A 32-bit little-endian Arm ELF image as the board loads it: PT_LOAD segments by physical address and the
// symbol table. Read with libelf; every way the file can be wrong is a BadInput naming the cause and the fix.
struct ElfImage {
  std::string path;
  uint32_t entry = 0;
  std::vector<LoadSegment> segments;
  SymbolTable symbols;

  static ElfImage load(const std::string& path);
  // What identifies the image to a saved board state: FNV-1a 64 over each loadable segment's physical
  // address, memory size and file bytes, in order.
  [[nodiscard]] uint64_t identity() const;
};

}  // namespace vboard
