#include "debug/gdb_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "debug/client_connection.hpp"
#include "debug/rsp_framing.hpp"

namespace vboard::debug {

namespace {

std::string system_error(const std::string& what) {
  return "gdb server: " + what + ": " + std::strerror(errno);
}

// Serves one connected client: acknowledgements, retransmission on '-', no-ack mode, and the command handler.
class ClientSession {
 public:
  ClientSession(ClientConnection& connection, CommandHandler& handler)
      : connection_(connection), handler_(handler), decoder_(max_packet_size) {}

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
    const std::string message = system_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    ::close(listener_);
    throw BoardError(message);
  }
  if (::listen(listener_, 1) != 0) {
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
  ClientSession session(connection, handler_);
  const ClientEnd end = session.run();
  handler_.release_client_state();
  return end;
}

void GdbServer::serve_until_killed() {
  while (serve_one_client() != ClientEnd::killed) {
  }
}

}  // namespace vboard::debug
