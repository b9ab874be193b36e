#pragma once
// One accepted client socket: reads while the board is halted, a non-blocking look for Ctrl-C while it runs.
// Owns the descriptor. A client that stays silent or stops taking replies is dropped after a time-out, so no
// client holds the board for ever.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "debug/debug_target.hpp"

namespace vboard::debug {

// How long a client may keep the board waiting on it. GDB sends its first packet the moment it connects,
// answers every reply at once and takes each reply as it comes; a person at the GDB prompt sends nothing for
// as long as they think, so the silence allowed once the session has begun is long.
struct ClientTimeouts {
  std::chrono::milliseconds first_packet{10'000};  // from the connection to the first byte
  std::chrono::milliseconds silence{30 * 60'000};  // no byte from the client while the board is halted
  std::chrono::milliseconds reply{10'000};         // a reply the client does not take
};

enum class DropCause { none, flooded, silent, not_reading };

class ClientConnection : public StopPoll {
 public:
  // `first_bytes`: what the client sent before the connection was handed over, read first.
  explicit ClientConnection(int fd, std::vector<uint8_t> first_bytes = {}, ClientTimeouts timeouts = {});
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Bytes that came in during a run (other than Ctrl-C) first, then a read that waits up to the silence
  // time-out (the first-packet one until the client has sent anything). Empty when the client has gone or
  // was dropped for its silence.
  std::vector<uint8_t> read_some();

  // Sends everything or marks the client gone; a vanished client is not an error of the board, and one that
  // takes no byte of a reply for the reply time-out is dropped.
  void send(std::string_view bytes);

  [[nodiscard]] bool gone() const { return gone_; }

  // True on a Ctrl-C (0x03), as soon as one is read, or when the client has gone; other bytes are kept for
  // read_some. A client that sends more than `max_held` bytes while the board runs is flooding (GDB sends
  // nothing but Ctrl-C then): it is dropped, and the board stops as when a client disconnects.
  [[nodiscard]] bool stop_requested() override;

  // A Ctrl-C the session read together with the packet that starts a run: the run's first poll stops it.
  void hold_interrupt(bool held) { interrupt_held_ = held; }

  // Why the board dropped the client, if it did.
  [[nodiscard]] DropCause dropped() const { return dropped_; }

  static constexpr size_t max_held = 64 * 1024;

 private:
  void drop(DropCause cause);

  int fd_;
  ClientTimeouts timeouts_;
  bool gone_ = false;
  bool heard_ = false;
  bool interrupt_held_ = false;
  DropCause dropped_ = DropCause::none;
  std::vector<uint8_t> held_;
};

}  // namespace vboard::debug
