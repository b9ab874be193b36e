// The fault-injection campaign on the real image: the golden run of the self-test window, and a campaign spread
// over four shards with GNU parallel whose merge must be the report of one run.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "board_run.hpp"
#include "campaign/firmware_target.hpp"
#include "campaign/window_run.hpp"
#include "cli_run.hpp"

namespace vboard::testing {
namespace {

TEST(InjectGolden, TheSelfTestWindowRunsFromFftProcessBackToMainAndEndsIdleWithBin213) {
  const campaign::FirmwareTarget target(firmware(), "Fft_process");
  campaign::Checkpoints checkpoints(target);
  const campaign::GoldenRun golden = campaign::record_golden(target, checkpoints, campaign::RunSettings{});
  const auto fft_process = firmware().symbols.find("Fft_process");
  const auto main = firmware().symbols.find("main");
  ASSERT_TRUE(fft_process && main);
  EXPECT_EQ(golden.start_address, fft_process->address);
  EXPECT_EQ(golden.pcs.front(), fft_process->address);
  EXPECT_EQ(firmware().symbols.function_at(golden.end_address)->demangled, "main");
  // The transform, magnitudes and search are about 56,600 instructions (the report's profile); the rest is
  // Fft_process itself and its small callees.
  EXPECT_GT(golden.length, 56'000U);
  EXPECT_LT(golden.length, 58'000U);
  EXPECT_EQ(golden.pcs.size(), golden.length);
  EXPECT_EQ(golden.verdict.outcome, campaign::Outcome::masked);
  EXPECT_EQ(golden.verdict.stop, "main");

  // testIndex, the buffer's address, then the magnitudes exactly as a plain run leaves them.
  RunOptions options;
  options.spectrum = true;
  const RunReport report = boot(options);
  ASSERT_TRUE(report.spectrum);
  ASSERT_EQ(golden.result.size(), 2 + report.spectrum->magnitudes.size());
  EXPECT_EQ(golden.result[0], 213U);
  EXPECT_EQ(golden.result[1], report.spectrum->buffer);
  for (size_t bin = 0; bin < report.spectrum->magnitudes.size(); ++bin) {
    uint32_t bits = 0;
    std::memcpy(&bits, &report.spectrum->magnitudes[bin], 4);
    ASSERT_EQ(golden.result[2 + bin], bits) << "bin " << bin;
  }
}

TEST(InjectGolden, AWindowTheFirmwareNeverReachesIsRefused) {
  EXPECT_THROW((campaign::FirmwareTarget{firmware(), "no_such_function"}), BadInput);
  EXPECT_THROW((campaign::FirmwareTarget{firmware(), "testIndex"}), BadInput);
  const campaign::FirmwareTarget never(firmware(), "Default_Handler");
  EXPECT_THROW((void)never.board_at_start(), BadInput);
}

nlohmann::json without_timing(const std::string& text) {
  nlohmann::json json = nlohmann::json::parse(text);
  json.erase("timing");
  return json;
}

TEST(InjectShards, FourShardsThroughGnuParallelMergeIntoTheReportOfOneRun) {
  // Not the scratch directory: vboard() removes that after every command.
  const auto directory = std::filesystem::temp_directory_path() / ("vboard_inject_shards_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  // A window of Fft_process's first four instructions (up to its first call) keeps the exhaustive skips
  // few; the sampled models still run to the self-test's verdict.
  const std::string small = std::string(FIRMWARE_ELF) +
                            " --model reg-flip,mem-handles,fetch-flip,skip --window Fft_process,Data_getPtr --samples 5"
                            " --seed 3 --json";
  const std::string shards = "parallel --will-cite --halt now,fail=1 -j4 '" + std::string(VBOARD_EXE) + " inject " +
                             small + " --jobs 1 --shard {}/4 > " + directory.string() + "/shard{}.json' ::: 0 1 2 3";
  ASSERT_EQ(std::system(shards.c_str()), 0) << shards;
  const CliResult merged = vboard("inject merge --json " + directory.string() + "/shard0.json " + directory.string() +
                                  "/shard2.json " + directory.string() + "/shard1.json " + directory.string() +
                                  "/shard3.json");
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  const CliResult single = vboard("inject " + small + " --jobs 2");
  ASSERT_EQ(single.exit_code, 0) << single.err;
  EXPECT_EQ(without_timing(merged.out).dump(1), without_timing(single.out).dump(1));
  const nlohmann::json report = nlohmann::json::parse(single.out);
  EXPECT_EQ(report.at("models").size(), 4U);
  EXPECT_EQ(report.at("all_models").at("runs"), 3 * 5 + report.at("window").at("instructions").get<int>());

  const CliResult missing = vboard("inject merge " + directory.string() + "/shard0.json " + directory.string() +
                                   "/shard1.json");
  EXPECT_EQ(missing.exit_code, 64);
  EXPECT_NE(missing.err.find("shard 2/4 is missing"), std::string::npos) << missing.err;
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace vboard::testing
