#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "board/firmware_run.hpp"
#include "image/elf_image.hpp"

namespace vboard::testing {

// The image under test, loaded once.
inline const ElfImage& firmware() {
  static const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  return image;
}

inline std::unique_ptr<FirmwareRun> prepare(RunOptions options = {}) {
  return std::make_unique<FirmwareRun>(firmware(), std::move(options));
}

inline RunReport boot(RunOptions options = {}) {
  return prepare(std::move(options))->run();
}

inline float as_float(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint32_t symbol_address(const std::string& name) {
  const auto symbol = firmware().symbols.find(name);
  EXPECT_TRUE(symbol.has_value()) << "image has no symbol " << name;
  return symbol ? symbol->address : 0;
}

}  // namespace vboard::testing
