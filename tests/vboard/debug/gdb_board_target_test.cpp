// The board as a debug target, on hand-assembled Thumb code in SRAM and the real engine: where break- and
// watchpoints leave the core, and what a debugger's memory access reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "debug/board_target.hpp"
#include "debug/memory_map_xml.hpp"
#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using debug::BoardTarget;
using debug::CoreRegister;
using debug::StopReason;
using debug::WatchKind;

// movs r4,#1; adds r4,#1; str r0,[r1]; adds r4,#1; ldr r0,[r1]; adds r4,#1; b .
// One block up to the branch, so a breakpoint on the store's neighbours sits inside it.
constexpr uint32_t program = 0x20001000;  // the fixture's thread code
constexpr uint32_t store_at = program + 4;
constexpr uint32_t after_store = program + 6;
constexpr uint32_t after_load = program + 10;
constexpr uint32_t spin_at = program + 12;
constexpr uint32_t data = 0x20030000;

class InterruptAfter : public debug::StopPoll {
 public:
  explicit InterruptAfter(int polls) : polls_(polls) {}
  bool stop_requested() override { return --polls_ < 0; }

 private:
  int polls_;
};

class BoardTargetTest : public ThumbFixture {
 protected:
  static_assert(thread == program);

  BoardTargetTest() {
    code(thread, {thumb::movs_r4(1), thumb::adds_r4(1), thumb::str_r0_r1, thumb::adds_r4(1), thumb::ldr_r0_r1,
                  thumb::adds_r4(1), thumb::branch_to_self});
    board.engine().set_reg(UC_ARM_REG_R0, 0x55);
    board.engine().set_reg(UC_ARM_REG_R1, data);
  }

  debug::StopEvent resume() {
    InterruptAfter poll(3);
    return target.resume(poll);
  }

  BoardTarget target{board};
};

TEST_F(BoardTargetTest, BreakpointInsideABlockStopsBeforeItsInstruction) {
  ASSERT_TRUE(target.set_breakpoint(after_store));
  EXPECT_EQ(resume().reason, StopReason::breakpoint);
  EXPECT_EQ(target.read_register(CoreRegister::pc), after_store);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 2U);
  EXPECT_EQ(word(data), 0x55U);
  // The stop before the block and its second translation up to the breakpoint count each instruction once.
  EXPECT_EQ(board.instructions(), 3U);

  // Continuing from the breakpoint passes over it and runs on to the spin.
  EXPECT_EQ(resume().reason, StopReason::interrupt);
  EXPECT_EQ(target.read_register(CoreRegister::pc), spin_at);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 4U);
}

// Code the engine has translated already must still see break- and watchpoints set afterwards.
TEST_F(BoardTargetTest, BreakpointSetAfterTheCodeRanStopsAndClearedNoLonger) {
  EXPECT_EQ(resume().reason, StopReason::interrupt);
  target.write_register(CoreRegister::pc, program);
  ASSERT_TRUE(target.set_breakpoint(after_store));
  EXPECT_EQ(resume().reason, StopReason::breakpoint);
  EXPECT_EQ(target.read_register(CoreRegister::pc), after_store);

  ASSERT_TRUE(target.clear_breakpoint(after_store));
  target.write_register(CoreRegister::pc, program);
  EXPECT_EQ(resume().reason, StopReason::interrupt);
  EXPECT_EQ(target.read_register(CoreRegister::pc), spin_at);
}

TEST_F(BoardTargetTest, StepRunsOneInstructionEvenFromABreakpoint) {
  ASSERT_TRUE(target.set_breakpoint(thread));
  ASSERT_TRUE(target.set_breakpoint(thread + 2));
  EXPECT_EQ(target.step().reason, StopReason::step);
  EXPECT_EQ(target.read_register(CoreRegister::pc), thread + 2);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 1U);
}

struct WatchCase {
  const char* name;
  WatchKind kind;
  uint32_t address;
  uint32_t length;
  uint32_t stop_pc;  // the instruction after the access
  uint32_t reported;
};

class BoardTargetWatch : public BoardTargetTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(BoardTargetWatch, StopsAfterTheAccessingInstruction) {
  const auto& param = GetParam();
  EXPECT_EQ(resume().reason, StopReason::interrupt);
  target.write_register(CoreRegister::pc, program);
  ASSERT_TRUE(target.set_watchpoint(param.kind, param.address, param.length));
  const auto stop = resume();
  ASSERT_EQ(stop.reason, StopReason::watchpoint);
  EXPECT_EQ(stop.watch_kind, param.kind);
  EXPECT_EQ(stop.watch_address, param.reported);
  EXPECT_EQ(target.read_register(CoreRegister::pc), param.stop_pc);

  // Cleared, the same run goes on to the spin.
  ASSERT_TRUE(target.clear_watchpoint(param.kind, param.address, param.length));
  EXPECT_EQ(resume().reason, StopReason::interrupt);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardTargetWatch,
                         ::testing::Values(WatchCase{"Write", WatchKind::write, data, 4, after_store, data},
                                           // The store is a word; a watch on its third byte alone still sees it.
                                           WatchCase{"WriteOfOneByteInsideTheWord", WatchKind::write, data + 2, 1,
                                                     after_store, data + 2},
                                           // The store does not trip a read watch; the load does.
                                           WatchCase{"Read", WatchKind::read, data, 4, after_load, data},
                                           WatchCase{"Access", WatchKind::access, data, 4, after_store, data}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTargetTest, WatchNextToTheAccessedWordDoesNotStop) {
  ASSERT_TRUE(target.set_watchpoint(WatchKind::access, data + 4, 4));
  EXPECT_EQ(resume().reason, StopReason::interrupt);
}

TEST_F(BoardTargetTest, PeripheralRegistersReadAsTheModelHoldsThem) {
  // RCC CR at reset, byte by byte and as a word; the debugger's look goes through the model.
  const uint32_t cr = board.debug_read(0x40023800, 4);
  std::array<uint8_t, 4> bytes{};
  ASSERT_EQ(target.read_memory(0x40023800, bytes), 4U);
  EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24), cr);
  std::array<uint8_t, 1> second{};
  ASSERT_EQ(target.read_memory(0x40023801, second), 1U);
  EXPECT_EQ(second[0], static_cast<uint8_t>(cr >> 8));

  // A word write reaches the model: GPIOAEN in RCC AHB1ENR.
  const std::array<uint8_t, 4> enable{1, 0, 0, 0};
  ASSERT_EQ(target.write_memory(0x40023830, enable), 4U);
  EXPECT_EQ(board.debug_read(0x40023830, 4) & 1U, 1U);
}

TEST_F(BoardTargetTest, FlashWritesShowInBothViewsAndUnmappedAddressesStopATransfer) {
  const std::array<uint8_t, 4> pattern{0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(target.write_memory(0x08000100, pattern), 4U);
  EXPECT_EQ(word(0x08000100), 0x12345678U);
  EXPECT_EQ(word(0x00200100), 0x12345678U);
  // ITCM RAM at 0 is a memory of its own, not a view of the flash.
  const std::array<uint8_t, 4> other{0x0D, 0xF0, 0xDE, 0xC0};
  ASSERT_EQ(target.write_memory(0x00000100, other), 4U);
  EXPECT_EQ(word(0x00000100), 0xC0DEF00DU);
  EXPECT_EQ(word(0x08000100), 0x12345678U);

  std::vector<uint8_t> across(8);
  // The last 4 bytes of SRAM, of ITCM RAM and of the flash's ITCM view, then nothing.
  EXPECT_EQ(target.read_memory(0x2004FFFC, across), 4U);
  EXPECT_EQ(target.read_memory(0x00003FFC, across), 4U);
  EXPECT_EQ(target.read_memory(0x002FFFFC, across), 4U);
  EXPECT_EQ(target.write_memory(0x00003FFE, pattern), 0U);
  EXPECT_EQ(target.read_memory(0x60000000, across), 0U);
  EXPECT_EQ(target.write_memory(0x60000000, pattern), 0U);
}

// GDB answers E14 to a write that runs off the end of SRAM; the bytes before the end must not have been
// written either, or the debugger's view and the board's differ after a failed write.
TEST_F(BoardTargetTest, WriteRunningOffTheEndOfSramWritesNothing) {
  constexpr uint32_t last_word = 0x2004FFFC;
  const std::array<uint8_t, 4> before{0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(target.write_memory(last_word, before), 4U);
  const std::array<uint8_t, 8> across{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  EXPECT_EQ(target.write_memory(last_word, across), 0U);
  EXPECT_EQ(word(last_word), 0x44332211U);
}

struct EraseCase {
  const char* name;
  uint32_t address;
  uint32_t length;
  debug::FlashResult result;
};

class FlashEraseTest : public BoardTargetTest, public ::testing::WithParamInterface<EraseCase> {};

// The sectors of RM0385's single-bank flash: 4 x 32 KB, 128 KB, 3 x 256 KB. An erase takes whole sectors.
TEST_P(FlashEraseTest, TakesWholeSectorsOfTheFlashOnly) {
  EXPECT_EQ(target.flash_erase(GetParam().address, GetParam().length), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashEraseTest,
    ::testing::Values(EraseCase{"FirstSector", 0x08000000, 0x8000, debug::FlashResult::done},
                      EraseCase{"FourSmallSectorsAndTheMiddleOne", 0x08000000, 0x40000, debug::FlashResult::done},
                      EraseCase{"LastSector", 0x080C0000, 0x40000, debug::FlashResult::done},
                      EraseCase{"SectorThroughTheItcmView", 0x00208000, 0x8000, debug::FlashResult::done},
                      EraseCase{"LastSectorThroughTheItcmView", 0x002C0000, 0x40000, debug::FlashResult::done},
                      // Below 0x00200000 there is ITCM RAM and nothing: no view of the flash.
                      EraseCase{"ItcmRam", 0x00000000, 0x4000, debug::FlashResult::not_flash},
                      EraseCase{"BelowTheItcmView", 0x00008000, 0x8000, debug::FlashResult::not_flash},
                      EraseCase{"HalfASector", 0x08000000, 0x4000, debug::FlashResult::not_block_aligned},
                      EraseCase{"StartInsideASector", 0x08001000, 0x7000, debug::FlashResult::not_block_aligned},
                      EraseCase{"EndInsideTheMiddleSector", 0x08018000, 0x18000,
                                debug::FlashResult::not_block_aligned},
                      EraseCase{"SmallSectorSizeInTheBigSectors", 0x08040000, 0x8000,
                                debug::FlashResult::not_block_aligned},
                      EraseCase{"PastTheEnd", 0x080C0000, 0x80000, debug::FlashResult::not_flash},
                      EraseCase{"Sram", 0x20000000, 0x8000, debug::FlashResult::not_flash}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTargetTest, FlashEraseSetsItsSectorAndProgrammingOnlyClearsBits) {
  const std::array<uint8_t, 4> pattern{0x0F, 0x3C, 0x00, 0xFF};
  ASSERT_EQ(target.write_memory(0x08007FFC, pattern), 4U);  // the end of sector 0
  ASSERT_EQ(target.write_memory(0x08008000, pattern), 4U);  // the start of sector 1
  ASSERT_EQ(target.flash_erase(0x08000000, 0x8000), debug::FlashResult::done);
  EXPECT_EQ(word(0x08007FFC), 0xFFFFFFFFU);
  EXPECT_EQ(word(0x08008000), 0xFF003C0FU);  // the next sector keeps its contents
  // NOR cells: a write over bytes that were not erased leaves the AND of old and new.
  const std::array<uint8_t, 4> over{0xF0, 0xFF, 0x0F, 0x00};
  ASSERT_EQ(target.flash_write(0x08008000, over), debug::FlashResult::done);
  EXPECT_EQ(word(0x08008000), 0x00003C00U);
  ASSERT_EQ(target.flash_write(0x08007FFC, over), debug::FlashResult::done);
  EXPECT_EQ(word(0x08007FFC), 0x000FFFF0U);
  EXPECT_EQ(word(0x00207FFC), 0x000FFFF0U);  // the ITCM view shows the same flash
  EXPECT_EQ(target.flash_write(0x080FFFFE, over), debug::FlashResult::not_flash);
  EXPECT_EQ(target.flash_write(0x20000000, over), debug::FlashResult::not_flash);
}

// Code that already ran from flash is translated; reprogramming the flash must make the core run the new code,
// after an erase and also when a write only clears bits of what ran, whichever view it ran through and
// whichever view GDB programmed.
struct FlashViews {
  const char* name;
  uint32_t programmed_at;  // the sector as GDB erases and writes it
  uint32_t runs_at;        // the same sector where the core runs it
};

class ReprogrammedFlash : public BoardTargetTest, public ::testing::WithParamInterface<FlashViews> {};

TEST_P(ReprogrammedFlash, RunsTheNewCodeInPlaceOfWhatRanThere) {
  const uint32_t sector = GetParam().programmed_at;
  const uint32_t runs_at = GetParam().runs_at;
  const auto program_flash = [&](uint8_t value, bool erase) {
    if (erase) {
      ASSERT_EQ(target.flash_erase(sector, 0x8000), debug::FlashResult::done);
    }
    const uint16_t movs = thumb::movs_r4(value);
    const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(movs), static_cast<uint8_t>(movs >> 8),
                                       static_cast<uint8_t>(thumb::branch_to_self),
                                       static_cast<uint8_t>(thumb::branch_to_self >> 8)};
    ASSERT_EQ(target.flash_write(sector, bytes), debug::FlashResult::done);
    target.flash_done();
    target.write_register(CoreRegister::pc, runs_at);
    resume();
  };
  program_flash(3, true);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 3U);
  program_flash(2, true);
  EXPECT_EQ(reg(UC_ARM_REG_R4), 2U);
  program_flash(0, false);  // movs r4,#2 -> movs r4,#0: bits cleared in place
  EXPECT_EQ(reg(UC_ARM_REG_R4), 0U);
  // Erased and not written: the old movs is gone (0xFFFF is no instruction), so r4 keeps what it holds.
  ASSERT_EQ(target.flash_erase(sector, 0x8000), debug::FlashResult::done);
  target.write_register(static_cast<CoreRegister>(4), 9);  // r4
  target.write_register(CoreRegister::pc, runs_at);
  resume();
  EXPECT_EQ(reg(UC_ARM_REG_R4), 9U);
}

INSTANTIATE_TEST_SUITE_P(Views, ReprogrammedFlash,
                         ::testing::Values(FlashViews{"Axim", 0x08010000, 0x08010000},
                                           FlashViews{"RunThroughItcm", 0x08010000, 0x00210000},
                                           FlashViews{"ProgrammedThroughItcm", 0x00210000, 0x08010000},
                                           FlashViews{"Itcm", 0x00210000, 0x00210000}),
                         [](const auto& info) { return std::string(info.param.name); });

// GDB ignores a memory map whose regions overlap, and refuses addresses outside every region.
TEST(BoardMemoryMap, RegionsAreOrderedDisjointAndGiveTheFlashItsSectors) {
  const auto regions = debug::board_memory_regions();
  for (size_t i = 1; i < regions.size(); ++i) {
    EXPECT_GE(regions[i].start, uint64_t{regions[i - 1].start} + regions[i - 1].length) << regions[i].what;
  }
  struct Flash {
    uint32_t start;
    uint32_t length;
    uint32_t block;
  };
  // Both views of the flash, at 0x00200000 (ITCM) and 0x08000000 (AXIM), with the same sectors.
  for (const uint32_t base : {0x00200000U, 0x08000000U}) {
    SCOPED_TRACE(::testing::Message() << "the flash at " << std::hex << base);
    std::vector<Flash> flash;
    for (const auto& region : regions) {
      if (region.block_size != 0 && region.start - base < 0x100000U) {
        flash.push_back({region.start, region.length, region.block_size});
      }
    }
    ASSERT_EQ(flash.size(), 3U);
    EXPECT_EQ(flash[0].start, base);
    EXPECT_EQ(flash[0].length, 4 * 0x8000U);
    EXPECT_EQ(flash[0].block, 0x8000U);
    EXPECT_EQ(flash[1].start, base + 0x20000U);
    EXPECT_EQ(flash[1].length, 0x20000U);
    EXPECT_EQ(flash[1].block, 0x20000U);
    EXPECT_EQ(flash[2].start, base + 0x40000U);
    EXPECT_EQ(flash[2].length, 3 * 0x40000U);
    EXPECT_EQ(flash[2].block, 0x40000U);
  }
  EXPECT_EQ(std::count_if(regions.begin(), regions.end(), [](const debug::MapRegion& r) { return r.block_size != 0; }),
            6);
  // ITCM RAM is RAM, all of it and no more.
  const auto itcm = std::find_if(regions.begin(), regions.end(), [](const debug::MapRegion& r) { return r.start == 0; });
  ASSERT_NE(itcm, regions.end());
  EXPECT_EQ(itcm->length, 0x4000U);
  EXPECT_EQ(itcm->block_size, 0U);
  const auto inside = [&](uint32_t address) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const debug::MapRegion& r) { return address - r.start < r.length; });
  };
  // Every address the board answers at is inside a region, so GDB reaches it; where nothing answers, GDB
  // refuses the address itself.
  for (const uint32_t address : {0x20000000U, 0x2004FFFCU, 0x40023800U, 0x40024000U, 0x50000000U, 0xA0001000U,
                                 0xC0000000U, 0xE000ED00U, 0x00000000U, 0x00003FFCU, 0x00200000U, 0x002FFFFCU}) {
    EXPECT_TRUE(inside(address)) << std::hex << address;
  }
  for (const uint32_t address : {0x00004000U, 0x001FFFFCU, 0x00300000U, 0x07FFFFFCU}) {
    EXPECT_FALSE(inside(address)) << std::hex << address;
  }
}

TEST_F(BoardTargetTest, RegistersMapToTheCore) {
  target.write_register(CoreRegister::r12, 0x1234);
  EXPECT_EQ(reg(UC_ARM_REG_R12), 0x1234U);
  target.write_register(static_cast<CoreRegister>(static_cast<int>(CoreRegister::s0) + 31), float_bits(2.5F));
  EXPECT_EQ(reg(UC_ARM_REG_S31), float_bits(2.5F));
  EXPECT_EQ(target.read_register(CoreRegister::msp), stack_top);
  // The core is always in Thumb state, and the debugger's xPSR says so.
  EXPECT_NE(target.read_register(CoreRegister::xpsr) & (1U << 24), 0U);
  target.write_register(CoreRegister::pc, thread + 2);
  EXPECT_EQ(target.step().reason, StopReason::step);
  EXPECT_EQ(target.read_register(CoreRegister::pc), store_at);
}

}  // namespace
}  // namespace vboard::testing
