#pragma once

#include <cstdint>

#include "base/state_stream.hpp"
#include "cpu/event_queue.hpp"

namespace vboard {

inline constexpr Picoseconds picoseconds_per_second = 1'000'000'000'000ULL;

// Virtual time: every executed instruction is one core cycle at the current HCLK. Time is kept in picoseconds
// with the remainder of the division carried, so a change of HCLK between slices neither loses nor invents time.
class VirtualClock {
 public:
  void reset() {
    now_ = 0;
    cycles_ = 0;
    remainder_ = 0;
  }

  void advance_cycles(uint64_t cycles, uint64_t hclk_hz) {
    cycles_ += cycles;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(cycles) * picoseconds_per_second + remainder_;
    now_ += static_cast<Picoseconds>(scaled / hclk_hz);
    remainder_ = static_cast<uint64_t>(scaled % hclk_hz);
  }

  // Cycles until virtual time reaches `when` (at least one, so a slice always makes progress).
  [[nodiscard]] uint64_t cycles_until(Picoseconds when, uint64_t hclk_hz) const {
    if (when <= now_) {
      return 1;
    }
    const unsigned __int128 needed = static_cast<unsigned __int128>(when - now_) * hclk_hz - remainder_;
    const auto cycles = static_cast<uint64_t>((needed + picoseconds_per_second - 1) / picoseconds_per_second);
    return cycles == 0 ? 1 : cycles;
  }

  [[nodiscard]] Picoseconds now() const { return now_; }
  // The time after `cycles` more cycles at `hclk_hz`, without advancing.
  [[nodiscard]] Picoseconds after_cycles(uint64_t cycles, uint64_t hclk_hz) const {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(cycles) * picoseconds_per_second + remainder_;
    return now_ + static_cast<Picoseconds>(scaled / hclk_hz);
  }
  [[nodiscard]] uint64_t cycles() const { return cycles_; }

  void save_state(StateWriter& out) const {
    out.u64(now_);
    out.u64(cycles_);
    out.u64(remainder_);
  }
  void load_state(StateReader& in) {
    now_ = in.u64();
    cycles_ = in.u64();
    remainder_ = in.u64();
  }

 private:
  Picoseconds now_ = 0;
  uint64_t cycles_ = 0;
  uint64_t remainder_ = 0;
};

}  // namespace vboard
