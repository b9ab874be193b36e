// The real image damaged or misused in the ways a core meets: each ends as an outcome of the run with its cause,
// never as a board failure. The damaged images are made here from the real one, in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/memory_map.hpp"
#include "board_run.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t vector_words = exception_slots;  // the initial SP, 15 system vectors and the 98 interrupts

void put_word(ElfImage& image, uint32_t address, uint32_t value) {
  for (auto& segment : image.segments) {
    if (address >= segment.physical_address && address + 4 <= segment.physical_address + segment.bytes.size()) {
      for (uint32_t b = 0; b < 4; ++b) {
        segment.bytes[address - segment.physical_address + b] = static_cast<uint8_t>(value >> (8 * b));
      }
      return;
    }
  }
  FAIL() << "no segment holds " << address;
}

uint32_t image_word(const ElfImage& image, uint32_t address) {
  for (const auto& segment : image.segments) {
    if (address >= segment.physical_address && address + 4 <= segment.physical_address + segment.bytes.size()) {
      uint32_t value = 0;
      for (uint32_t b = 0; b < 4; ++b) {
        value |= static_cast<uint32_t>(segment.bytes[address - segment.physical_address + b]) << (8 * b);
      }
      return value;
    }
  }
  return 0xFFFFFFFF;  // erased flash
}

void fill_vectors(ElfImage& image, uint32_t value) {
  for (uint32_t i = 0; i < vector_words; ++i) {
    put_word(image, memory_map::flash_base + 4 * i, value);
  }
}

struct GuestFaultCase {
  const char* name;
  std::function<void(ElfImage&)> damage;
  RunOptions options;
  const char* outcome;
  const char* cause;   // part of the report's cause; empty when the outcome has none
  uint32_t cfsr_bits;  // set in CFSR at the end (0: not checked)
};

class GuestFault : public ::testing::TestWithParam<GuestFaultCase> {};

TEST_P(GuestFault, IsAnOutcomeWithItsCause) {
  const auto& param = GetParam();
  ElfImage image = firmware();
  if (param.damage) {
    param.damage(image);
  }
  RunOptions options = param.options;
  options.time_limit_ms = 100;
  FirmwareRun run(image, options);
  const RunReport report = run.run();
  EXPECT_EQ(report.outcome, param.outcome);
  EXPECT_EQ(report.exit_code(), 2);
  if (*param.cause != '\0') {
    ASSERT_TRUE(report.cause.has_value());
    EXPECT_NE(report.cause->find(param.cause), std::string::npos) << *report.cause;
  } else {
    EXPECT_FALSE(report.cause.has_value()) << *report.cause;
  }
  if (param.cfsr_bits != 0) {
    EXPECT_EQ(run.read_value("0xE000ED28") & param.cfsr_bits, param.cfsr_bits) << "CFSR";
  }
  // Whatever the core did, the code in flash is the image's.
  for (uint32_t address = memory_map::flash_base; address < memory_map::flash_base + 0x2000; address += 4) {
    ASSERT_EQ(run.machine().debug_read(address, 4), image_word(image, address)) << address;
  }
}

RunOptions with_sets(std::vector<Assignment> sets, uint64_t observe_us = 5000) {
  RunOptions options;
  options.sets = std::move(sets);
  options.observe_us = observe_us;
  return options;
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestFault,
                         ::testing::Values(
                             // SP 0xFFFFFFFC, PC in the execute-never system region: the fault cannot even be stacked.
                             GuestFaultCase{"ErasedVectorTable",
                                            [](ElfImage& image) { fill_vectors(image, 0xFFFFFFFF); },
                                            {},
                                            "lockup",
                                            "MMFSR.IACCVIOL",
                                            fault_status::stkerr},
                             GuestFaultCase{"ZeroedVectorTable",
                                            [](ElfImage& image) { fill_vectors(image, 0); },
                                            {},
                                            "lockup",
                                            "UFSR.INVSTATE",
                                            fault_status::stkerr},
                             GuestFaultCase{"NoFlashSegment",
                                            [](ElfImage& image) {
                                              std::erase_if(image.segments, [](const LoadSegment& segment) {
                                                return segment.physical_address < memory_map::sram_base;
                                              });
                                            },
                                            {},
                                            "lockup",
                                            "BFSR.STKERR",
                                            0},
                             // The startup's first instruction takes the invalid-state fault; the stack is good, so the
                             // hard fault handler (Default_Handler) runs.
                             GuestFaultCase{"ResetVectorWithoutThumbBit",
                                            [](ElfImage& image) {
                                              put_word(image, memory_map::flash_base + 4,
                                                       image_word(image, memory_map::flash_base + 4) & ~1U);
                                            },
                                            {},
                                            "default_handler",
                                            "",
                                            fault_status::invstate},
                             GuestFaultCase{"VectorTableInUnmappedMemory", nullptr,
                                            with_sets({{"0xE000ED08", 0x30000000}}), "lockup", "HFSR.VECTTBL", 0},
                             // SysTick every two cycles: its handler is pending again before it returns.
                             GuestFaultCase{"SysTickStorm", nullptr,
                                            with_sets({{"0xE000E014", 1}, {"0xE000E010", 7}}, 1000), "storm",
                                            "SysTick (handler SysTick_Handler)", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A result variable the image places outside memory is left out of the report, with a warning, not an error.
TEST(GuestFault, AResultVariableOutsideMemoryIsNotRead) {
  ElfImage image = firmware();
  SymbolTable moved;
  for (Symbol symbol : image.symbols.all()) {
    if (symbol.name == "refIndex") {
      symbol.address = 0x30000000;
    }
    moved.add(symbol);
  }
  image.symbols = moved;
  const RunReport report = FirmwareRun(image, RunOptions{}).run();
  EXPECT_EQ(report.outcome, "idle");
  EXPECT_EQ(report.test_index, 213U);
  EXPECT_FALSE(report.ref_index.has_value());
  const auto warned = std::find_if(report.warnings.begin(), report.warnings.end(), [](const LogEntry& entry) {
    return entry.message.find("refIndex lies at 0x30000000") != std::string::npos;
  });
  EXPECT_NE(warned, report.warnings.end()) << "beside the LTDC scanning the unstarted SDRAM, which every boot warns of";
}

// VTOR moved where no memory is: the report's interrupt table names no handler rather than failing.
TEST(GuestFault, AnUnreadableVectorTableNamesNoHandlers) {
  RunOptions options = with_sets({{"0xE000ED08", 0x30000000}});
  const RunReport report = boot(options);
  ASSERT_EQ(report.outcome, "lockup");
  ASSERT_FALSE(report.interrupts.empty());
  for (const auto& line : report.interrupts) {
    EXPECT_EQ(line.handler, "?") << line.number;
  }
}

}  // namespace
}  // namespace vboard::testing
