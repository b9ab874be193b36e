/*
 * Runs a fault injection campaign over a window of a program, and combines the reports of a
 * campaign split into shards. run_campaign() records the golden run, sizes and plans the faults of
 * the chosen models, takes its shard of the plan and hands it to worker threads that share the
 * checkpoints and the golden run. Workers fill one result slot per fault, and the tallies are made
 * after they have joined. merge_reports() checks that the shards match and cover the whole plan,
 * adding up their tallies and timings.
 */
#include "campaign/campaign.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "campaign/checkpoints.hpp"
#include "campaign/statistics.hpp"

namespace vboard::campaign {
namespace {

// The CPU time the calling thread has used, in seconds: a worker's share of the machine, whatever else runs.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the faults a model can place in the window, which the sample size is then derived from.
// Throws when a memory model finds no words in its region, since there would be nothing to flip.
uint64_t population_of(const FaultModel& model, const GoldenRun& golden, const CampaignTarget& target,
                       Machine& start) {
  switch (model.kind) {
    case FaultKind::skip:
      return golden.length;
    case FaultKind::mem_flip: {
      uint64_t words = 0;
      for (const auto& span : target.region(model.region, start)) {
        words += span.words;
      }
      if (words == 0) {
        throw BadInput("--model " + model.name + ": the program has no such memory; leave the model out");
      }
      // Each point of the window is paired with each bit of the region: 1,000 points and 256 words
      // of 32 bits make 8,192,000 faults.
      return golden.length * words * 32;
    }
    case FaultKind::fetch_flip: {
      uint64_t bits = 0;
      for (const auto size : golden.sizes) {
        // Sizes are in bytes, so a 2-byte and a 4-byte instruction together add 48 bits.
        bits += size * 8U;
      }
      return bits;
    }
    default:
      return golden.length * register_targets(model.kind);
  }
}

}  // namespace

void Tally::add(const Tally& other) {
  for (size_t i = 0; i < outcome_count; ++i) {
    outcomes[i] += other.outcomes[i];
  }
  wrong_result += other.wrong_result;
}

CampaignReport run_campaign(const CampaignTarget& target, const CampaignIdentity& identity,
                            const CampaignOptions& options) {
  const auto began = std::chrono::steady_clock::now();
  if (options.models.empty()) {
    throw BadInput("no fault model chosen; give --model");
  }
  // Checked before the golden run, so a bad value costs nothing.
  leveugle_sample_size(1, options.margin, options.confidence);

  Checkpoints checkpoints(target);
  // Has to come before restore(0) and the workers, which use the checkpoints passed in here.
  const GoldenRun golden = record_golden(target, checkpoints, options.settings);

  CampaignReport report;
  report.identity = identity;
  report.start_address = golden.start_address;
  report.end_address = golden.end_address;
  report.window_length = golden.length;
  report.window_us = static_cast<double>(golden.end_time - golden.start_time) / 1e6;
  report.margin = options.margin;
  report.confidence = options.confidence;
  report.seed = options.seed;
  report.samples = options.samples;
  report.golden_stop = golden.verdict.stop;
  report.golden_result = golden.result;
  report.golden_core = golden.core;
  report.golden_fpu = golden.fpu;
  // Left unset for an unsplit campaign; merge_reports() reads a missing shard as index 0 of 1.
  if (options.shard.count > 1) {
    report.shard = options.shard;
  }

  std::unique_ptr<Machine> start;
  checkpoints.restore(0, start);
  FaultPlan plan;
  plan.models = options.models;
  plan.window = golden.length;
  plan.seed = options.seed;
  for (const auto& model : options.models) {
    ModelReport entry;
    entry.name = model.name;
    entry.exhaustive = model.exhaustive;
    entry.population = population_of(model, golden, target, *start);
    entry.needed = leveugle_sample_size(entry.population, options.margin, options.confidence);
    plan.population.push_back(entry.population);
    report.models.push_back(entry);
  }
  // One sample size for every sampled model: the asked one, or the largest any of them needs.
  uint64_t samples = 0;
  // Exhaustive models do not take part: if two sampled models need 2,000 and 2,400 faults, both
  // get 2,400, however large an exhaustive one is. With exhaustive models alone the size stays 0.
  for (size_t m = 0; m < options.models.size(); ++m) {
    if (!options.models[m].exhaustive) {
      samples = std::max(samples, report.models[m].needed);
    }
  }
  plan.samples = options.samples.value_or(samples);
  const std::vector<Fault> all = plan_faults(plan);
  // Counted over the whole plan, before the shard is cut out, so that the shards of one campaign
  // carry equal numbers for merge_reports() to compare.
  for (const auto& fault : all) {
    ++report.models[fault.model].planned;
  }
  const std::vector<Fault> faults = shard_faults(all, options.shard);

  // Sized up front so that workers can store results without a lock: each index is handed out
  // once, and the vector does not grow.
  std::vector<FaultResult> results(faults.size());
  unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  // No more workers than faults: 8 jobs for 3 faults become 3, and an empty shard still gets 1.
  // The inner max with 1 above covers hardware_concurrency() returning 0.
  jobs = std::max(1U, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(faults.size(), 1))));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex lock;
  uint64_t done = 0;
  std::vector<double> busy(jobs, 0);
  auto worker = [&](unsigned index) {
    const double worker_began = thread_cpu_seconds();
    try {
      // Built inside the try block, because an exception that escapes a thread's function ends the
      // program.
      FaultRunner runner(target, checkpoints, golden, options.models, options.settings);
      // Taking the next index on demand keeps the workers evenly loaded when runs differ in
      // length. After a failure elsewhere a worker finishes its current fault and then stops.
      for (size_t i = next++; i < faults.size() && !failed; i = next++) {
        results[i] = runner.run(faults[i]);
        if (options.progress) {
          // The lock guards done and keeps the progress calls apart. It is released before the
          // catch block runs, so a callback that throws does not deadlock on the same mutex there.
          const std::lock_guard<std::mutex> hold(lock);
          options.progress(++done, faults.size());
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock);
      // Only the first exception is kept and rethrown after the join; later ones are dropped.
      if (!failure) {
        failure = std::current_exception();
      }
      failed = true;
    }
    busy[index] = thread_cpu_seconds() - worker_began;
  };
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j) {
    pool.emplace_back(worker, j);
  }
  // After the joins, results, failure and busy can be read without the lock.
  for (auto& thread : pool) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }

  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& fault = faults[i];
    const FaultResult& result = results[i];
    Tally one;
    one.outcomes[static_cast<size_t>(result.outcome)] = 1;
    one.wrong_result = result.wrong_result ? 1 : 0;
    report.models[fault.model].tally.add(one);
    // Several points can share an address, as in a loop, so their outcomes add up in one entry.
    AddressReport& address = report.addresses[golden.pcs[fault.point]];
    address.tally.add(one);
    if (result.outcome == Outcome::silent) {
      ++address.silent_by_model[options.models[fault.model].name];
    }
  }
  // Described once per address, after the counting, on the board restored from checkpoint 0.
  for (auto& [address, entry] : report.addresses) {
    entry.info = target.describe(address, *start);
  }
  report.runs = faults.size();
  report.jobs = jobs;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const double seconds : busy) {
    report.core_seconds += seconds;
  }
  return report;
}

CampaignReport merge_reports(const std::vector<CampaignReport>& shards) {
  if (shards.empty()) {
    throw BadInput("inject merge: no reports given; name the shard reports (FILE...)");
  }
  const CampaignReport& first = shards.front();
  const uint32_t count = first.shard ? first.shard->count : 1;
  std::vector<bool> seen(count, false);
  // The copy supplies what the shards have in common. Tallies, addresses and timings are emptied
  // because the loop below adds report 1 again like the others, and it would otherwise count
  // twice.
  CampaignReport merged = first;
  merged.shard.reset();
  merged.addresses.clear();
  for (auto& model : merged.models) {
    model.tally = Tally{};
  }
  merged.seconds = 0;
  merged.core_seconds = 0;
  merged.runs = 0;
  merged.jobs = 0;
  for (size_t i = 0; i < shards.size(); ++i) {
    const CampaignReport& shard = shards[i];
    const std::string which = "report " + std::to_string(i + 1);
    // Always throws, so the code after a check can rely on it: models are compared by index only
    // once their numbers are known to be equal.
    const auto differs = [&](const std::string& what) {
      throw BadInput("inject merge: " + which + " is of another campaign than report 1 (" + what +
                     " differs); merge only the shards of one campaign");
    };
    if (shard.identity.image_digest != first.identity.image_digest) {
      differs("the image");
    }
    if (shard.identity.window != first.identity.window || shard.window_length != first.window_length) {
      differs("the window");
    }
    if (shard.seed != first.seed || shard.samples != first.samples || shard.margin != first.margin ||
        shard.confidence != first.confidence) {
      differs("seed, samples, margin or confidence");
    }
    if (shard.models.size() != first.models.size() || shard.golden_result != first.golden_result) {
      differs(shard.models.size() != first.models.size() ? "the fault models" : "the golden run");
    }
    for (size_t m = 0; m < shard.models.size(); ++m) {
      if (shard.models[m].name != first.models[m].name || shard.models[m].planned != first.models[m].planned) {
        differs("the fault models");
      }
    }
    const uint32_t shard_count = shard.shard ? shard.shard->count : 1;
    if (shard_count != count) {
      differs("the shard count");
    }
    const uint32_t index = shard.shard ? shard.shard->index : 0;
    // Checked before anything of this shard is added, as a repeated shard would count its faults
    // twice.
    if (seen[index]) {
      throw BadInput("inject merge: shard " + std::to_string(index) + "/" + std::to_string(count) +
                     " is given twice (" + which + "); give each shard once");
    }
    seen[index] = true;
    for (size_t m = 0; m < shard.models.size(); ++m) {
      merged.models[m].tally.add(shard.models[m].tally);
    }
    for (const auto& [address, entry] : shard.addresses) {
      // Creates an entry with zero counts at the first shard that reached this address; later
      // shards add to it.
      AddressReport& into = merged.addresses[address];
      into.info = entry.info;
      into.tally.add(entry.tally);
      for (const auto& [model, silent] : entry.silent_by_model) {
        into.silent_by_model[model] += silent;
      }
    }
    // Wall times are summed although shards may have run side by side: 10 s and 12 s give 22 s.
    merged.seconds += shard.seconds;
    merged.core_seconds += shard.core_seconds;
    merged.runs += shard.runs;
    merged.jobs += shard.jobs;
  }
  // Without this check a partial set would pass for the full campaign: with shards 0, 1 and 3 of 4
  // given, it stops at "shard 2/4".
  for (uint32_t index = 0; index < count; ++index) {
    if (!seen[index]) {
      throw BadInput("inject merge: shard " + std::to_string(index) + "/" + std::to_string(count) +
                     " is missing; give the reports of all " + std::to_string(count) + " shards");
    }
  }
  return merged;
}

}  // namespace vboard::campaign
