#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard {

// The STM32F746's memories (RM0385 "Memory map"): the part of the address space backed by plain memory. The
// boot alias at 0 shows the same flash (BOOT pin low), so it is mapped onto the same host buffer.
namespace memory_map {
inline constexpr uint32_t flash_base = 0x08000000;
inline constexpr uint32_t flash_size = 1024 * 1024;
inline constexpr uint32_t boot_alias_base = 0x00000000;
inline constexpr uint32_t sram_base = 0x20000000;
inline constexpr uint32_t sram_size = 320 * 1024;
inline constexpr uint32_t page_size = 0x1000;
}  // namespace memory_map

enum class MemoryKind { flash, boot_alias, sram };

struct MemoryRegion {
  std::string_view name;
  MemoryKind kind;
  uint32_t base;
  uint32_t size;
  [[nodiscard]] bool contains(uint32_t address, uint32_t length) const {
    return address >= base && length <= size && address - base <= size - length;
  }
};

// The region that holds all of [address, address + length), if one does.
std::optional<MemoryRegion> find_memory_region(uint32_t address, uint32_t length);

}  // namespace vboard
