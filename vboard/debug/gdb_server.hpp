#pragma once
// The GDB remote serial protocol over TCP. Listens on 127.0.0.1 only: the board holds no secrets, but a
// debugger can write any memory and run any code, which is nothing to offer the network. One client at a time;
// when it detaches or drops the connection, its break- and watchpoints are cleared and the next one is
// accepted, with the board halted where the last one left it. Clients that connect meanwhile wait in the
// listen queue; one whose first packet finds the served client still there is told, in reply, that the board
// is busy, and closed, so a second GDB says why instead of hanging, and one that finds it gone is served next. A client
// that floods the board with bytes while it runs, stays silent past a time-out or stops taking replies is dropped
// (see ClientTimeouts), so the board is never held for ever.

#include <cstdint>
#include <memory>

#include "debug/client_connection.hpp"
#include "debug/command_handler.hpp"
#include "debug/debug_target.hpp"

namespace vboard::debug {

enum class ClientEnd {
  detached,
  disconnected,
  killed,
  dropped,      // sent more than ClientConnection::max_held bytes while the board ran
  silent,       // sent nothing for the first-packet or the silence time-out
  not_reading,  // took no byte of a reply for the reply time-out
};

class GdbServer {
 public:
  // Port 0 lets the system pick a free port; port() tells which. Throws BadInput when the port is taken or
  // needs privileges, BoardError when the system refuses a socket.
  GdbServer(DebugTarget& target, uint16_t port, ClientTimeouts timeouts = {});
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  [[nodiscard]] uint16_t port() const { return port_; }

  // The reply a client gets while another one is served.
  static constexpr const char* busy_reply = "E.The board is busy: another GDB client is attached";

  // Waits for a client and serves it until it leaves.
  ClientEnd serve_one_client();

  // Serves clients one after the other until one kills the target ('k' or vKill); names a dropped one on stderr.
  void serve_until_killed();

  struct Policy {
    // The target runs while no client is attached, from the start: a client that connects halts it where it
    // is, as a probe attaches to a running chip, and a detach lets it run on. A target that cannot run on (a
    // fault) waits for the next client halted.
    bool run_while_detached = false;
    // A detach, or a client that goes away, ends the service as a kill does (the session is the whole run).
    bool end_with_session = false;
  };
  // Serves clients as `policy` says until the service ends; returns how the last session ended (killed, or,
  // with end_with_session, detached or disconnected). A client the server drops never ends it.
  ClientEnd serve(Policy policy);

  // A client accepted during a session, after that session's client had left: served next.
  struct Newcomer;

 private:
  // Runs the target until a client is waiting to connect, or it cannot run on.
  void run_until_a_client_calls();

  DebugTarget& target_;
  CommandHandler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  ClientTimeouts timeouts_;
  std::unique_ptr<Newcomer> next_;  // accepted during the last session, after its client left
};

}  // namespace vboard::debug
