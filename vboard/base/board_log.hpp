#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/state_stream.hpp"

namespace vboard {

struct LogEntry {
  std::string message;
  uint64_t count = 1;  // a polling loop repeats the same mistake; it is kept once, with how often it happened
};

// The three logs every model writes to: what the guest did wrong (a write to an unclocked peripheral or a
// read-only register, a bad exception return); what is legal but would misbehave on a real board (a display
// scanning a memory that was never started: the warnings); and what the board does not model yet. All are
// kept for the report and the tests.
class BoardLog {
 public:
  static constexpr size_t max_distinct = 1000;

  void guest_error(const std::string& message) { add(guest_errors_, guest_index_, message); }
  void warning(const std::string& message) { add(warnings_, warning_index_, message); }
  void unimplemented(const std::string& message) { add(unimplemented_, unimplemented_index_, message); }

  [[nodiscard]] const std::vector<LogEntry>& guest_errors() const { return guest_errors_; }
  [[nodiscard]] const std::vector<LogEntry>& warnings() const { return warnings_; }
  [[nodiscard]] const std::vector<LogEntry>& unimplemented_features() const { return unimplemented_; }

  [[nodiscard]] bool has_guest_error(const std::string& part) const { return contains(guest_errors_, part); }
  [[nodiscard]] bool has_warning(const std::string& part) const { return contains(warnings_, part); }
  [[nodiscard]] bool has_unimplemented(const std::string& part) const { return contains(unimplemented_, part); }

  // The three logs with their counts, in order: a restored board goes on counting where the saved one was.
  void save_state(StateWriter& out) const {
    for (const auto* log : {&guest_errors_, &warnings_, &unimplemented_}) {
      out.u64(log->size());
      for (const auto& entry : *log) {
        out.text(entry.message);
        out.u64(entry.count);
      }
    }
  }
  void load_state(StateReader& in) {
    for (auto [log, index] : {std::pair{&guest_errors_, &guest_index_}, std::pair{&warnings_, &warning_index_},
                              std::pair{&unimplemented_, &unimplemented_index_}}) {
      log->clear();
      index->clear();
      const uint64_t count = in.count(16);
      for (uint64_t i = 0; i < count; ++i) {
        std::string message = in.text();
        const uint64_t times = in.u64();
        index->emplace(message, log->size());
        log->push_back(LogEntry{std::move(message), times});
      }
    }
  }

 private:
  using Index = std::unordered_map<std::string, size_t>;

  static void add(std::vector<LogEntry>& log, Index& index, const std::string& message) {
    auto found = index.find(message);
    if (found != index.end()) {
      ++log[found->second].count;
      return;
    }
    // A firmware that walks memory makes a new message per address: past the limit, one entry counts them.
    if (log.size() >= max_distinct) {
      if (log.size() == max_distinct) {
        log.push_back(
            LogEntry{"later messages not kept (this log keeps " + std::to_string(max_distinct) + " distinct ones)", 0});
      }
      ++log.back().count;
      return;
    }
    index.emplace(message, log.size());
    log.push_back(LogEntry{message, 1});
  }

  static bool contains(const std::vector<LogEntry>& log, const std::string& part) {
    for (const auto& entry : log) {
      if (entry.message.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::vector<LogEntry> guest_errors_;
  std::vector<LogEntry> warnings_;
  std::vector<LogEntry> unimplemented_;
  Index guest_index_;
  Index warning_index_;
  Index unimplemented_index_;
};

}  // namespace vboard
