#include "debug/gdb_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "base/error.hpp"
#include "debug/rsp_framing.hpp"
#include "gdb_fake_target.hpp"

namespace vboard::debug {
namespace {

using testing::FakeTarget;

// A raw protocol client on the loopback: sends bytes as they are given, reads with a time-out so a server that
// never answers fails the test instead of hanging it.
class RawClient {
 public:
  // `receive_buffer`: a small one (set before connecting) makes a client that does not read fill up quickly.
  explicit RawClient(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Bounds connect() too: a connection the listen queue has no room for fails instead of hanging.
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // As GDB does: a small packet goes out at once instead of waiting for the acknowledgement of the last one.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(); }

  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  [[nodiscard]] bool connected() const { return connected_; }

  // Sends up to `total` bytes of `fill` in chunks until the peer stops taking them; returns how many went.
  size_t flood(size_t total, char fill) {
    const std::string chunk(16 * 1024, fill);
    size_t sent = 0;
    while (sent < total) {
      const ssize_t got = ::send(fd_, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
      if (got <= 0) {
        break;
      }
      sent += static_cast<size_t>(got);
    }
    return sent;
  }

  // Sends all of `bytes` unless the peer's window is full; false then.
  bool send_nowait(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }

  void send_raw(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Reads exactly `count` bytes, or what came before the time-out.
  std::string read_raw(size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      char c = 0;
      if (::recv(fd_, &c, 1, 0) != 1) {
        break;
      }
      bytes.push_back(c);
    }
    return bytes;
  }

  // Reads one framed packet ("$...#cs"), skipping acknowledgements before it.
  std::string read_packet() {
    std::string packet;
    for (;;) {
      const std::string c = read_raw(1);
      if (c.empty()) {
        return "<timeout>" + packet;
      }
      if (packet.empty() && c != "$") {
        continue;
      }
      packet += c;
      if (c == "#") {
        return packet + read_raw(2);
      }
    }
  }

  // Sends a packet and returns its reply's payload, checking that the command was acknowledged.
  std::string exchange(const std::string& payload) {
    send_raw(frame_packet(payload));
    EXPECT_EQ(read_raw(1), "+") << payload;
    const std::string reply = read_packet();
    send_raw("+");
    return unframe(reply);
  }

  static std::string unframe(const std::string& framed) {
    if (framed.size() < 4 || framed[0] != '$') {
      return framed;
    }
    return framed.substr(1, framed.size() - 4);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class GdbServerTest : public ::testing::Test {
 protected:
  FakeTarget target;
  GdbServer server{target, 0};
};

TEST_F(GdbServerTest, ListensOnTheLoopbackAddressOnly) {
  // The kernel's own table of listening sockets: local address 127.0.0.1 (0100007F) on our port, state 0A.
  char expected[32];
  std::snprintf(expected, sizeof expected, "0100007F:%04X", server.port());
  std::ifstream table("/proc/net/tcp");
  std::string line;
  bool found = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "0A" || local.substr(local.size() - 4) != std::string(expected).substr(9)) {
      continue;
    }
    EXPECT_EQ(local, expected);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(GdbServerTest, AnswersAcknowledgedPacketsAndResendsOnNack) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.exchange("qC"), "QC1");

  // A packet in pieces, with a pause between them so they arrive as separate reads.
  const std::string framed = frame_packet("m20000000,2");
  client.send_raw(framed.substr(0, 4));
  usleep(20000);
  client.send_raw(framed.substr(4));
  EXPECT_EQ(client.read_raw(1), "+");
  const std::string reply = client.read_packet();
  EXPECT_EQ(RawClient::unframe(reply), "0000");
  client.send_raw("-");
  EXPECT_EQ(client.read_packet(), reply);
  client.send_raw("+");

  client.send_raw("$qC#00");
  EXPECT_EQ(client.read_raw(1), "-");
  EXPECT_EQ(client.exchange(std::string("m") + "\x01\x02"), "E01");

  EXPECT_EQ(client.exchange("D"), "OK");
  EXPECT_EQ(served.get(), ClientEnd::detached);
}

TEST_F(GdbServerTest, NoAckModeDropsAcknowledgements) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  EXPECT_EQ(client.exchange("QStartNoAckMode"), "OK");
  client.send_raw(frame_packet("qC"));
  // The reply comes straight, without a '+' before it.
  EXPECT_EQ(client.read_packet(), frame_packet("QC1"));
  client.send_raw(frame_packet("k"));
  EXPECT_EQ(served.get(), ClientEnd::killed);
}

TEST_F(GdbServerTest, CtrlCInterruptsARunningTargetWithSigint) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  client.send_raw(frame_packet("c"));
  EXPECT_EQ(client.read_raw(1), "+");
  usleep(50000);
  client.send_raw("\x03");
  EXPECT_EQ(RawClient::unframe(client.read_packet()), "T02thread:1;");
  EXPECT_GT(target.pc(), FakeTarget::flash_base);
  client.close();
  EXPECT_EQ(served.get(), ClientEnd::disconnected);
}

// GDB sends its Ctrl-C right after the continue; when both arrive in one read, the run they start still stops.
TEST_F(GdbServerTest, CtrlCArrivingWithTheContinueStopsTheRun) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  client.send_raw(frame_packet("c") + "\x03");
  EXPECT_EQ(client.read_raw(1), "+");
  EXPECT_EQ(RawClient::unframe(client.read_packet()), "T02thread:1;");
  client.close();
  EXPECT_EQ(served.get(), ClientEnd::disconnected);
}

// A client that pours breakpoints in without waiting for a reply, past the bound, then continues and presses
// Ctrl-C: every packet is answered (OK up to the bound, the refusal after it) and the run stops on the Ctrl-C.
TEST_F(GdbServerTest, BreakpointFloodIsAnsweredAndCtrlCAfterItIsServed) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  const size_t count = CommandHandler::max_breakpoints + 100;
  std::string burst;
  for (size_t i = 0; i < count; ++i) {
    char packet[32];
    std::snprintf(packet, sizeof packet, "Z0,%x,2", static_cast<unsigned>(0x100000 + 2 * i));
    burst += frame_packet(packet);
  }
  client.send_raw(burst + frame_packet("c") + "\x03");
  size_t set = 0;
  size_t refused = 0;
  std::string reply;
  while ((reply = RawClient::unframe(client.read_packet())) == "OK" || reply.starts_with("E.")) {
    (reply == "OK" ? set : refused) += 1;
  }
  EXPECT_EQ(reply, "T02thread:1;");
  EXPECT_EQ(set, CommandHandler::max_breakpoints);
  EXPECT_EQ(refused, count - CommandHandler::max_breakpoints);
  EXPECT_EQ(target.breakpoints.size(), CommandHandler::max_breakpoints);
  client.close();
  EXPECT_EQ(served.get(), ClientEnd::disconnected);
}

TEST_F(GdbServerTest, ClientThatDropsMidRunStopsTheTarget) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  client.send_raw(frame_packet("c"));
  EXPECT_EQ(client.read_raw(1), "+");
  client.close();
  EXPECT_EQ(served.get(), ClientEnd::disconnected);
}

TEST_F(GdbServerTest, SecondClientFindsTheBoardHaltedAndCleanAfterTheFirstDropped) {
  auto served = std::async(std::launch::async, [&] {
    server.serve_until_killed();
    return true;
  });
  {
    RawClient first(server.port());
    EXPECT_EQ(first.exchange("Z0,8000010,2"), "OK");
    EXPECT_EQ(first.exchange("Z2,20000000,4"), "OK");
    EXPECT_EQ(first.exchange("c"), "T05thread:1;");
    // Gone without a detach.
  }
  RawClient second(server.port());
  ASSERT_TRUE(second.connected());
  EXPECT_EQ(second.exchange("?"), "T05thread:1;");
  EXPECT_EQ(second.exchange("p0f"), "10000008");  // pc still at the first client's breakpoint
  EXPECT_TRUE(target.breakpoints.empty());
  EXPECT_TRUE(target.watchpoints.empty());
  second.send_raw(frame_packet("k"));
  EXPECT_EQ(second.read_raw(1), "+");
  EXPECT_TRUE(served.get());
}

// A target that fails underneath a packet: the client gets an error and the session goes on.
class FailingMemoryTarget : public FakeTarget {
 public:
  size_t read_memory(uint32_t, std::span<uint8_t>) override { throw std::runtime_error("bus gone"); }
};

TEST(GdbServerFailure, TargetFailureAnswersAnErrorAndServingGoesOn) {
  FailingMemoryTarget target;
  GdbServer server(target, 0);
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  EXPECT_EQ(client.exchange("m20000000,4"), "E01");
  EXPECT_EQ(client.exchange("qC"), "QC1");
  EXPECT_EQ(client.exchange("D"), "OK");
  EXPECT_EQ(served.get(), ClientEnd::detached);
}

// A target whose memory reads take a while, so a session is still busy after its client has left.
class SlowMemoryTarget : public FakeTarget {
 public:
  size_t read_memory(uint32_t address, std::span<uint8_t> out) override {
    usleep(300000);
    return FakeTarget::read_memory(address, out);
  }
};

// A GDB killed and started again connects while the board still finishes the last packet of the one that left:
// it is the next client, not told the board is busy.
TEST(GdbServerHandOver, ClientConnectingAfterTheServedOneLeftIsServedNext) {
  SlowMemoryTarget target;
  GdbServer server(target, 0);
  auto served = std::async(std::launch::async, [&] {
    server.serve_until_killed();
    return true;
  });
  {
    RawClient first(server.port());
    first.send_raw(frame_packet("m20000000,4"));
    EXPECT_EQ(first.read_raw(1), "+");
  }  // gone while its read runs
  RawClient second(server.port());
  const std::string reply = second.exchange("qC");
  EXPECT_EQ(reply, "QC1");
  // A turned-away client cannot send the kill that ends the serving: a third one does.
  std::unique_ptr<RawClient> third;
  if (reply != "QC1") {
    third = std::make_unique<RawClient>(server.port());
  }
  RawClient& killer = third ? *third : second;
  killer.send_raw(frame_packet("k"));
  EXPECT_EQ(killer.read_raw(1), "+");
  EXPECT_TRUE(served.get());
}

TEST(GdbServerPort, TakenPortIsBadInputNamingThePort) {
  FakeTarget target;
  GdbServer first(target, 0);
  try {
    GdbServer second(target, first.port());
    FAIL() << "a second server listened on a taken port";
  } catch (const BadInput& error) {
    EXPECT_NE(std::string(error.what()).find(std::to_string(first.port()) + " on 127.0.0.1 is already in use"),
              std::string::npos)
        << error.what();
  }
}

// GDB sends nothing but Ctrl-C while the target runs: a client that pours bytes in then is dropped, and its
// bytes are not kept, rather than held without limit while the board runs on.
TEST_F(GdbServerTest, ClientFloodingARunningTargetIsDropped) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient client(server.port());
  client.send_raw(frame_packet("c"));
  EXPECT_EQ(client.read_raw(1), "+");
  const size_t sent = client.flood(16 * 1024 * 1024, 'x');
  const bool ended = served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  client.close();  // ends a session that kept the flood, so the test fails instead of hanging
  EXPECT_TRUE(ended) << "still serving after " << sent << " bytes";
  EXPECT_EQ(served.get(), ClientEnd::dropped);
  EXPECT_LT(sent, 16U * 1024 * 1024);
}

// Clients that come while one is served all get into the listen queue, and each is told the board is busy in
// reply to its first packet, as GDB shows it ("Remote failure reply: E.The board is busy ..."), instead of
// waiting unanswered; the served client carries on undisturbed.
TEST_F(GdbServerTest, ClientsArrivingWhileOneIsServedAreToldTheBoardIsBusy) {
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient first(server.port());
  EXPECT_EQ(first.exchange("qC"), "QC1");
  std::vector<std::unique_ptr<RawClient>> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(others.back()->connected()) << "client " << i + 2 << " found no room in the listen queue";
  }
  for (auto& other : others) {
    other->send_raw("+" + frame_packet("qSupported:multiprocess+"));
    EXPECT_EQ(other->read_raw(1), "+");
    EXPECT_EQ(RawClient::unframe(other->read_packet()), GdbServer::busy_reply);
    EXPECT_EQ(other->read_raw(1), "") << "the connection stays open";
    other->close();
  }
  EXPECT_EQ(first.exchange("m20000000,2"), "0000");
  EXPECT_EQ(first.exchange("D"), "OK");
  EXPECT_EQ(served.get(), ClientEnd::detached);
}

// A client that reconnects the moment it reads the reply to its detach is the next one served, never told the
// board is busy by the session it just ended.
TEST_F(GdbServerTest, ClientReconnectingRightAfterItsDetachIsServed) {
  auto served = std::async(std::launch::async, [&] {
    server.serve_until_killed();
    return true;
  });
  for (int i = 0; i < 100; ++i) {
    RawClient client(server.port());
    const std::string reply = client.exchange("qC");
    if (reply != "QC1") {
      ADD_FAILURE() << "reconnect " << i << " was answered " << reply;
      break;
    }
    EXPECT_EQ(client.exchange("D"), "OK");
  }
  // A kill ends the serving, also when a session ended above with a busy reply.
  RawClient last(server.port());
  last.send_raw(frame_packet("k"));
  EXPECT_EQ(last.read_raw(1), "+");
  EXPECT_TRUE(served.get());
}

// Between sessions, a client that connected waits in the queue and is served next.
TEST_F(GdbServerTest, ClientQueuedBetweenSessionsIsServedNext) {
  RawClient queued(server.port());
  ASSERT_TRUE(queued.connected());
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  EXPECT_EQ(queued.exchange("qC"), "QC1");
  EXPECT_EQ(queued.exchange("D"), "OK");
  EXPECT_EQ(served.get(), ClientEnd::detached);
}

// A client that keeps the board waiting on it is dropped after its time-out (short ones here), and the next
// client is served: silent from the start, silent after a first exchange, or never reading its replies.
struct IdleClient {
  const char* name;
  void (*behave)(RawClient& client);
  ClientEnd end;
};

void stay_silent(RawClient& /*client*/) {}

void talk_then_stay_silent(RawClient& client) {
  EXPECT_EQ(client.exchange("qC"), "QC1");
}

// Asks for memory reads as fast as the server takes them and reads none of the replies.
void never_read(RawClient& client) {
  const std::string request = frame_packet("m20000000,1000");
  for (int i = 0; i < 20000; ++i) {
    if (!client.send_nowait(request)) {
      break;
    }
  }
}

class GdbServerIdleClients : public ::testing::TestWithParam<IdleClient> {};

TEST_P(GdbServerIdleClients, AreDroppedAfterTheTimeOutAndTheNextClientIsServed) {
  using std::chrono::milliseconds;
  FakeTarget target;
  GdbServer server(target, 0, ClientTimeouts{milliseconds(200), milliseconds(300), milliseconds(300)});
  auto served = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient idle(server.port(), 4096);
  GetParam().behave(idle);
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the client was never dropped";
  EXPECT_EQ(served.get(), GetParam().end);
  auto next = std::async(std::launch::async, [&] { return server.serve_one_client(); });
  RawClient second(server.port());
  EXPECT_EQ(second.exchange("qC"), "QC1");
  EXPECT_EQ(second.exchange("D"), "OK");
  EXPECT_EQ(next.get(), ClientEnd::detached);
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbServerIdleClients,
                         ::testing::Values(IdleClient{"silent_from_the_start", stay_silent, ClientEnd::silent},
                                           IdleClient{"silent_after_a_packet", talk_then_stay_silent,
                                                      ClientEnd::silent},
                                           IdleClient{"never_reading", never_read, ClientEnd::not_reading}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::debug
