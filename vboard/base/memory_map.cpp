#include "base/memory_map.hpp"

#include <array>

namespace vboard {

std::optional<MemoryRegion> find_memory_region(uint32_t address, uint32_t length) {
  static constexpr std::array regions{
      MemoryRegion{"flash", MemoryKind::flash, memory_map::flash_base, memory_map::flash_size},
      MemoryRegion{"flash boot alias", MemoryKind::boot_alias, memory_map::boot_alias_base, memory_map::flash_size},
      MemoryRegion{"SRAM", MemoryKind::sram, memory_map::sram_base, memory_map::sram_size},
  };
  for (const auto& region : regions) {
    if (region.contains(address, length)) {
      return region;
    }
  }
  return std::nullopt;
}

}  // namespace vboard
