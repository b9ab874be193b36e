#include "debug/memory_map_xml.hpp"

#include "base/hex.hpp"
#include "base/memory_map.hpp"
#include "board/board_table.hpp"

namespace vboard::debug {
namespace {

// RM0385 "Memory map": ITCM RAM and the flash's ITCM view lie below the flash's AXIM view (base/memory_map.hpp);
// SRAM is DTCM (64 Kbytes), SRAM1 (240 Kbytes) and SRAM2 (16 Kbytes) back to back; the
// backup SRAM (4 Kbytes) sits among the AHB1 peripherals; the peripherals fill 0x40000000 to 0x5FFFFFFF; the FMC
// and Quad-SPI registers lie at 0xA0000000; the Cortex-M7's private peripheral bus at 0xE0000000.
constexpr uint32_t dtcm_size = 64 * 1024;
constexpr uint32_t sram1_size = 240 * 1024;
constexpr uint32_t sram2_size = 16 * 1024;
static_assert(dtcm_size + sram1_size + sram2_size == memory_map::sram_size);
constexpr uint32_t peripherals_base = 0x40000000;
constexpr uint32_t peripherals_end = 0x60000000;
constexpr uint32_t backup_sram_base = 0x40024000;
constexpr uint32_t backup_sram_size = 4 * 1024;
constexpr uint32_t ahb3_registers_base = 0xA0000000;
constexpr uint32_t ahb3_registers_size = 0x2000;
constexpr uint32_t private_bus_base = 0xE0000000;
constexpr uint32_t private_bus_size = 0x100000;

void add_flash(std::vector<MapRegion>& regions, std::string_view what, uint32_t base) {
  for (const auto& group : memory_map::flash_sector_groups) {
    regions.push_back(MapRegion{what, base + group.offset, group.sector_size * group.count, group.sector_size});
  }
}

}  // namespace

std::vector<MapRegion> board_memory_regions() {
  std::vector<MapRegion> regions;
  regions.push_back(MapRegion{"ITCM RAM", memory_map::itcm_ram_base, memory_map::itcm_ram_size, 0});
  add_flash(regions, "flash on the ITCM interface (the same flash)", memory_map::itcm_flash_base);
  add_flash(regions, "flash", memory_map::flash_base);
  regions.push_back(MapRegion{"DTCM", memory_map::sram_base, dtcm_size, 0});
  regions.push_back(MapRegion{"SRAM1", memory_map::sram_base + dtcm_size, sram1_size, 0});
  regions.push_back(MapRegion{"SRAM2", memory_map::sram_base + dtcm_size + sram1_size, sram2_size, 0});
  regions.push_back(MapRegion{"APB1, APB2 and AHB1 peripherals", peripherals_base,
                              backup_sram_base - peripherals_base, 0});
  regions.push_back(MapRegion{"backup SRAM", backup_sram_base, backup_sram_size, 0});
  regions.push_back(MapRegion{"AHB1 and AHB2 peripherals", backup_sram_base + backup_sram_size,
                              peripherals_end - (backup_sram_base + backup_sram_size), 0});
  regions.push_back(MapRegion{"FMC and Quad-SPI registers", ahb3_registers_base, ahb3_registers_size, 0});
  // The SDRAM windows the board has, from its table (bank 1 at 0xC0000000).
  for (const auto& row : stm32f746_board()) {
    if (std::string_view(row.name).starts_with("SDRAM")) {
      regions.push_back(MapRegion{row.name, row.base, row.size, 0});
    }
  }
  regions.push_back(MapRegion{"Cortex-M7 private peripheral bus", private_bus_base, private_bus_size, 0});
  return regions;
}

std::string board_memory_map_xml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const auto& region : board_memory_regions()) {
    xml += "  <!-- " + std::string(region.what) + " -->\n";
    const std::string place = "start=\"" + hex32(region.start) + "\" length=\"" + hex_short(region.length) + "\"";
    if (region.block_size == 0) {
      xml += "  <memory type=\"ram\" " + place + "/>\n";
      continue;
    }
    xml += "  <memory type=\"flash\" " + place + ">\n    <property name=\"blocksize\">" +
           hex_short(region.block_size) + "</property>\n  </memory>\n";
  }
  return xml + "</memory-map>\n";
}

}  // namespace vboard::debug
