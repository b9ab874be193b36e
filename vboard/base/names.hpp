#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

// Levenshtein distance with letters compared without case: how far a mistyped name is from a known one, for the
// "did you mean" suggestions of options, subcommands, symbols, peripherals, registers, fields, members, faults
// and pins.
inline size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether two names are the same but for the case of their letters.
inline bool same_name_any_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// How far a name may be from a known one and still count as a slip of the keyboard: a third of its length, at
// least 1 (so "rn" is not taken for "svd", but "Fft_proces" is for "Fft_process").
inline size_t slip_limit(const std::string& typed) {
  return std::max<size_t>(1, typed.size() / 3);
}

// Up to `count` of `candidates` within a slip of `typed` (case ignored), closest first, ties in the candidates'
// order.
inline std::vector<std::string> closest_names(const std::string& typed, const std::vector<std::string>& candidates,
                                              size_t count = 3) {
  const size_t limit = slip_limit(typed);
  std::vector<std::pair<size_t, size_t>> scored;  // distance, index
  for (size_t i = 0; i < candidates.size(); ++i) {
    const size_t distance = edit_distance(typed, candidates[i]);
    if (distance <= limit) {
      scored.emplace_back(distance, i);
    }
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto& [distance, index] : scored) {
    if (names.size() == count) {
      break;
    }
    if (std::find(names.begin(), names.end(), candidates[index]) == names.end()) {
      names.push_back(candidates[index]);
    }
  }
  return names;
}

// "; did you mean RCC.CR or RCC.CFGR?", or empty when `names` is.
inline std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty()) {
    return {};
  }
  std::string text = "; did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text + "?";
}

}  // namespace vboard
