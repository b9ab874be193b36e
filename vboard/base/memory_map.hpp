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

// The flash's erase sectors (RM0385 "Flash memory organization", single bank of 1 Mbyte): four of 32 Kbytes,
// one of 128 Kbytes and three of 256 Kbytes, from the start of the flash.
struct FlashSectorGroup {
  uint32_t offset;  // from the start of the flash
  uint32_t sector_size;
  uint32_t count;
};
inline constexpr FlashSectorGroup flash_sector_groups[] = {
    {0x00000, 32 * 1024, 4},
    {0x20000, 128 * 1024, 1},
    {0x40000, 256 * 1024, 3},
};
static_assert(flash_sector_groups[2].offset + flash_sector_groups[2].sector_size * flash_sector_groups[2].count ==
              flash_size);

// The sector that holds `offset` into the flash: its start offset and size. Offsets past the flash have none.
struct FlashSector {
  uint32_t offset;
  uint32_t size;
};
constexpr std::optional<FlashSector> flash_sector_at(uint32_t offset) {
  for (const auto& group : flash_sector_groups) {
    if (offset >= group.offset && offset - group.offset < group.sector_size * group.count) {
      const uint32_t index = (offset - group.offset) / group.sector_size;
      return FlashSector{group.offset + index * group.sector_size, group.sector_size};
    }
  }
  return std::nullopt;
}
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
