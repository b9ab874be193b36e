#pragma once
// The command layer of the GDB remote serial protocol: one decoded packet in, the reply out, run against a
// DebugTarget. It knows nothing of sockets or framing; the server feeds it.
//
// Packets it does not know get the empty reply ("unsupported"); packets it knows but cannot parse get "E01";
// memory nothing answers at gets "E14". One thread (id 1), all-stop only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "debug/debug_target.hpp"

namespace vboard::debug {

// The largest packet we take, announced in qSupported; a 'g' reply and a target.xml chunk fit comfortably.
constexpr size_t max_packet_size = 0x4000;

enum class SessionEnd { none, detach, kill };

struct Reply {
  std::optional<std::string> packet;  // empty for 'k', which GDB expects no answer to
  SessionEnd end = SessionEnd::none;
  bool start_no_ack = false;  // the reply is still acknowledged; acks stop after it
};

class CommandHandler {
 public:
  explicit CommandHandler(DebugTarget& target) : target_(target) {}

  // `poll` is handed to the target while a continue runs.
  Reply handle(std::string_view packet, StopPoll& poll);

  // Clears the break- and watchpoints the client set, so the next client finds a clean board.
  void release_client_state();

  // The most break- and watchpoints one client holds at once. A breakpoint costs nothing while the board runs
  // (see BoardTarget), but each is memory and a share of every resume; a watchpoint costs every access in its
  // range. Past the bound a 'Z' gets an "E." reply that says so, and nothing is set.
  static constexpr size_t max_breakpoints = 4096;
  static constexpr size_t max_watchpoints = 64;

 private:
  using Watch = std::tuple<WatchKind, uint32_t, uint32_t>;

  std::string handle_query(std::string_view packet);
  Reply handle_v_packet(std::string_view packet, StopPoll& poll);
  std::string read_all_registers();
  std::string write_all_registers(std::string_view hex);
  std::string read_one_register(std::string_view args);
  std::string write_one_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory_hex(std::string_view args);
  std::string write_memory_binary(std::string_view args);
  std::string change_point(bool insert, std::string_view args);
  std::string features_read(std::string_view args);
  std::string memory_map_read(std::string_view args);
  std::string flash_erase(std::string_view args);
  std::string flash_write(std::string_view args);
  std::string monitor(std::string_view hex_command);
  std::string resume(std::string_view address, StopPoll& poll);
  std::string step(std::string_view address);
  bool set_pc_from(std::string_view address);
  std::string stop_reply() const;

  DebugTarget& target_;
  StopEvent last_stop_{StopReason::step, WatchKind::write, 0};
  std::set<uint32_t> breakpoints_;
  std::set<Watch> watchpoints_;
};

}  // namespace vboard::debug
