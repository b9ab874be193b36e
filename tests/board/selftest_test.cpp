/*
 * Runs the firmware's FFT self-test on the emulated board and checks how each run ends, which bin
 * index it reports and what the transform leaves in memory. A table of cases changes firmware
 * variables or raises interrupts from the start of main, while the later tests start after
 * bring-up. Numeric results are read back from guest memory once the run has gone idle. With
 * HAVE_HOST_DSP defined, the same input also goes through the DSP functions on the host, which
 * supplies the reference bits and the position of the unordered peak.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <optional>
#include <vector>

#include "board_run.hpp"

#ifdef HAVE_HOST_DSP
#include "arm_const_structs.h"
#include "arm_math.h"
#include "data.h"
#endif

namespace vboard::testing {
namespace {

// An empty test_index leaves the reported index unchecked, as for runs that stop in Fft_init or in
// a default handler.
struct OutcomeCase {
  const char* name;
  std::vector<Assignment> sets;
  std::vector<std::string> raises;
  const char* outcome;
  const char* spin_symbol;
  int exit_code;
  std::optional<uint32_t> test_index;
};

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, EndsWhereTheFirmwareSpins) {
  const auto& param = GetParam();
  RunOptions options;
  options.sets = param.sets;
  options.raises = param.raises;
  const auto report = prepare_at_main(options)->run();
  EXPECT_EQ(report.outcome, param.outcome);
  EXPECT_EQ(report.spin_symbol, param.spin_symbol);
  EXPECT_EQ(report.exit_code(), param.exit_code);
  if (param.test_index) {
    EXPECT_EQ(report.test_index, param.test_index);
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(report.guest_errors.empty()) << report.guest_errors.front().message;
}

// The flag cases use 256 because it is nonzero as a word but 0 in its low byte. The IRQ5 cases
// differ in one write: 0x20 is bit 5 of the interrupt enable register at 0xE000E100, and without
// it the raised line stays pending and the run still ends idle.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"StoredSignalPasses", {}, {}, "idle", "main", 0, 213},
        OutcomeCase{"OtherExpectedBinFails", {{"refIndex", 214}}, {}, "selftest_failed", "Fft_process", 1, 213},
        OutcomeCase{"DirectionLowByteZeroStillForward", {{"ifftFlag", 256}}, {}, "idle", "main", 0, 213},
        OutcomeCase{"InverseTransformPasses", {{"ifftFlag", 1}}, {}, "idle", "main", 0, 213},
        // Only the ordering flag's low byte is passed on: 256 asks for no reordering, and the peak moves.
        OutcomeCase{"OrderingLowByteZeroLeavesTheInternalOrder",
                    {{"doBitReverse", 256}},
                    {},
                    "selftest_failed",
                    "Fft_process",
                    1,
                    std::nullopt},
        OutcomeCase{"HeapWithoutRoomStopsInFftInit",
                    {{"sbrk_heap_end", 0x2004F000}},
                    {},
                    "alloc_failed",
                    "Fft_init",
                    1,
                    std::nullopt},
        OutcomeCase{"NmiEndsInDefaultHandler", {}, {"NMI"}, "default_handler", "Default_Handler", 2, std::nullopt},
        OutcomeCase{"EnabledInterruptWithoutHandlerEndsInDefaultHandler",
                    {{"0xE000E100", 0x20}},
                    {"IRQ5"},
                    "default_handler",
                    "Default_Handler",
                    2,
                    std::nullopt},
        OutcomeCase{"PendingButDisabledInterruptIsNotTaken", {}, {"IRQ5"}, "idle", "main", 0, 213}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelfTest, PassLeavesTheSpectrumInTheBlock) {
  auto run = prepare_after_bring_up();
  const auto report = run->run();
  ASSERT_EQ(report.outcome, "idle");
  const uint32_t block = symbol_address("testInput_f32_10khz");
  // The transform overwrites its input with interleaved real and imaginary floats, so bin 0 is the
  // first two words of the block.
  const float dc = as_float(run->machine().debug_read(block, 4));
  const float dc_imaginary = as_float(run->machine().debug_read(block + 4, 4));
  EXPECT_EQ(dc, std::strtof("-89.44595", nullptr));
  EXPECT_EQ(dc_imaginary, 0.0F);
  // Negative zero compares equal to 0.0F, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(dc_imaginary));
}

TEST(SelfTest, InverseTransformDividesTheMagnitudeByExactly1024) {
  const auto magnitude_213 = [](uint32_t ifft_flag) {
    RunOptions options;
    options.sets = {{"ifftFlag", ifft_flag}};
    auto run = prepare_after_bring_up(options);
    const auto report = run->run();
    EXPECT_EQ(report.outcome, "idle");
    // Fft_output_array holds a pointer: its value is the buffer's address, and bin 213 lies 4 *
    // 213 = 852 bytes in.
    const uint32_t buffer = run->read_value("Fft_output_array");
    return as_float(run->machine().debug_read(buffer + 4 * 213, 4));
  };
  const float forward = magnitude_213(0);
  const float inverse = magnitude_213(1);
  // Rules out an empty buffer, for which 0 == 0 / 1024 would pass below. Exact equality is fair
  // there because dividing by a power of two only lowers the float's exponent.
  EXPECT_GT(forward, 300.0F);
  EXPECT_EQ(inverse, forward / 1024.0F);
}

#ifdef HAVE_HOST_DSP
// Where the strongest bin lands when the transform leaves its internal order, computed by the host DSP kit.
uint32_t host_peak_without_reordering() {
  // A copy, since arm_cfft_f32 works in place; 2048 floats make 1024 complex points.
  std::vector<float32_t> block(testInput_f32_10khz, testInput_f32_10khz + 2048);
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, block.data(), 0, 0);
  std::vector<float32_t> magnitudes(1024);
  arm_cmplx_mag_f32(block.data(), magnitudes.data(), 1024);
  float32_t peak = 0;
  uint32_t index = 0;
  arm_max_f32(magnitudes.data(), 1024, &peak, &index);
  return index;
}

// The verdict rests on the last bit of two magnitudes, so the image must compute exactly what the host kit does.
TEST(SelfTest, TargetSpectrumAndMagnitudesAreBitIdenticalToTheHostKit) {
  std::vector<float32_t> spectrum(testInput_f32_10khz, testInput_f32_10khz + 2048);
  arm_cfft_f32(&arm_cfft_sR_f32_len1024, spectrum.data(), 0, 1);
  std::vector<float32_t> magnitudes(1024);
  arm_cmplx_mag_f32(spectrum.data(), magnitudes.data(), 1024);

  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  const uint32_t block = symbol_address("testInput_f32_10khz");
  const uint32_t buffer = run->read_value("Fft_output_array");
  // Comparing bit patterns also tells 0.0 from -0.0, which a float comparison would not.
  const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  int differences = 0;
  for (uint32_t i = 0; i < 2048; ++i) {
    differences += run->machine().debug_read(block + 4 * i, 4) != bits(spectrum[i]) ? 1 : 0;
  }
  for (uint32_t k = 0; k < 1024; ++k) {
    differences += run->machine().debug_read(buffer + 4 * k, 4) != bits(magnitudes[k]) ? 1 : 0;
  }
  EXPECT_EQ(differences, 0) << "words where the image and the host kit differ";
}

TEST(SelfTest, NoReorderingFailsAtTheInternalPositionOfThePeak) {
  const uint32_t expected = host_peak_without_reordering();
  // If the peak stayed at 213 without reordering, the failure expected below could not show that
  // the flag had any effect.
  ASSERT_NE(expected, 213U);
  RunOptions options;
  options.sets = {{"doBitReverse", 0}};
  const auto report = prepare_after_bring_up(options)->run();
  EXPECT_EQ(report.outcome, "selftest_failed");
  EXPECT_EQ(report.test_index, expected);
}
#endif

TEST(SelfTest, ProfileCountsTheThreeDspSteps) {
  const auto report = prepare_after_bring_up()->run();
  ASSERT_EQ(report.profile.size(), 3U);
  for (const auto& [name, count] : report.profile) {
    EXPECT_GT(count, 0U) << name;
  }
  EXPECT_GT(report.profile.at("arm_cfft_f32"), report.profile.at("arm_cmplx_mag_f32"));
  // The sum must stay below the run's total because other code executes too; a larger sum would
  // mean instructions counted under more than one name.
  EXPECT_LT(
      report.profile.at("arm_cfft_f32") + report.profile.at("arm_cmplx_mag_f32") + report.profile.at("arm_max_f32"),
      report.instructions);
}

}  // namespace
}  // namespace vboard::testing
