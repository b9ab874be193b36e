#pragma once
// The tables of a transform instance for one power-of-two length, as the kit's transform reads them (see
// arm_math.h). Used by gen_dsp_tables, which writes the 1024-point tables into the kit, and by the host tests,
// which build instances of the other lengths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dsp_tables {

// Element 2i = cos(2*pi*i/n), 2i + 1 = sin(2*pi*i/n), i < n, each the float nearest the exact value.
// Empty with a message in `error` when a value lies too close to a rounding midpoint to vouch for.
std::vector<float> unitCircle(uint32_t n, std::string& error);

// The radix-8 and radix-4 passes the transform runs before its last radix-2 pass, in order.
std::vector<uint32_t> passRadices(uint32_t n);

// The twiddles of those passes in the order they are used, taken from unitCircle(n).
std::vector<float> passTwiddles(uint32_t n, const std::vector<float>& circle);

// Pairs (16 L, 16 R) of byte offsets with L <= R = bitreverse(L) over log2(n) - 2 bits, for every L < n/4
// in increasing order: the block groups of the last pass that reorders.
std::vector<uint16_t> reorderGroups(uint32_t n);

}  // namespace dsp_tables
