#include "campaign/statistics.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace vboard::campaign {
namespace {

TEST(NormalQuantile, GivesTheTwoSidedQuantilesOfTheTables) {
  EXPECT_NEAR(normal_quantile(0.90), 1.644854, 1e-6);
  EXPECT_NEAR(normal_quantile(0.95), 1.959964, 1e-6);
  EXPECT_NEAR(normal_quantile(0.99), 2.575829, 1e-6);
  EXPECT_THROW((void)normal_quantile(1.0), BadInput);
  EXPECT_THROW((void)normal_quantile(0.0), BadInput);
}

// Worked values of the Wilson score interval (computed independently, with Python's statistics.NormalDist for z).
struct WilsonCase {
  uint64_t hits;
  uint64_t trials;
  double confidence;
  double low;
  double high;
};

TEST(WilsonInterval, MatchesKnownCases) {
  const WilsonCase cases[] = {
      {0, 10, 0.95, 0.0, 0.277533},        // no hit: starts at 0, not empty
      {10, 10, 0.95, 0.722467, 1.0},       // all hits: ends at 1
      {5, 10, 0.95, 0.236593, 0.763407},   // symmetric about one half
      {1, 10, 0.95, 0.017876, 0.404150},   // pulled towards one half, unlike p +- z sqrt(pq/n)
      {81, 263, 0.95, 0.255289, 0.366210},
      {20, 100, 0.99, 0.117159, 0.320174},
  };
  for (const auto& c : cases) {
    const Interval interval = wilson_interval(c.hits, c.trials, c.confidence);
    EXPECT_NEAR(interval.low, c.low, 1e-6) << c.hits << "/" << c.trials;
    EXPECT_NEAR(interval.high, c.high, 1e-6) << c.hits << "/" << c.trials;
  }
  const Interval none = wilson_interval(0, 0, 0.95);
  EXPECT_EQ(none.low, 0.0);
  EXPECT_EQ(none.high, 1.0);
}

TEST(LeveugleSampleSize, MatchesTheFormulaAndItsLimits) {
  // Large population: t^2 p (1 - p) / e^2 = 1.959964^2 / 4 / 0.01^2 = 9603.6, rounded up.
  EXPECT_EQ(leveugle_sample_size(1'000'000'000'000ULL, 0.01, 0.95), 9604U);
  // The finite-population correction: N = 1000, e = 5 %, 95 % gives the classic 278.
  EXPECT_EQ(leveugle_sample_size(1000, 0.05, 0.95), 278U);
  EXPECT_EQ(leveugle_sample_size(10, 0.01, 0.95), 10U);  // never more than the population
  EXPECT_EQ(leveugle_sample_size(0, 0.01, 0.95), 0U);
  EXPECT_THROW((void)leveugle_sample_size(1000, 0.0, 0.95), BadInput);
  EXPECT_THROW((void)leveugle_sample_size(1000, 0.05, 1.5), BadInput);
  // Solved back for the margin, the size gives its margin again.
  EXPECT_NEAR(leveugle_margin(278, 1000, 0.95), 0.05, 2e-4);
  EXPECT_EQ(leveugle_margin(1000, 1000, 0.95), 0.0);
}

}  // namespace
}  // namespace vboard::campaign
