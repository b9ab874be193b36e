#pragma once

#include <cstdint>

#include "base/state_stream.hpp"
#include "cpu/virtual_clock.hpp"

namespace vboard {

// Converts between virtual time and the cycles of a clock that may change its frequency: a count of cycles
// since an anchor, re-anchored whenever the frequency changes, so that no cycle is lost or counted twice.
class CycleCounter {
 public:
  void anchor(Picoseconds at, uint64_t hz) {
    anchor_ = at;
    hz_ = hz;
  }
  [[nodiscard]] uint64_t hz() const { return hz_; }
  [[nodiscard]] Picoseconds anchor_time() const { return anchor_; }

  // Whole cycles from the anchor to `now` (0 while the clock is stopped).
  [[nodiscard]] uint64_t cycles_at(Picoseconds now) const {
    if (hz_ == 0 || now <= anchor_) {
      return 0;
    }
    return static_cast<uint64_t>(static_cast<unsigned __int128>(now - anchor_) * hz_ / picoseconds_per_second);
  }
  // The moment the `cycles`-th cycle after the anchor completes.
  [[nodiscard]] Picoseconds time_of(uint64_t cycles) const {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(cycles) * picoseconds_per_second;
    return anchor_ + static_cast<Picoseconds>((scaled + hz_ - 1) / hz_);
  }

  void save_state(StateWriter& out) const {
    out.u64(anchor_);
    out.u64(hz_);
  }
  void load_state(StateReader& in) {
    anchor_ = in.u64();
    hz_ = in.u64();
  }

 private:
  Picoseconds anchor_ = 0;
  uint64_t hz_ = 0;
};

}  // namespace vboard
