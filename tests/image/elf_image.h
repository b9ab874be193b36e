#pragma once
// Read-only view of the firmware ELF for the image checks: symbols and the bytes at an address.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ImageSymbol {
  uint32_t value = 0;
  uint32_t size = 0;
  bool weak = false;
  bool function = false;
};

class ElfImage {
 public:
  explicit ElfImage(const std::string& path);

  std::optional<ImageSymbol> symbol(const std::string& name) const;
  // The 32-bit little-endian word at a load address, taken from the section that holds it.
  std::optional<uint32_t> word_at(uint32_t address) const;
  // The symbol whose function range contains the address, if any.
  std::optional<std::string> function_at(uint32_t address) const;

 private:
  struct Section {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  std::map<std::string, ImageSymbol> symbols_;
  std::vector<Section> sections_;
};
