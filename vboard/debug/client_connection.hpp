#pragma once
// One accepted client socket: blocking reads while the board is halted, a non-blocking look for Ctrl-C while
// it runs. Owns the descriptor.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "debug/debug_target.hpp"

namespace vboard::debug {

class ClientConnection : public StopPoll {
 public:
  // `first_bytes`: what the client sent before the connection was handed over, read first.
  explicit ClientConnection(int fd, std::vector<uint8_t> first_bytes = {}) : fd_(fd), held_(std::move(first_bytes)) {}
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Bytes that came in during a run (other than Ctrl-C) first, then a blocking read. Empty when the client
  // has gone.
  std::vector<uint8_t> read_some();

  // Sends everything or marks the client gone; a vanished client is not an error of the board.
  void send(std::string_view bytes);

  [[nodiscard]] bool gone() const { return gone_; }

  // True on a Ctrl-C (0x03) or when the client has gone; other bytes are kept for read_some. A client that
  // sends more than `max_held` bytes while the board runs is flooding (GDB sends nothing but Ctrl-C then): it
  // is dropped, and the board stops as when a client disconnects.
  [[nodiscard]] bool stop_requested() override;

  // Whether the connection was dropped for sending too much while the board ran.
  [[nodiscard]] bool flooded() const { return flooded_; }

  static constexpr size_t max_held = 64 * 1024;

 private:
  int fd_;
  bool gone_ = false;
  bool flooded_ = false;
  std::vector<uint8_t> held_;
};

}  // namespace vboard::debug
