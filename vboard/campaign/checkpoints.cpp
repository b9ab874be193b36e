// Checkpoints are board states (Machine::snapshot) the golden run takes at the window's start and every
// RunSettings::checkpoint_spacing instructions after; a fault run restores the last one before its point into
// the worker's own board, which is made once per worker, and replays from there.

#include "campaign/checkpoints.hpp"

#include <algorithm>

namespace vboard::campaign {

bool Checkpoints::spaced() {
  return true;
}

void Checkpoints::take(Machine& board, uint64_t position) {
  if (!positions_.empty() && position <= positions_.back()) {
    return;
  }
  positions_.push_back(position);
  states_.push_back(board.snapshot());
}

uint64_t Checkpoints::restore(uint64_t position, std::unique_ptr<Machine>& board) const {
  const auto after = std::upper_bound(positions_.begin(), positions_.end(), position);
  const auto index = static_cast<size_t>(std::max<std::ptrdiff_t>(after - positions_.begin() - 1, 0));
  if (!board) {
    board = target_.new_board();
  }
  board->restore(states_.at(index));
  return positions_.at(index);
}

}  // namespace vboard::campaign
