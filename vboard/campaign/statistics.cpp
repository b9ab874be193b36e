#include "campaign/statistics.hpp"

#include <cmath>
#include <string>

#include "base/error.hpp"

namespace vboard::campaign {

double normal_quantile(double confidence) {
  if (!(confidence > 0 && confidence < 1)) {
    throw BadInput("confidence " + std::to_string(confidence) + ": must lie strictly between 0 and 1, e.g. 0.95");
  }
  // P(|Z| > t) = erfc(t / sqrt 2) falls monotonically in t: bisect it to the last bit.
  const double tail = 1 - confidence;
  double low = 0;
  double high = 40;
  for (int i = 0; i < 200 && high - low > 1e-15; ++i) {
    const double mid = (low + high) / 2;
    if (std::erfc(mid / std::sqrt(2.0)) > tail) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return (low + high) / 2;
}

Interval wilson_interval(uint64_t hits, uint64_t trials, double confidence) {
  const double z = normal_quantile(confidence);
  if (trials == 0) {
    return {0, 1};
  }
  const auto n = static_cast<double>(trials);
  const double p = static_cast<double>(hits) / n;
  const double z2 = z * z;
  const double denominator = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / denominator;
  const double half = z / denominator * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  // At 0 and at all hits the interval touches the bound exactly; rounding must not push it past.
  return {hits == 0 ? 0.0 : std::max(0.0, centre - half), hits == trials ? 1.0 : std::min(1.0, centre + half)};
}

uint64_t leveugle_sample_size(uint64_t population, double margin, double confidence, double p) {
  if (!(margin > 0 && margin < 1)) {
    throw BadInput("margin " + std::to_string(margin) + ": must lie strictly between 0 and 1, e.g. 0.01");
  }
  const double t = normal_quantile(confidence);
  if (population == 0) {
    return 0;
  }
  const auto big_n = static_cast<double>(population);
  const double n = big_n / (1 + margin * margin * (big_n - 1) / (t * t * p * (1 - p)));
  // A hair of slack keeps an exact integer from rounding up to the next one.
  const auto rounded = static_cast<uint64_t>(std::ceil(n - 1e-9));
  return std::min(rounded, population);
}

double leveugle_margin(uint64_t samples, uint64_t population, double confidence, double p) {
  const double t = normal_quantile(confidence);
  if (samples == 0 || population <= 1) {
    return samples == 0 ? 1.0 : 0.0;
  }
  if (samples >= population) {
    return 0;
  }
  const auto n = static_cast<double>(samples);
  const auto big_n = static_cast<double>(population);
  return std::sqrt((big_n / n - 1) * t * t * p * (1 - p) / (big_n - 1));
}

}  // namespace vboard::campaign
