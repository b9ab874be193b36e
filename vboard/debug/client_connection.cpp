#include "debug/client_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vboard::debug {

namespace {

constexpr uint8_t interrupt_byte = 0x03;
constexpr size_t read_chunk = 4096;

}  // namespace

ClientConnection::~ClientConnection() {
  ::close(fd_);
}

std::vector<uint8_t> ClientConnection::read_some() {
  if (!held_.empty()) {
    return std::exchange(held_, {});
  }
  std::vector<uint8_t> bytes(read_chunk);
  for (;;) {
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (got > 0) {
      bytes.resize(static_cast<size_t>(got));
      return bytes;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    gone_ = true;
    return {};
  }
}

void ClientConnection::send(std::string_view bytes) {
  while (!bytes.empty() && !gone_) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      gone_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool ClientConnection::stop_requested() {
  if (gone_) {
    return true;
  }
  uint8_t bytes[read_chunk];
  bool interrupt = false;
  for (;;) {
    const ssize_t got = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0) {
      gone_ = true;
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        gone_ = true;
        return true;
      }
      return interrupt;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == interrupt_byte) {
        interrupt = true;
      } else {
        held_.push_back(bytes[i]);
      }
    }
    if (held_.size() > max_held) {
      held_.clear();
      held_.shrink_to_fit();
      flooded_ = true;
      gone_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      return true;
    }
  }
}

}  // namespace vboard::debug
