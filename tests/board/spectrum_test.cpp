// The spectrum the report carries is the image's magnitude buffer: every value equals the word a debugger-style
// --print reads at the same place, for a passing and a failing self-test; without a buffer it says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/hex.hpp"
#include "cli_run.hpp"

namespace {

using vboard::testing::vboard;

const std::string image = std::string(" ") + FIRMWARE_ELF;
constexpr unsigned bins = 1024;

uint32_t bits_of(double value) {
  const auto single = static_cast<float>(value);
  uint32_t bits = 0;
  std::memcpy(&bits, &single, sizeof bits);
  return bits;
}

nlohmann::json parsed(const vboard::testing::CliResult& result, int exit_code) {
  EXPECT_EQ(result.exit_code, exit_code) << result.err;
  return nlohmann::json::parse(result.out);
}

nlohmann::json run_json(const std::string& options, int exit_code) {
  return parsed(vboard("run" + image + " --json " + options), exit_code);
}

// The same from the board saved at Fft_init: for options that act from there on (what the self-test reads is
// only read after Fft_init, the spectrum and the prints at the end).
nlohmann::json run_json_after_bring_up(const std::string& options, int exit_code) {
  return parsed(vboard::testing::vboard_after_bring_up("--json " + options), exit_code);
}

struct SpectrumCase {
  const char* name;
  std::string options;
  int exit_code;
  uint32_t bin_expected;
};

class SpectrumTest : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(SpectrumTest, MagnitudesAreTheBufferReadThroughPrint) {
  const auto& param = GetParam();
  const auto report = run_json_after_bring_up("--spectrum --print Fft_output_array " + param.options, param.exit_code);
  const auto& spectrum = report.at("spectrum");
  EXPECT_EQ(spectrum.at("buffer"), report.at("values").at("Fft_output_array"));
  EXPECT_EQ(spectrum.at("bin_found"), report.at("testIndex"));
  EXPECT_EQ(spectrum.at("bin_expected"), param.bin_expected);
  EXPECT_EQ(spectrum.at("outcome"), report.at("outcome"));
  ASSERT_EQ(spectrum.at("bins"), bins);
  ASSERT_EQ(spectrum.at("magnitudes").size(), bins);

  // A second run of the same image with the same options reads every word of the buffer the first one named.
  const uint32_t buffer = spectrum.at("buffer");
  std::ostringstream addresses;
  for (unsigned bin = 0; bin < bins; ++bin) {
    addresses << (bin == 0 ? "" : ",") << vboard::hex32(buffer + 4 * bin);
  }
  const auto words =
      run_json_after_bring_up("--print " + addresses.str() + " " + param.options, param.exit_code).at("values");
  unsigned differing = 0;
  for (unsigned bin = 0; bin < bins; ++bin) {
    const uint32_t word = words.at(vboard::hex32(buffer + 4 * bin));
    const uint32_t reported = bits_of(spectrum.at("magnitudes").at(bin).get<double>());
    if (word != reported && differing++ < 5) {
      ADD_FAILURE() << "bin " << bin << ": buffer holds " << vboard::hex32(word) << ", report says "
                    << vboard::hex32(reported);
    }
  }
  EXPECT_EQ(differing, 0U);
  // The strongest reported value sits where the image's own search found it.
  const auto& magnitudes = spectrum.at("magnitudes");
  const auto strongest = std::max_element(magnitudes.begin(), magnitudes.end()) - magnitudes.begin();
  EXPECT_EQ(static_cast<uint32_t>(strongest), report.at("testIndex").get<uint32_t>());
}

INSTANTIATE_TEST_SUITE_P(Cases, SpectrumTest,
                         ::testing::Values(SpectrumCase{"Passing", "", 0, 213},
                                           SpectrumCase{"OtherBinExpected", "--set refIndex=214", 1, 214},
                                           // Bins left in the transform's internal order: the tone moves.
                                           SpectrumCase{"NoBitReversal", "--set doBitReverse=0", 1, 213}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bring-up that stops before Fft_init leaves no buffer: the spectrum says so instead of reading address 0.
TEST(Spectrum, WithoutABufferSaysWhy) {
  const auto report = run_json("--spectrum --fault no-hse", 2);
  const auto& spectrum = report.at("spectrum");
  EXPECT_EQ(spectrum.at("buffer"), 0);
  EXPECT_TRUE(spectrum.at("magnitudes").empty());
  EXPECT_NE(spectrum.at("missing").get<std::string>().find("Fft_init did not run"), std::string::npos);
}

// A run stopped before the magnitudes are computed has zeros in the buffer that nothing computed: missing, with
// why; one stopped before the peak search has magnitudes but no bin found yet.
TEST(Spectrum, StoppedBeforeTheMagnitudesOrThePeakSaysWhatIsMissing) {
  const auto before = run_json_after_bring_up("--spectrum --until Fft_process", 0).at("spectrum");
  EXPECT_NE(before.at("buffer"), 0);
  EXPECT_TRUE(before.at("magnitudes").empty());
  EXPECT_EQ(before.at("missing"),
            "the magnitudes were not computed yet: the run stopped before arm_cmplx_mag_f32 returned in Fft_process");
  EXPECT_TRUE(before.at("bin_found").is_null());

  const auto searching = run_json_after_bring_up("--spectrum --until arm_max_f32", 0).at("spectrum");
  EXPECT_EQ(searching.at("magnitudes").size(), bins);
  EXPECT_FALSE(searching.contains("missing"));
  EXPECT_TRUE(searching.at("bin_found").is_null()) << "the peak search has not run";
}

TEST(Spectrum, OnlyWhenAskedFor) {
  EXPECT_FALSE(run_json_after_bring_up("", 0).contains("spectrum"));
}

}  // namespace
