#include "debug/gdb_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debug/client_connection.hpp"
#include "debug/rsp_framing.hpp"

namespace vboard::debug {

namespace {

std::string system_error(const std::string& what) {
  return "gdb server: " + what + ": " + std::strerror(errno);
}

// How long a client that connects while another is served has to send its first packet, and then to take the
// busy reply.
constexpr int first_packet_ms = 1000;

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// The bytes a new client sends up to the end of its first packet (or until it stops or the time is up).
std::vector<uint8_t> read_first_packet(int fd) {
  std::vector<uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(first_packet_ms);
  uint8_t chunk[4096];
  while (std::find(bytes.begin(), bytes.end(), '#') == bytes.end() && bytes.size() < max_packet_size) {
    pollfd ready{fd, POLLIN, 0};
    const int left = remaining_ms(deadline);
    if (left == 0 || ::poll(&ready, 1, left) <= 0) {
      break;
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      break;
    }
    if (got > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  }
  return bytes;
}

// Tells a client that connected while another is served that the board is busy. GDB sends "+" and its first
// packet at once and waits for the acknowledgement and the reply: a "+" and an "E.text" error reply make it
// print the text ("Remote failure reply: E.The board is busy ...") and give up. What it sends next is drained
// before closing, so the close is not a reset that could overtake the reply.
void turn_away(int fd) {
  const std::string reply = "+" + frame_packet(GdbServer::busy_reply);
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(first_packet_ms);
  char bytes[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int left = remaining_ms(deadline);
    if (left == 0 || ::poll(&ready, 1, left) <= 0) {
      break;
    }
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  ::close(fd);
}

// Whether the peer of `fd` has closed its side, without reading what it may still have sent.
bool hung_up(int fd) {
  pollfd state{fd, POLLRDHUP, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string seconds(std::chrono::milliseconds time) {
  const int64_t ms = time.count();
  return std::to_string(ms / 1000) + (ms % 1000 != 0 ? "." + std::to_string(1000 + ms % 1000).substr(1) : "");
}

}  // namespace

// A client accepted while another was served, whose turn came: its socket and the bytes it sent first.
struct GdbServer::Newcomer {
  int fd = -1;
  std::vector<uint8_t> first_bytes;
};

namespace {

// While a client is served, accepts every other one on a thread of its own, so the served session never waits
// for them. A newcomer whose first packet finds the served client still there is told the board is busy; one
// that finds it gone (a GDB that was killed, then started again) is the next client, and the guard ends.
class BusyGuard {
 public:
  BusyGuard(int listener, int served) : listener_(listener), served_(served) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      throw BoardError(system_error("pipe"));
    }
    thread_ = std::thread([this] { guard(); });
  }
  ~BusyGuard() {
    stop();
    if (next_) {
      ::close(next_->fd);
    }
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

  // The newcomer that is to be served next, if one came after the served client left. Call after stop().
  std::optional<GdbServer::Newcomer> take_next() { return std::exchange(next_, std::nullopt); }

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
        if (fd < 0) {
          continue;
        }
        std::vector<uint8_t> first = read_first_packet(fd);
        if (hung_up(served_)) {
          next_ = GdbServer::Newcomer{fd, std::move(first)};
          return;
        }
        turn_away(fd);
      }
    }
  }

  int listener_;
  int served_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::optional<GdbServer::Newcomer> next_;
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
      for (size_t i = 0; i < inputs.size(); ++i) {
        // A Ctrl-C read together with a packet, before the next one, was sent for the run that packet starts
        // (GDB sends it once the continue is out): that run stops at its first look.
        bool interrupt_follows = false;
        if (inputs[i].kind == InputKind::packet) {
          for (size_t next = i + 1; next < inputs.size() && inputs[next].kind != InputKind::packet; ++next) {
            interrupt_follows = interrupt_follows || inputs[next].kind == InputKind::interrupt;
          }
        }
        connection_.hold_interrupt(interrupt_follows);
        const auto end = take(inputs[i]);
        connection_.hold_interrupt(false);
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

GdbServer::GdbServer(DebugTarget& target, uint16_t port, ClientTimeouts timeouts)
    : target_(target), handler_(target), timeouts_(timeouts) {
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
  if (next_) {
    ::close(next_->fd);
  }
  ::close(listener_);
}

ClientEnd GdbServer::serve_one_client() {
  Newcomer client;
  if (next_) {
    client = std::move(*next_);
    next_.reset();
    ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    do {
      client.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client.fd < 0 && errno == EINTR);
    if (client.fd < 0) {
      throw BoardError(system_error("accept"));
    }
  }
  // Small packets answer small packets; waiting to coalesce them only slows GDB down.
  const int yes = 1;
  ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ClientConnection connection(client.fd, std::move(client.first_bytes), timeouts_);
  ClientEnd end = ClientEnd::disconnected;
  {
    BusyGuard guard(listener_, client.fd);
    ClientSession session(connection, handler_, [&guard] { guard.stop(); });
    end = session.run();
    guard.stop();
    if (auto next = guard.take_next(); next) {
      next_ = std::make_unique<Newcomer>(std::move(*next));
    }
  }
  handler_.release_client_state();
  switch (connection.dropped()) {
    case DropCause::none:
      return end;
    case DropCause::flooded:
      return ClientEnd::dropped;
    case DropCause::silent:
      return ClientEnd::silent;
    case DropCause::not_reading:
      return ClientEnd::not_reading;
  }
  return end;
}

void GdbServer::serve_until_killed() {
  serve(Policy{});
}

namespace {

// Stops a target running between clients once a client waits in the listen queue.
class ListenerPoll : public StopPoll {
 public:
  explicit ListenerPoll(int listener) : listener_(listener) {}
  bool stop_requested() override {
    pollfd ready{listener_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
  }

 private:
  int listener_;
};

}  // namespace

void GdbServer::run_until_a_client_calls() {
  if (next_) {
    return;
  }
  ListenerPoll poll(listener_);
  for (;;) {
    const StopEvent stop = target_.resume(poll);
    if (stop.reason == StopReason::interrupt || stop.reason == StopReason::fault) {
      return;
    }
  }
}

ClientEnd GdbServer::serve(Policy policy) {
  for (;;) {
    if (policy.run_while_detached) {
      run_until_a_client_calls();
    }
    const ClientEnd end = serve_one_client();
    if (end == ClientEnd::killed) {
      return end;
    }
    if (policy.end_with_session && (end == ClientEnd::detached || end == ClientEnd::disconnected)) {
      return end;
    }
    const std::string board = policy.run_while_detached ? "the board runs on" : "the board is halted";
    if (end == ClientEnd::dropped) {
      std::cerr << "vboard: GDB client dropped: it sent more than " << ClientConnection::max_held / 1024
                << " KiB while the board ran (a debugger sends only Ctrl-C then); " << board << std::endl;
    }
    if (end == ClientEnd::silent) {
      std::cerr << "vboard: GDB client dropped: it sent nothing for " << seconds(timeouts_.first_packet)
                << " s after connecting or for " << seconds(timeouts_.silence)
                << " s while the board was halted; " << board << ", waiting for the next client" << std::endl;
    }
    if (end == ClientEnd::not_reading) {
      std::cerr << "vboard: GDB client dropped: it took no reply for " << seconds(timeouts_.reply) << " s; " << board
                << ", waiting for the next client" << std::endl;
    }
  }
}

}  // namespace vboard::debug
