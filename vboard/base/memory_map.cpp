/*
 * Finds which of the board's plain memories holds a whole address range, from a fixed table of
 * regions that do not overlap.
 */
#include "base/memory_map.hpp"

#include <array>

namespace vboard {

std::optional<MemoryRegion> find_memory_region(uint32_t address, uint32_t length) {
  static constexpr std::array regions{
      MemoryRegion{"ITCM RAM", MemoryKind::itcm_ram, memory_map::itcm_ram_base, memory_map::itcm_ram_size, true},
      MemoryRegion{"flash (ITCM)", MemoryKind::flash, memory_map::itcm_flash_base, memory_map::flash_size, true},
      MemoryRegion{"flash", MemoryKind::flash, memory_map::flash_base, memory_map::flash_size, false},
      MemoryRegion{"SRAM", MemoryKind::sram, memory_map::sram_base, memory_map::sram_size, false},
  };
  for (const auto& region : regions) {
    // A range that runs past a region's end matches nothing: 4 bytes at 0x00003FFE do not fit ITCM
    // RAM.
    if (region.contains(address, length)) {
      return region;
    }
  }
  return std::nullopt;
}

}  // namespace vboard
