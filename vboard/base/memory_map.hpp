#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard {

// The STM32F746's memories (RM0385 "Memory map", "Embedded SRAM", "Boot configuration"): the part of the
// address space backed by plain memory.
//   0x00000000  ITCM RAM, 16 Kbytes: read, write and execute, on the core's ITCM interface only.
//   0x00200000  the flash through the ITCM interface: read and execute, the core only.
//   0x08000000  the flash through the AXIM interface: read and execute; the bus matrix's other masters (LTDC,
//               DMA2D) reach the flash here and only here.
//   0x20000000  SRAM: DTCM (64 Kbytes), SRAM1 (240 Kbytes), SRAM2 (16 Kbytes) back to back.
// The two flash views are one memory (one host buffer): a store to either is a bus fault, as on the chip, where
// only the flash interface programs the cells. Nothing else is mapped below the AXIM flash: 0x00004000 to
// 0x001FFFFF and 0x00300000 to 0x07FFFFFF fault as any unmapped address does. Not modelled: the system memory
// (ST's boot loader, at 0x00100000 on ITCM and 0x1FF00000 on AXIM) and the OTP area, which read as unmapped.
// Decided: there is no alias of the boot memory at 0 (that is the STM32F4's remap); ITCM RAM is there.
// Decided: the ITCM RAM, like SRAM, holds zeros when the board is made and keeps its contents over every reset,
// power-on or warm (the chip's RAM after power-up is undefined and survives a system reset); a test that needs
// other contents writes them.
//
// Boot (RM0385 "Boot configuration"): the BOOT pin selects the option byte BOOT_ADD0 (low) or BOOT_ADD1 (high),
// which holds bits [29:14] of the boot address. The board has the BOOT pin low and the factory option bytes
// (BOOT_ADD0 0x0080, BOOT_ADD1 0x0040, as FLASH OPTCR1 reads them): the core boots from 0x00200000, the flash
// on ITCM.
// Decided: at reset the core takes SP and PC from words 0 and 1 at the boot address, and VTOR reads the boot
// address (Cortex-M7 TRM: VTOR's reset value is the initial vector table address the chip wires to the core,
// which on the STM32F7 is the boot address: that is how it boots from any address without a remap). An image
// that never writes VTOR takes its exceptions through the flash's ITCM view.
namespace memory_map {
inline constexpr uint32_t itcm_ram_base = 0x00000000;
inline constexpr uint32_t itcm_ram_size = 16 * 1024;
inline constexpr uint32_t itcm_flash_base = 0x00200000;
inline constexpr uint32_t flash_base = 0x08000000;
inline constexpr uint32_t flash_size = 1024 * 1024;
inline constexpr uint32_t sram_base = 0x20000000;
inline constexpr uint32_t sram_size = 320 * 1024;

inline constexpr bool boot_pin_high = false;
inline constexpr uint16_t boot_add0_factory = 0x0080;
inline constexpr uint16_t boot_add1_factory = 0x0040;
inline constexpr uint32_t boot_address =
    static_cast<uint32_t>(boot_pin_high ? boot_add1_factory : boot_add0_factory) << 14;
static_assert(boot_address == itcm_flash_base);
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

enum class MemoryKind { flash, itcm_ram, sram };

struct MemoryRegion {
  std::string_view name;
  MemoryKind kind;
  uint32_t base;
  uint32_t size;
  bool core_only;  // on the core's ITCM interface: the other bus masters (LTDC, DMA2D) do not reach it
  [[nodiscard]] bool contains(uint32_t address, uint32_t length) const {
    return address >= base && length <= size && address - base <= size - length;
  }
  // Read-write memory (ITCM RAM, SRAM); the flash views are read and execute only.
  [[nodiscard]] bool ram() const { return kind != MemoryKind::flash; }
};

// The region that holds all of [address, address + length), if one does.
std::optional<MemoryRegion> find_memory_region(uint32_t address, uint32_t length);

}  // namespace vboard
