#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "board/board_state.hpp"
#include "board/machine.hpp"
#include "campaign/target.hpp"

namespace vboard::campaign {

// The boards a campaign's runs start from: the window's start and, spaced along the window, the board as the
// golden run found it at later instructions, so a run with a fault at instruction n replays only from the last
// checkpoint at or before n. Filled by the golden run on one thread; read by the workers at once.
class Checkpoints {
 public:
  explicit Checkpoints(const CampaignTarget& target) : target_(target) {}
  // The board stands at window instruction `position` (0: the start), between two instructions.
  void take(Machine& board, uint64_t position);
  // Brings `board` (a new one when null) to the last checkpoint at or before `position`; returns where that is.
  uint64_t restore(uint64_t position, std::unique_ptr<Machine>& board) const;
  [[nodiscard]] const std::vector<uint64_t>& positions() const { return positions_; }
  // Whether later checkpoints than the start are kept.
  [[nodiscard]] static bool spaced();

 private:
  const CampaignTarget& target_;
  std::vector<uint64_t> positions_;
  std::vector<BoardState> states_;
};

}  // namespace vboard::campaign
