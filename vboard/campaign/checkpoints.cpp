// The seam between the campaign and the board's state: until the board can take and restore a state in
// memory, every checkpoint is the window's start, reached again by a new board from the target.

#include "campaign/checkpoints.hpp"

namespace vboard::campaign {

bool Checkpoints::spaced() {
  return false;
}

void Checkpoints::take(Machine& /*board*/, uint64_t position) {
  if (position == 0 && positions_.empty()) {
    positions_.push_back(0);
  }
}

uint64_t Checkpoints::restore(uint64_t /*position*/, std::unique_ptr<Machine>& board) const {
  board = target_.board_at_start();
  return 0;
}

}  // namespace vboard::campaign
