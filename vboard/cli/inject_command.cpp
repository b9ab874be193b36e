/*
 * Parses the command line of `vboard inject`, runs the fault campaign it describes and prints the
 * report. The word after inject picks the path: merge goes to merge_main, which reads shard
 * reports back from JSON and combines them, and anything else goes through the campaign options,
 * the image and the target to run_campaign. Both paths end in print, so a merged report and a
 * fresh one come out in the same two formats. Bad usage leaves as a BadInput exception, while
 * --help prints the usage text and returns 0.
 */
#include "cli/inject_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "campaign/campaign.hpp"
#include "campaign/firmware_target.hpp"
#include "campaign/report.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "image/elf_image.hpp"

namespace vboard::cli {
namespace {

constexpr const char* usage_hint = "; see vboard inject --help";

void print(const campaign::CampaignReport& report, bool json, size_t top) {
  if (json) {
    // By default dump throws on a string that is not valid UTF-8; the replace handler writes a
    // replacement character instead, so one odd byte does not cost the whole report.
    std::cout << campaign::to_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << terminal_safe(campaign::format_text(report, top));
  }
  // Flushing first makes a failed write, such as one to a full disk, show in the stream's state.
  // Tested before the flush, text still in the buffer would pass for written.
  std::cout.flush();
  if (!std::cout) {
    throw BoardError("writing the report to standard output failed");
  }
}

int merge_main(int argc, const char* const* argv) {
  CLI::App app{"Combine the --json reports of a campaign's shards into the report one run would give",
               "vboard inject merge"};
  std::vector<std::string> files;
  bool json = false;
  size_t top = 10;
  app.add_option("files", files, "The shards' --json reports, one per shard")->required();
  app.add_flag("--json", json, "Print the merged report as JSON");
  app.add_option("--top", top, "Instructions listed whose faults most often go silent (default 10)");
  app.allow_extras();
  try {
    // CLI11 takes the first element as the program name, so the array starts at merge: for `vboard
    // inject merge a.json b.json` argc is 5 and 3 elements are passed, the last two of which
    // become files.
    app.parse(argc - 2, argv + 2);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    throw BadInput(std::string(error.what()) + "; see vboard inject merge --help");
  }
  refuse_extras(app, "; see vboard inject merge --help");
  std::vector<campaign::CampaignReport> shards;
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) {
      throw BadInput("inject merge: cannot open " + file + "; give the shards' --json reports");
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which lets the
    // message below name the file.
    nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) {
      throw BadInput(file + ": not JSON (truncated or damaged); run that shard again");
    }
    shards.push_back(campaign::report_from_json(parsed, file));
  }
  print(campaign::merge_reports(shards), json, top);
  return 0;
}

}  // namespace

int inject_main(int argc, const char* const* argv) {
  // The test comes before any option is parsed, so merge counts only directly after inject. An
  // image file of that name can still be given as ./merge.
  if (argc >= 3 && std::string(argv[2]) == "merge") {
    return merge_main(argc, argv);
  }
  CLI::App app{"Inject faults into a window of the firmware's execution (default: the self-test, from the entry of "
               "Fft_process to its return) and classify each run against a golden run: masked, detected, silent, "
               "hang, crash. Skips run over every instruction of the window; the other models are sampled. "
               "`vboard inject merge FILE...` combines shard reports.",
               "vboard inject"};
  std::string image_path;
  std::string window = "Fft_process";
  std::vector<std::string> models;
  std::optional<uint64_t> samples;
  uint64_t seed = 1;
  double margin = 0.02;
  double confidence = 0.95;
  bool json = false;
  unsigned jobs = 0;
  std::string shard;
  size_t top = 10;
  app.add_option("image", image_path, "The firmware ELF image")->required();
  app.add_option("--window", window,
                 "FROM[,TO]: functions or 0x addresses; the window starts at FROM's first entry and ends at the first "
                 "arrival at TO (default: where FROM returns to). Default Fft_process");
  app.add_option("--model", models, campaign::model_usage())->delimiter(',');
  app.add_option("--samples", samples,
                 "Faults per sampled model (default: the sample size for --margin at --confidence)");
  app.add_option("--seed", seed, "Seed of the sampling (default 1): the same seed gives the same faults");
  app.add_option("--margin", margin, "Error margin the sample size is chosen for (default 0.02)");
  app.add_option("--confidence", confidence, "Confidence of the intervals and the sample size (default 0.95)");
  app.add_flag("--json", json, "Print the report as JSON (what inject merge reads)");
  app.add_option("--jobs", jobs, "Boards run at once (default: one per core)");
  app.add_option("--shard", shard,
                 "K/N: run the K-th of N shares of the faults (0 <= K < N); without it, SLURM_ARRAY_TASK_ID/"
                 "SLURM_ARRAY_TASK_COUNT or GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS choose the share");
  app.add_option("--top", top, "Instructions listed whose faults most often go silent (default 10)");
  app.allow_extras();
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    throw BadInput(std::string(error.what()) + usage_hint);
  }
  refuse_extras(app, usage_hint);

  campaign::CampaignOptions options;
  options.models = campaign::parse_models(models);
  options.samples = samples;
  options.seed = seed;
  options.margin = margin;
  options.confidence = confidence;
  options.jobs = jobs;
  // A --shard on the command line wins over the environment; an empty one counts as not given and
  // falls back to it.
  options.shard = shard.empty() ? campaign::shard_from_environment([](const char* name) { return std::getenv(name); })
                                : campaign::parse_shard(shard);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  auto last = std::chrono::steady_clock::now();
  // The closure holds `last` by reference, so options.progress must not be called once this
  // function has returned.
  options.progress = [terminal, &last](uint64_t done, uint64_t total) {
    // A line that updates in place on a terminal, twice a second at most; nothing in a log.
    const auto now = std::chrono::steady_clock::now();
    // The call with done equal to total skips the half-second wait, so the final count and its
    // newline are printed.
    if (!terminal || (done < total && now - last < std::chrono::milliseconds(500))) {
      return;
    }
    last = now;
    std::fprintf(stderr, "\r\033[Kinject: %llu of %llu runs%s", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total), done < total ? "" : "\n");
    std::fflush(stderr);
  };
  // Loaded only after the models and the shard are parsed, so a mistake in either is refused
  // before the image is read.
  const auto image = ElfImage::load(image_path);
  const campaign::FirmwareTarget target(image, window);
  const campaign::CampaignIdentity identity{image_path, campaign::FirmwareTarget::digest(image), window};
  print(campaign::run_campaign(target, identity, options), json, top);
  return 0;
}

}  // namespace vboard::cli
