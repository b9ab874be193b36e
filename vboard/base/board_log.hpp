#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/event_log.hpp"
#include "base/state_stream.hpp"

namespace vboard {

struct LogEntry {
  std::string message;
  uint64_t count = 1;  // a polling loop repeats the same mistake; it is kept once, with how often it happened
};

// The moment an entry is made, as the machine sees it (see BoardLog::set_stamper).
struct EventStamp {
  uint64_t time_ps = 0;
  uint64_t instructions = 0;
  uint32_t pc = 0;
};

// The three logs every model writes to: what the guest did wrong (a write to an unclocked peripheral or a
// read-only register, a bad exception return); what is legal but would misbehave on a real board (a display
// scanning a memory that was never started: the warnings); and what the board does not model yet. All are
// kept for the report and the tests, as a summary of distinct messages with their counts.
//
// Each of their entries is also an event of one time-ordered log (LogEvent), with the run's own events beside
// them: exception entries and returns, faults injected, pin drives. An event carries when it happened (virtual
// time, instruction count, PC and its function), who made it (LogOrigin: an OriginScope says so around a
// debugger's or the board's own work) and, when a register access was the cause (between begin_access and
// end_access, which the bus calls around every access), the register and the value. Events of a register read
// wait for the access to end, so they carry the value the read returned.
//
// What is kept is bounded: the first max_kept_events events (the report's, the JSON's); the rest are counted.
// The sink (--log) sees every event of its categories as it is made, so a log file gets them all. The counts by
// category cover every recorded event, kept or not: the summary's counts add up to them.
class BoardLog {
 public:
  static constexpr size_t max_distinct = 1000;
  static constexpr size_t max_kept_events = 10'000;

  using Stamper = std::function<EventStamp()>;
  using Namer = std::function<std::string(uint32_t)>;
  using Sink = std::function<void(const LogEvent&)>;

  void guest_error(const std::string& message) {
    add(guest_errors_, guest_index_, message);
    record(LogCategory::guest, message);
  }
  void warning(const std::string& message) {
    add(warnings_, warning_index_, message);
    record(LogCategory::warn, message);
  }
  void unimplemented(const std::string& message) {
    add(unimplemented_, unimplemented_index_, message);
    record(LogCategory::unimp, message);
  }
  // An event of the run (irq, fault, pins); `pc` in place of the stamp's (an exception entry names its
  // handler), `exception` for an irq event. Nothing happens unless `category` is recorded.
  void record(LogCategory category, std::string message, std::optional<uint32_t> pc = std::nullopt, int exception = -1);
  // Whether events of `category` are recorded: an exception entry builds its message only then.
  [[nodiscard]] bool records(LogCategory category) const { return (recorded_ & log_bit(category)) != 0; }

  // The machine tells when and where an event happens; the register and function names are filled in once,
  // when an event is complete (none set: empty names, a zero stamp).
  void set_stamper(Stamper stamper) { stamper_ = std::move(stamper); }
  void set_register_namer(Namer namer) { register_namer_ = std::move(namer); }
  void set_function_namer(Namer namer) { function_namer_ = std::move(namer); }
  // The categories `sink` sees as they happen (recorded from now on, with the default ones); nullptr: none.
  void set_sink(LogCategories categories, Sink sink) {
    printed_ = sink ? categories : 0;
    sink_ = std::move(sink);
    recorded_ = default_log_categories | printed_;
  }

  // Around a register access (the bus's): what it was, and for a read the value it returned.
  void begin_access(uint32_t address, bool write, uint32_t value) { access_ = Access{true, write, address, value}; }
  void end_access(uint32_t read_value) {
    if (!pending_.empty()) {
      flush_pending(read_value);
    }
    access_.open = false;
  }

  // Who makes the events until it goes out of scope (the firmware outside every scope).
  class OriginScope {
   public:
    OriginScope(BoardLog& log, LogOrigin origin) : log_(log), saved_(log.origin_) { log_.origin_ = origin; }
    ~OriginScope() { log_.origin_ = saved_; }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

   private:
    BoardLog& log_;
    LogOrigin saved_;
  };

  [[nodiscard]] const std::vector<LogEvent>& events() const { return events_; }
  [[nodiscard]] uint64_t events_not_kept() const { return events_not_kept_; }
  [[nodiscard]] const std::array<uint64_t, log_category_count>& event_counts() const { return event_counts_; }

  [[nodiscard]] const std::vector<LogEntry>& guest_errors() const { return guest_errors_; }
  [[nodiscard]] const std::vector<LogEntry>& warnings() const { return warnings_; }
  [[nodiscard]] const std::vector<LogEntry>& unimplemented_features() const { return unimplemented_; }

  [[nodiscard]] bool has_guest_error(const std::string& part) const { return contains(guest_errors_, part); }
  [[nodiscard]] bool has_warning(const std::string& part) const { return contains(warnings_, part); }
  [[nodiscard]] bool has_unimplemented(const std::string& part) const { return contains(unimplemented_, part); }

  // The three logs with their counts, in order, then the event log's position (the counts by category and the
  // events kept): a restored board goes on counting where the saved one was. Who listens (the sink, the namers)
  // is the caller's and stays.
  void save_state(StateWriter& out) const {
    for (const auto* log : {&guest_errors_, &warnings_, &unimplemented_}) {
      out.u64(log->size());
      for (const auto& entry : *log) {
        out.text(entry.message);
        out.u64(entry.count);
      }
    }
    save_events(out);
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
    load_events(in);
  }

 private:
  using Index = std::unordered_map<std::string, size_t>;
  struct Access {
    bool open = false;
    bool write = false;
    uint32_t address = 0;
    uint32_t value = 0;
  };

  void complete(LogEvent& event);
  void flush_pending(uint32_t read_value);
  void save_events(StateWriter& out) const;
  void load_events(StateReader& in);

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

  LogCategories recorded_ = default_log_categories;
  LogCategories printed_ = 0;
  LogOrigin origin_ = LogOrigin::firmware;
  Access access_;
  std::vector<LogEvent> pending_;  // made during the open access, completed when it ends
  std::vector<LogEvent> events_;
  uint64_t events_not_kept_ = 0;
  uint64_t next_sequence_ = 0;
  std::array<uint64_t, log_category_count> event_counts_{};
  Stamper stamper_;
  Namer register_namer_;
  Namer function_namer_;
  Sink sink_;
};

}  // namespace vboard
