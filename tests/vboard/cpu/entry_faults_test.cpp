// Faults of exception entry and return themselves: a frame that cannot be stacked or unstacked, a vector that
// cannot be fetched or lacks the Thumb bit, and the damaged vector tables a boot can meet.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/elf_image.hpp"
#include "thumb_fixture.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr uint32_t scb_vtor = 0xE000ED08;
constexpr uint32_t scb_cfsr = 0xE000ED28;
constexpr uint32_t scb_hfsr = 0xE000ED2C;
constexpr uint32_t unmapped = 0x30000000;  // between SRAM and the peripherals: nothing answers there

class EntryFaultTest;

struct EntryFaultCase {
  const char* name;
  std::function<void(EntryFaultTest&)> setup;
  std::optional<int> ends_in;  // the exception whose handler the core ends in; none for a lockup
  uint32_t cfsr;
  uint32_t hfsr;
  const char* cause;                // part of the lockup's cause
  uint32_t lockup_pc = 0x20001000;  // the PC the chain of faults began at (the fixture's thread code)
};

class EntryFaultTest : public ThumbFixture, public ::testing::WithParamInterface<EntryFaultCase> {
 public:
  using ThumbFixture::board;
  using ThumbFixture::code;
  using ThumbFixture::handler;
  using ThumbFixture::pend_irq;
  using ThumbFixture::thread;
  using ThumbFixture::vectors;
};

TEST_P(EntryFaultTest, EndsAsTheArchitectureSays) {
  const auto& param = GetParam();
  code(thread, {thumb::branch_to_self});
  param.setup(*this);
  const StopInfo stop = run();
  EXPECT_EQ(board.debug_read(scb_cfsr, 4), param.cfsr);
  EXPECT_EQ(board.debug_read(scb_hfsr, 4), param.hfsr);
  if (!param.ends_in) {
    ASSERT_EQ(stop.kind, StopKind::lockup);
    EXPECT_EQ(stop.pc, param.lockup_pc);
    EXPECT_NE(board.exception_unit().lockup_cause().find(param.cause), std::string::npos)
        << board.exception_unit().lockup_cause();
    return;
  }
  ASSERT_EQ(stop.kind, StopKind::spin) << board.exception_unit().lockup_cause();
  EXPECT_EQ(stop.pc, handler(*param.ends_in));
  EXPECT_EQ(reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(*param.ends_in));
}

constexpr uint32_t msr_msp_r1_first = 0xF381;  // msr msp, r1
constexpr uint32_t msr_msp_r1_second = 0x8808;

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFaultTest,
    ::testing::Values(
        EntryFaultCase{"StackInUnmappedMemory",
                       [](EntryFaultTest& t) {
                         t.board.engine().set_reg(UC_ARM_REG_MSP, unmapped + 0x100);
                         t.pend_irq(0);
                       },
                       std::nullopt, fault_status::stkerr, fault_status::hfsr_forced, "BFSR.STKERR"},
        EntryFaultCase{"StackBelowSram",
                       [](EntryFaultTest& t) {
                         t.board.engine().set_reg(UC_ARM_REG_MSP, 0x20000008);
                         t.pend_irq(0);
                       },
                       std::nullopt, fault_status::stkerr, fault_status::hfsr_forced, "0x1fffffe8 is not writable"},
        EntryFaultCase{"StackInFlash",
                       [](EntryFaultTest& t) {
                         t.board.engine().set_reg(UC_ARM_REG_MSP, 0x08001000);
                         t.pend_irq(0);
                       },
                       std::nullopt, fault_status::stkerr, fault_status::hfsr_forced, "0x08000fe0 is not writable"},
        // The fault's own handler stacks on a good stack: only the first entry failed.
        EntryFaultCase{"StackingFaultToAnEnabledBusFault",
                       [](EntryFaultTest& t) {
                         t.board.debug_write(0xE000ED24, 4, 1U << 17);     // SHCSR BUSFAULTENA
                         t.board.engine().set_reg(UC_ARM_REG_CONTROL, 2);  // thread on PSP
                         t.board.engine().set_reg(UC_ARM_REG_PSP, unmapped + 0x100);
                         t.board.exceptions().set_priority_field(first_irq, 0x80);  // below the bus fault's
                         t.pend_irq(0);
                       },
                       bus_fault, fault_status::stkerr, 0, ""},
        EntryFaultCase{"VectorTableInUnmappedMemory",
                       [](EntryFaultTest& t) {
                         t.board.debug_write(scb_vtor, 4, unmapped);
                         t.pend_irq(0);
                       },
                       std::nullopt, 0, fault_status::hfsr_vecttbl, "HFSR.VECTTBL"},
        EntryFaultCase{"VectorWithoutThumbBit",
                       [](EntryFaultTest& t) {
                         t.board.engine().write_u32(t.vectors + 4 * first_irq, t.handler(first_irq));
                         t.pend_irq(0);
                       },
                       hard_fault, fault_status::invstate, fault_status::hfsr_forced, ""},
        EntryFaultCase{"UnstackingFromUnmappedMemory",
                       [](EntryFaultTest& t) {
                         t.code(t.handler(first_irq), {msr_msp_r1_first, msr_msp_r1_second, thumb::bx_lr});
                         t.board.engine().set_reg(UC_ARM_REG_R1, unmapped);
                         t.pend_irq(0);
                       },
                       std::nullopt, fault_status::unstkerr | fault_status::stkerr, fault_status::hfsr_forced,
                       "BFSR.UNSTKERR", 0xFFFFFFF9}),
    [](const auto& info) { return std::string(info.param.name); });

// Stacking meets the bus rules of a store: the frame that would land in flash is refused and the code stays.
TEST(StackingIntoFlash, LeavesTheCodeAsItWas) {
  Machine board;
  ElfImage image;
  LoadSegment segment{.physical_address = 0x08000000, .memory_size = 0x1000, .bytes = {}};
  for (uint32_t i = 0; i < segment.memory_size; ++i) {
    segment.bytes.push_back(static_cast<uint8_t>(0xA5 ^ i));
  }
  // SP just past the segment, reset at 0x08000101 (b . there), the SysTick vector to the same place.
  const auto put = [&](uint32_t offset, uint32_t value) {
    for (uint32_t b = 0; b < 4; ++b) {
      segment.bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
    }
  };
  put(0, 0x08001000);
  put(4, 0x08000101);
  put(4 * systick, 0x08000101);
  put(0x100, thumb::branch_to_self);
  image.segments.push_back(segment);
  board.load(image);
  board.reset();
  std::vector<uint8_t> before(0x100);
  board.engine().read_memory(0x08000F00, before);
  board.exceptions().set_pending(systick, true);

  EXPECT_EQ(board.run(RunLimits{.instructions = 1000}).kind, StopKind::lockup);
  std::vector<uint8_t> after(0x100);
  board.engine().read_memory(0x08000F00, after);
  EXPECT_TRUE(after == before) << "the frame overwrote flash";
}

// A small generator of damaged images: the first words of flash, and code at 0x08000100 and 0x08000200 (b .).
struct BootCase {
  const char* name;
  std::optional<std::vector<uint32_t>> vector_words;  // none: no flash segment at all (erased flash)
  StopKind kind;
  uint32_t pc;  // where the core spins, or the PC the lockup began at
  uint32_t cfsr;
  const char* cause;
};

class BootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootTest, TheResetVectorDecidesWhereTheCoreStarts) {
  const auto& param = GetParam();
  Machine board;
  if (param.vector_words) {
    LoadSegment segment{.physical_address = 0x08000000, .memory_size = 0x400, .bytes = {}};
    segment.bytes.assign(0x400, 0);
    for (size_t i = 0; i < param.vector_words->size(); ++i) {
      for (size_t b = 0; b < 4; ++b) {
        segment.bytes[4 * i + b] = static_cast<uint8_t>((*param.vector_words)[i] >> (8 * b));
      }
    }
    for (const uint32_t code : {0x100U, 0x200U}) {
      segment.bytes[code] = static_cast<uint8_t>(thumb::branch_to_self);
      segment.bytes[code + 1] = static_cast<uint8_t>(thumb::branch_to_self >> 8);
    }
    ElfImage image;
    image.segments.push_back(segment);
    board.load(image);
  }
  board.reset();
  const StopInfo stop = board.run(RunLimits{.instructions = 1000});
  EXPECT_EQ(stop.kind, param.kind) << board.exception_unit().lockup_cause();
  EXPECT_EQ(stop.pc, param.pc);
  EXPECT_EQ(board.debug_read(scb_cfsr, 4) & param.cfsr, param.cfsr);
  EXPECT_NE(board.exception_unit().lockup_cause().find(param.cause), std::string::npos)
      << board.exception_unit().lockup_cause();
}

constexpr uint32_t good_sp = 0x20001000;

INSTANTIATE_TEST_SUITE_P(
    Images, BootTest,
    ::testing::Values(
        BootCase{"GoodVectors", std::vector<uint32_t>{good_sp, 0x08000101, 0x08000201, 0x08000201}, StopKind::spin,
                 0x08000100, 0, ""},
        // The first fetch takes the invalid-state fault; the hard fault handler is entered with the frame.
        BootCase{"ResetVectorWithoutThumbBit", std::vector<uint32_t>{good_sp, 0x08000100, 0x08000201, 0x08000201},
                 StopKind::spin, 0x08000200, fault_status::invstate, ""},
        // Erased flash: SP 0xFFFFFFFC, PC 0xFFFFFFFE in the execute-never system region, no stack for the fault.
        BootCase{"ErasedFlash", std::nullopt, StopKind::lockup, 0xFFFFFFFE,
                 fault_status::iaccviol | fault_status::stkerr, "MMFSR.IACCVIOL"},
        BootCase{"ZeroedVectorTable", std::vector<uint32_t>{0, 0, 0, 0}, StopKind::lockup, 0,
                 fault_status::invstate | fault_status::stkerr, "UFSR.INVSTATE"}),
    [](const auto& info) { return std::string(info.param.name); });

// BOOT pin low, factory BOOT_ADD0: the core boots from 0x00200000, the flash's ITCM view (RM0385 "Boot
// configuration"), and VTOR points there until the image moves it, so an exception taken first fetches its vector
// there too. ITCM RAM at 0 holds a vector table of its own that the boot must not take, and keeps its contents
// over either reset. The image: SP, reset at 0x08000101 (svc 0; b .), the SVCall vector at 0x08000201 (b .).
TEST(BootAddress, ResetTakesTheVectorsOfTheFlashItcmViewAndVtorPointsThere) {
  Machine board;
  LoadSegment segment{.physical_address = 0x08000000, .memory_size = 0x400, .bytes = std::vector<uint8_t>(0x400)};
  const auto put = [&](uint32_t offset, uint32_t value) {
    for (uint32_t b = 0; b < 4; ++b) {
      segment.bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
    }
  };
  put(0, good_sp);
  put(4, 0x08000101);
  put(4 * svcall, 0x08000201);
  put(0x100, thumb::svc_0 | (uint32_t{thumb::branch_to_self} << 16));
  put(0x200, thumb::branch_to_self);
  ElfImage image;
  image.segments.push_back(segment);
  board.load(image);
  for (uint32_t word = 0; word < 16; ++word) {
    board.engine().write_u32(4 * word, 0x20010001 + 0x100 * word);  // ITCM RAM
  }

  for (const ResetKind kind : {ResetKind::power_on, ResetKind::system}) {
    SCOPED_TRACE(kind == ResetKind::power_on ? "power-on reset" : "system reset");
    board.reset(kind);
    EXPECT_EQ(board.engine().reg(UC_ARM_REG_MSP), good_sp);
    EXPECT_EQ(board.pc(), 0x08000100U);
    EXPECT_EQ(board.debug_read(scb_vtor, 4), 0x00200000U);
    EXPECT_EQ(board.exceptions().vtor, 0x00200000U);
    EXPECT_EQ(board.debug_read(0x40013800, 4) & 1U, 0U);  // SYSCFG MEMRMP MEM_BOOT: the BOOT pin, low
    EXPECT_EQ(board.debug_read(0x40023C18, 4), 0x00400080U);  // FLASH OPTCR1: BOOT_ADD1 0x0040, BOOT_ADD0 0x0080
    EXPECT_EQ(board.engine().read_u32(0x3C), 0x20010F01U) << "ITCM RAM lost its contents";

    const StopInfo stop = board.run(RunLimits{.instructions = 100});
    EXPECT_EQ(stop.kind, StopKind::spin) << board.exception_unit().lockup_cause();
    EXPECT_EQ(stop.pc, 0x08000200U);
    EXPECT_EQ(board.engine().reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(svcall));
  }
}

}  // namespace
}  // namespace vboard::testing
