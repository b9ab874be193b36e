#include "dsp_tables.h"

#include <cmath>
#include <numbers>

namespace dsp_tables {
namespace {

// Bound on the error of a first-octant cosl/sinl value, argument rounding included, far above the actual
// few long-double ulps.
constexpr long double kValueErrorBound = 1e-17L;

struct CosSin {
  long double c;
  long double s;
};

// cos and sin of 2*pi*k/n for 0 <= k <= n/8.
CosSin firstOctant(uint32_t n, uint32_t k) {
  const long double angle =
      std::numbers::pi_v<long double> * static_cast<long double>(k) / static_cast<long double>(n / 2);
  return {std::cos(angle), std::sin(angle)};
}

// cos and sin of 2*pi*i/n through the quadrant and octant symmetries, which are exact.
CosSin onCircle(uint32_t n, uint32_t i) {
  const uint32_t quarter = n / 4;
  const uint32_t quadrant = i / quarter;
  const uint32_t k = i % quarter;
  const CosSin v =
      (k <= quarter / 2) ? firstOctant(n, k) : CosSin{firstOctant(n, quarter - k).s, firstOctant(n, quarter - k).c};
  switch (quadrant) {
    case 0:
      return v;
    case 1:
      return {-v.s, v.c};
    case 2:
      return {-v.c, -v.s};
    default:
      return {v.s, -v.c};
  }
}

bool roundsSafely(long double v, float f) {
  if (v == 0.0L) {
    return true;
  }
  const float towards = std::nextafter(f, (static_cast<long double>(f) < v) ? 2.0f : -2.0f);
  const long double midpoint = (static_cast<long double>(f) + static_cast<long double>(towards)) / 2;
  return std::fabs(v - midpoint) > kValueErrorBound;
}

float nearestFloat(long double v) {
  // The exact zeros (sin 0, cos pi/2, ...) come out as signed zeros of the symmetries; the value is +0.
  if (v == 0.0L) {
    return 0.0f;
  }
  return static_cast<float>(v);
}

uint32_t bitReverse(uint32_t value, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    r = (r << 1) | ((value >> b) & 1u);
  }
  return r;
}

uint32_t log2Of(uint32_t n) {
  uint32_t bits = 0;
  while ((1u << bits) < n) {
    ++bits;
  }
  return bits;
}

}  // namespace

std::vector<float> unitCircle(uint32_t n, std::string& error) {
  std::vector<float> circle;
  for (uint32_t i = 0; i < n; ++i) {
    const CosSin v = onCircle(n, i);
    const float c = nearestFloat(v.c);
    const float s = nearestFloat(v.s);
    if (!roundsSafely(v.c, c) || !roundsSafely(v.s, s)) {
      error =
          "entry " + std::to_string(i) + " of length " + std::to_string(n) + " lies too close to a rounding midpoint";
      return {};
    }
    circle.push_back(c);
    circle.push_back(s);
  }
  return circle;
}

std::vector<uint32_t> passRadices(uint32_t n) {
  const uint32_t bits = log2Of(n) - 1;
  const uint32_t radix4 = (bits % 3 == 0) ? 0 : (bits % 3 == 1 ? 2 : 1);
  std::vector<uint32_t> radices((bits - 2 * radix4) / 3, 8);
  radices.insert(radices.end(), radix4, 4);
  return radices;
}

std::vector<float> passTwiddles(uint32_t n, const std::vector<float>& circle) {
  std::vector<float> twiddles;
  uint32_t blockLength = n;
  for (const uint32_t radix : passRadices(n)) {
    const uint32_t span = blockLength / radix;
    // W_L^(qk) = W_n^(qk n/L): the circle's entry qk n/L.
    for (uint32_t k = 1; k < span; ++k) {
      for (uint32_t q = 1; q < radix; ++q) {
        const uint32_t index = q * k * (n / blockLength);
        twiddles.push_back(circle[2 * index]);
        twiddles.push_back(circle[2 * index + 1]);
      }
    }
    blockLength = span;
  }
  return twiddles;
}

std::vector<uint16_t> reorderGroups(uint32_t n) {
  const uint32_t bits = log2Of(n) - 2;
  std::vector<uint16_t> groups;
  for (uint32_t l = 0; l < n / 4; ++l) {
    const uint32_t r = bitReverse(l, bits);
    if (l <= r) {
      groups.push_back(static_cast<uint16_t>(16 * l));
      groups.push_back(static_cast<uint16_t>(16 * r));
    }
  }
  return groups;
}

}  // namespace dsp_tables
