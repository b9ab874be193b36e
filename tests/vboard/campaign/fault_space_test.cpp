/*
 * Checks how fault model names become a plan of single faults and how that plan is split among
 * shards. parse_models turns names into models; plan_faults then takes every point of the window
 * for an exhaustive model and draws seeded samples for the others; shard_faults picks one shard's
 * part. Planning has to be repeatable, because shards that plan separately add up to the whole
 * only if they start from the same list.
 */
#include "campaign/fault_space.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/error.hpp"

namespace vboard::campaign {
namespace {

TEST(ParseModels, AllIsOneSkipLengthAndEverySampledModel) {
  const auto models = parse_models({});
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models.front().name, "skip-1");
  EXPECT_TRUE(models.front().exhaustive);
  size_t exhaustive = 0;
  for (const auto& model : models) {
    exhaustive += model.exhaustive ? 1 : 0;
  }
  EXPECT_EQ(exhaustive, 1U);
  EXPECT_EQ(models.size(), 12U);
}

// skip:3 yields skip-1, skip-2 and skip-3, so the later skip adds nothing, nor does the second
// mem-stack: three lengths and one memory model make four.
TEST(ParseModels, SkipKGivesOneModelPerLengthAndNamesAreNotRepeated) {
  const auto models = parse_models({"skip:3", "mem-stack", "skip", "mem-stack"});
  ASSERT_EQ(models.size(), 4U);
  EXPECT_EQ(models[2].name, "skip-3");
  EXPECT_EQ(models[2].length, 3U);
  EXPECT_EQ(models[3].kind, FaultKind::mem_flip);
  EXPECT_EQ(models[3].region, MemoryRegion::stack);
  // An empty name is an error, whereas an empty list, as in the test above, selects the full set.
  for (const char* bad : {"skip:0", "skip:x", "skip:65", "bitflip", ""}) {
    EXPECT_THROW((void)parse_models({bad}), BadInput) << bad;
  }
}

FaultPlan plan_of(std::vector<std::string> names, uint64_t window, uint64_t samples, uint64_t seed) {
  FaultPlan plan;
  plan.models = parse_models(names);
  plan.window = window;
  plan.samples = samples;
  plan.seed = seed;
  for (const auto& model : plan.models) {
    // A sampled model gets at least 2^32 choices per point: a window of 50 has a population of 50
    // * 2^32, which a few hundred samples cannot exhaust.
    plan.population.push_back(model.exhaustive ? window : window * std::max<uint64_t>(register_targets(model.kind), 1ULL << 32));
  }
  return plan;
}

TEST(PlanFaults, ExhaustiveModelsCoverEveryPointAndSamplesAreDistinctAndReproducible) {
  // skip:2 becomes models 0 and 1 with 50 points each; reg-flip and mem-input draw 300 each, 700
  // faults in all.
  const auto plan = plan_of({"skip:2", "reg-flip", "mem-input"}, 50, 300, 7);
  const auto faults = plan_faults(plan);
  std::map<uint32_t, std::set<uint64_t>> points;
  std::set<Fault> distinct(faults.begin(), faults.end());
  EXPECT_EQ(distinct.size(), faults.size());
  for (const auto& fault : faults) {
    points[fault.model].insert(fault.point);
    EXPECT_LT(fault.point, 50U);
    if (plan.models[fault.model].kind == FaultKind::reg_flip) {
      EXPECT_LT(fault.choice, register_targets(FaultKind::reg_flip));
    }
  }
  EXPECT_EQ(points[0].size(), 50U);
  EXPECT_EQ(points[1].size(), 50U);
  EXPECT_EQ(faults.size(), 50U + 50U + 300U + 300U);
  EXPECT_EQ(plan_faults(plan), faults);
  auto reseeded = plan;
  reseeded.seed = 8;
  EXPECT_NE(plan_faults(reseeded), faults);
  // Adding a model leaves the others' draws as they were.
  const auto more = plan_faults(plan_of({"skip:2", "reg-flip", "mem-input", "fetch-flip"}, 50, 300, 7));
  EXPECT_TRUE(std::equal(faults.begin(), faults.end(), more.begin()));
}

TEST(PlanFaults, ASampleAsLargeAsThePopulationIsThePopulation) {
  FaultPlan plan = plan_of({"reg-zero"}, 3, 1000, 1);
  // Replaces the 2^32 floor of plan_of with the register choices alone, so that the 1000 samples
  // asked for cover the population and each fault appears exactly once.
  plan.population = {3 * register_targets(FaultKind::reg_zero)};
  const auto faults = plan_faults(plan);
  EXPECT_EQ(faults.size(), 3 * register_targets(FaultKind::reg_zero));
  EXPECT_EQ(std::set<Fault>(faults.begin(), faults.end()).size(), faults.size());
}

TEST(Shards, PartitionThePlanInterleaved) {
  const auto faults = plan_faults(plan_of({"skip", "fpu-flip"}, 37, 41, 3));
  std::vector<Fault> joined;
  for (uint32_t k = 0; k < 4; ++k) {
    const auto mine = shard_faults(faults, Shard{k, 4});
    // 37 + 41 faults make 78, which four shards can split only as 20, 20, 19 and 19.
    EXPECT_GE(mine.size(), faults.size() / 4);
    EXPECT_LE(mine.size(), faults.size() / 4 + 1);
    joined.insert(joined.end(), mine.begin(), mine.end());
  }
  std::sort(joined.begin(), joined.end());
  auto all = faults;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(joined, all);
}

TEST(Shards, ParseAndEnvironment) {
  const Shard shard = parse_shard("2/5");
  EXPECT_EQ(shard.index, 2U);
  EXPECT_EQ(shard.count, 5U);
  // The index counts from zero, so 5/5 is already out of range.
  for (const char* bad : {"5/5", "1", "a/2", "1/0", "-1/3", "/3"}) {
    EXPECT_THROW((void)parse_shard(bad), BadInput) << bad;
  }
  using Env = std::map<std::string, std::string>;
  const auto from = [](const Env& env) {
    return shard_from_environment([&env](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  EXPECT_EQ(from({}).count, 1U);
  // Slurm numbers array tasks from --array's first index; the shard counts from there.
  const Shard slurm = from({{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}});
  EXPECT_EQ(slurm.index, 3U);
  EXPECT_EQ(slurm.count, 4U);
  const Shard gtest = from({{"GTEST_SHARD_INDEX", "1"}, {"GTEST_TOTAL_SHARDS", "3"}});
  EXPECT_EQ(gtest.index, 1U);
  EXPECT_EQ(gtest.count, 3U);
  EXPECT_THROW((void)from({{"GTEST_SHARD_INDEX", "3"}, {"GTEST_TOTAL_SHARDS", "3"}}), BadInput);
  // A task number without a task count is refused rather than taken as an unsharded run.
  EXPECT_THROW((void)from({{"SLURM_ARRAY_TASK_ID", "0"}}), BadInput);
}

}  // namespace
}  // namespace vboard::campaign
