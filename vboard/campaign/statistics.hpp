#pragma once

#include <cstdint>

namespace vboard::campaign {

// A two-sided interval on a proportion.
struct Interval {
  double low = 0;
  double high = 0;
};

// The standard normal quantile t with P(|Z| <= t) = confidence (1.959964 for 0.95). BadInput outside (0, 1).
double normal_quantile(double confidence);

// The Wilson score interval on the proportion `hits` / `trials` at `confidence`: unlike the normal
// approximation it stays inside [0, 1] and is not empty for 0 or all hits. No trials give [0, 1].
Interval wilson_interval(uint64_t hits, uint64_t trials, double confidence);

// The sample size for statistical fault injection (Leveugle, Calvez, Maistri, Vanhauwaert, DATE 2009):
// n = N / (1 + e^2 (N - 1) / (t^2 p (1 - p))) for a population of N faults, an error margin e and the quantile
// t of the confidence, with p the expected proportion (0.5 when nothing is known: the largest n). Rounded up,
// never more than N.
uint64_t leveugle_sample_size(uint64_t population, double margin, double confidence, double p = 0.5);

// The margin a sample of n out of N gives at `confidence` and p (the same formula solved for e).
double leveugle_margin(uint64_t samples, uint64_t population, double confidence, double p = 0.5);

}  // namespace vboard::campaign
