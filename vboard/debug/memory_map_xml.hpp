#pragma once
// The board's memory map as GDB reads it (qXfer:memory-map:read), so GDB treats each address as a probe on the
// chip would have it: the flash at 0x08000000 and its ITCM view at 0x00200000 (the same flash) as "flash" with
// the erase sector size of each part as its block size, so `load` erases and programs it with vFlashErase and
// vFlashWrite; the ITCM RAM at 0, SRAM (DTCM, SRAM1, SRAM2), the backup SRAM, the peripheral regions, the SDRAM
// window and the core's private peripheral bus as "ram". GDB refuses addresses outside the map itself ("Cannot
// access memory"), as the chip answers them with a bus fault. Inside a region the board still answers E14 where it
// has nothing (a peripheral it does not model): the region says what the chip has, the reply what the board has.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::debug {

struct MapRegion {
  std::string_view what;  // written as an XML comment beside the region
  uint32_t start;
  uint32_t length;
  uint32_t block_size;  // flash: the erase sector size; 0 for RAM
};

// The regions in address order, flash split where its sector size changes.
std::vector<MapRegion> board_memory_regions();

// The regions as GDB's memory-map XML document.
std::string board_memory_map_xml();

}  // namespace vboard::debug
