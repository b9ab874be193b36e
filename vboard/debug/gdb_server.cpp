#include "debug/gdb_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "debug/client_connection.hpp"
#include "debug/rsp_framing.hpp"

namespace vboard::debug {

namespace {

std::string system_error(const std::string& what) {
  return "gdb server: " + what + ": " + std::strerror(errno);
}

// How long a turned-away client has to send its first packet and to take the reply.
constexpr int busy_wait_ms = 1000;

// Tells a client that connected while another is served that the board is busy. GDB sends "+" and its first
// packet at once and waits for the acknowledgement and the reply: a "+" and an "E.text" error reply make it
// print the text ("Remote failure reply: E.The board is busy ...") and give up. The bytes it sent are drained
// before closing, so the close is not a reset that could overtake the reply.
void turn_away(int fd) {
  const std::string reply = "+" + frame_packet(GdbServer::busy_reply);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
  bool packet_seen = false;
  bool replied = false;
  char bytes[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
      break;
    }
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      break;
    }
    if (got > 0 && std::memchr(bytes, '#', static_cast<size_t>(got)) != nullptr) {
      packet_seen = true;
    }
    if (packet_seen && !replied) {
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(fd, SHUT_WR);
      replied = true;
    }
  }
  ::close(fd);
}

// While a client is served, accepts every other one and turns it away, on a thread of its own so the served
// session never waits for them. Ends when the session does.
class BusyGuard {
 public:
  explicit BusyGuard(int listener) : listener_(listener) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      throw BoardError(system_error("pipe"));
    }
    thread_ = std::thread([this] { guard(); });
  }
  ~BusyGuard() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // Stops turning clients away; later ones wait in the listen queue for the next session. Called before the
  // reply that ends a session, so a client that reconnects the moment it reads that reply is queued, not told
  // the board is busy.
  void stop() {
    if (!thread_.joinable()) {
      return;
    }
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  void guard() {
    for (;;) {
      pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if ((ready[1].revents & POLLIN) != 0) {
        return;
      }
      if ((ready[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          turn_away(fd);
        }
      }
    }
  }

  int listener_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Serves one connected client: acknowledgements, retransmission on '-', no-ack mode, and the command handler.
class ClientSession {
 public:
  // `before_last_reply` runs just before the reply to a detach or kill goes out.
  ClientSession(ClientConnection& connection, CommandHandler& handler, std::function<void()> before_last_reply)
      : connection_(connection),
        handler_(handler),
        decoder_(max_packet_size),
        before_last_reply_(std::move(before_last_reply)) {}

  ClientEnd run() {
    std::vector<Input> inputs;
    while (!connection_.gone()) {
      const std::vector<uint8_t> bytes = connection_.read_some();
      inputs.clear();
      decoder_.feed(bytes, inputs);
      for (const Input& input : inputs) {
        const auto end = take(input);
        if (end) {
          return *end;
        }
      }
    }
    return ClientEnd::disconnected;
  }

 private:
  std::optional<ClientEnd> take(const Input& input) {
    switch (input.kind) {
      case InputKind::packet:
        return answer(input.payload);
      case InputKind::nack:
        if (!no_ack_) {
          connection_.send(last_sent_);
        }
        return std::nullopt;
      case InputKind::bad_checksum:
        if (!no_ack_) {
          connection_.send("-");
        }
        return std::nullopt;
      case InputKind::malformed:
        acknowledge();
        send_packet("E01");
        return std::nullopt;
      case InputKind::ack:
      case InputKind::interrupt:
        // A Ctrl-C while halted has nothing to stop.
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<ClientEnd> answer(const std::string& payload) {
    acknowledge();
    Reply reply;
    try {
      reply = handler_.handle(payload, connection_);
    } catch (const std::exception&) {
      // Whatever a packet makes the target do, the session goes on; the packet gets an error.
      reply = Reply{"E01"};
    }
    if (reply.end != SessionEnd::none) {
      before_last_reply_();
    }
    if (reply.packet) {
      send_packet(*reply.packet);
    }
    if (reply.start_no_ack) {
      no_ack_ = true;
    }
    if (connection_.gone()) {
      return ClientEnd::disconnected;
    }
    switch (reply.end) {
      case SessionEnd::none:
        return std::nullopt;
      case SessionEnd::detach:
        return ClientEnd::detached;
      case SessionEnd::kill:
        return ClientEnd::killed;
    }
    return std::nullopt;
  }

  void acknowledge() {
    if (!no_ack_) {
      connection_.send("+");
    }
  }

  void send_packet(std::string_view payload) {
    last_sent_ = frame_packet(payload);
    connection_.send(last_sent_);
  }

  ClientConnection& connection_;
  CommandHandler& handler_;
  PacketDecoder decoder_;
  std::function<void()> before_last_reply_;
  bool no_ack_ = false;
  std::string last_sent_;
};

}  // namespace

GdbServer::GdbServer(DebugTarget& target, uint16_t port) : handler_(target) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    throw BoardError(system_error("socket"));
  }
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    const std::string message = system_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    ::close(listener_);
    if (error == EADDRINUSE) {
      throw BadInput("--gdb " + std::to_string(port) + ": port " + std::to_string(port) +
                     " on 127.0.0.1 is already in use; pick another port, or 0 for a free one");
    }
    if (error == EACCES) {
      throw BadInput("--gdb " + std::to_string(port) + ": port " + std::to_string(port) +
                     " needs privileges; pick a port above 1023, or 0 for a free one");
    }
    throw BoardError(message);
  }
  // A full queue drops a connection attempt, and the client's retry comes a second later: let clients queue.
  if (::listen(listener_, SOMAXCONN) != 0) {
    const std::string message = system_error("listen");
    ::close(listener_);
    throw BoardError(message);
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
  ::close(listener_);
}

ClientEnd GdbServer::serve_one_client() {
  int fd = -1;
  do {
    fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw BoardError(system_error("accept"));
  }
  // Small packets answer small packets; waiting to coalesce them only slows GDB down.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ClientConnection connection(fd);
  ClientEnd end = ClientEnd::disconnected;
  {
    BusyGuard guard(listener_);
    ClientSession session(connection, handler_, [&guard] { guard.stop(); });
    end = session.run();
  }
  handler_.release_client_state();
  return connection.flooded() ? ClientEnd::dropped : end;
}

void GdbServer::serve_until_killed() {
  for (;;) {
    const ClientEnd end = serve_one_client();
    if (end == ClientEnd::killed) {
      return;
    }
    if (end == ClientEnd::dropped) {
      std::cerr << "vboard: GDB client dropped: it sent more than " << ClientConnection::max_held / 1024
                << " KiB while the board ran (a debugger sends only Ctrl-C then); the board is halted" << std::endl;
    }
  }
}

}  // namespace vboard::debug
