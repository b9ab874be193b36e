/*
 * Passes bytes between a client's socket and the debug session, with poll doing the waiting so
 * that each recv and send returns at once. Bytes that stop_requested meets during a run go to
 * held_, which read_some empties before it turns to the socket, so their order is kept. Once gone_
 * is set the socket is no longer read or written, though bytes already held are still handed out.
 */
#include "debug/client_connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "debug/rsp_framing.hpp"

namespace vboard::debug {

namespace {

constexpr size_t read_chunk = 4096;

// A negative time-out would make poll wait for ever, so it becomes 0; one too large for an int is
// capped.
int poll_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 0x7FFFFFFF));
}

}  // namespace

// heard_ must be declared before held_ in the class, because it looks at first_bytes before the
// move empties it.
ClientConnection::ClientConnection(int fd, std::vector<uint8_t> first_bytes, ClientTimeouts timeouts)
    : fd_(fd), timeouts_(timeouts), heard_(!first_bytes.empty()), held_(std::move(first_bytes)) {}

ClientConnection::~ClientConnection() {
  ::close(fd_);
}

// The descriptor is only shut down here and closed in the destructor, so its number cannot be
// reused while this object still holds it.
void ClientConnection::drop(DropCause cause) {
  dropped_ = cause;
  gone_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

std::vector<uint8_t> ClientConnection::read_some() {
  if (!held_.empty()) {
    return std::exchange(held_, {});
  }
  if (gone_) {
    return {};
  }
  std::vector<uint8_t> bytes(read_chunk);
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    // A wait cut short by a signal starts again with the full time-out.
    const int waited = ::poll(&ready, 1, poll_ms(heard_ ? timeouts_.silence : timeouts_.first_packet));
    if (waited < 0 && errno == EINTR) {
      continue;
    }
    if (waited == 0) {
      drop(DropCause::silent);
      return {};
    }
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (got > 0) {
      heard_ = true;
      bytes.resize(static_cast<size_t>(got));
      return bytes;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    // An orderly close and a read error end alike, and dropped() stays none because the board did
    // not end the connection.
    gone_ = true;
    return {};
  }
}

void ClientConnection::send(std::string_view bytes) {
  while (!bytes.empty() && !gone_) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client's window is full: it is not reading. Wait for room, not for ever.
      pollfd room{fd_, POLLOUT, 0};
      int waited = 0;
      do {
        // The time-out covers one wait for room, not the whole reply, so a slow client that keeps
        // reading is not dropped.
        waited = ::poll(&room, 1, poll_ms(timeouts_.reply));
      } while (waited < 0 && errno == EINTR);
      if (waited == 0) {
        drop(DropCause::not_reading);
        return;
      }
      continue;
    }
    gone_ = true;
    return;
  }
}

bool ClientConnection::stop_requested() {
  if (gone_) {
    return true;
  }
  // Taking the flag clears it, so a held Ctrl-C stops one run only.
  if (std::exchange(interrupt_held_, false)) {
    return true;
  }
  uint8_t bytes[read_chunk];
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
      return false;
    }
    heard_ = true;
    // A Ctrl-C is served the moment it is read, however much else the client is sending; what came with it
    // is kept for the session.
    bool interrupt = false;
    // The whole chunk is scanned even after a Ctrl-C: 41 03 42 keeps 41 and 42 and still stops the
    // run.
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == rsp_interrupt_byte) {
        interrupt = true;
      } else {
        held_.push_back(bytes[i]);
      }
    }
    if (interrupt) {
      return true;
    }
    // Starting from nothing held, sixteen full chunks of 4096 bytes just fit and the next byte
    // kept is too many.
    if (held_.size() > max_held) {
      held_.clear();
      held_.shrink_to_fit();
      drop(DropCause::flooded);
      return true;
    }
  }
}

}  // namespace vboard::debug
