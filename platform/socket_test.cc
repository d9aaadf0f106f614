/*
 * Tests the socket layer over real loopback and socket-pair connections: the errno-to-Winsock
 * mapping and message texts, dotted and resolved addresses, data exchange with an orderly close,
 * peer-close detection, shutdown waking blocked threads, gathered sends, bind and connect
 * failures, keepalive timing, and use after close. Most tests build a listener on a kernel-chosen
 * loopback port with Listening and connect a client to its LocalPort.
 */
#include "platform/socket.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantry {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

TEST(SocketErrorTest, ErrnoMapsOntoWinsockCodes) {
  struct Row {
    int errno_value;
    int code;
  };
  const Row rows[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054},  {EHOSTUNREACH, 10065},
      {EADDRINUSE, 10048},   {ECONNABORTED, 10053}, {ENOBUFS, 10055},     {EPIPE, 10058},
      {EINTR, 10004},        {ENOTSOCK, 10038},     {ENETUNREACH, 10051}, {EAGAIN, 10035},
  };
  // Each sampled errno must give its Winsock code.
  for (const Row& row : rows) EXPECT_EQ(row.code, WinsockCodeFromErrno(row.errno_value));
}

TEST(SocketErrorTest, TextCarriesCodeAndDescription) {
  struct Row {
    int code;
    const char* text;
  };
  // An unknown code such as 12345 still gets the numbered first line, with nothing after the
  // break; 10035 keeps its trailing space.
  const Row rows[] = {
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {12345, "Socket Error # 12345\r\n"},
  };
  for (const Row& row : rows) {
    ESocketError error(row.code);
    EXPECT_EQ(row.text, error.Message());
    EXPECT_STREQ("ESocketError", error.ClassName());
  }
}

TEST(SocketAddressTest, DottedAndResolved) {
  EXPECT_TRUE(IsDottedIPv4("192.168.1.20"));
  EXPECT_FALSE(IsDottedIPv4("localhost"));
  EXPECT_FALSE(IsDottedIPv4("1.2.3"));
  EXPECT_EQ("10.1.2.3", TryResolveIPv4("10.1.2.3"));
  EXPECT_EQ("127.0.0.1", TryResolveIPv4("localhost"));
  EXPECT_EQ(std::nullopt, TryResolveIPv4("no-such-host.invalid"));
}

// A listening socket on a free loopback port.
Socket Listening() {
  Socket s = Socket::Create();
  // Port 0 lets the kernel choose a free port; callers read it back with LocalPort.
  s.Bind("127.0.0.1", 0);
  s.Listen(15);
  return s;
}

TEST(SocketTest, ExchangeAndOrderlyClose) {
  Socket listener = Listening();
  Socket client = Socket::Create();
  client.Connect("127.0.0.1", listener.LocalPort());
  // The client's connect completes into the backlog before any accept, so the listener is already
  // readable.
  ASSERT_TRUE(listener.WaitReadable(5000));
  Socket server = listener.Accept();
  EXPECT_EQ("127.0.0.1", server.PeerAddress());
  // The server's view of the peer port is the client's own local port.
  EXPECT_EQ(client.LocalPort(), server.PeerPort());

  EXPECT_EQ(3u, client.Send("abc", 3));
  char buffer[8] = {};
  EXPECT_EQ(3u, server.Receive(buffer, sizeof(buffer)));
  EXPECT_STREQ("abc", buffer);
  client.ShutdownSend();
  // After the client's ShutdownSend the server reads 0, the orderly end of data.
  EXPECT_EQ(0u, server.Receive(buffer, sizeof(buffer)));
}

// A peer's close shows at once to another thread, also behind bytes not read yet, and nothing
// is taken from them.
TEST(SocketTest, PeerClosedSeesACloseBehindUnreadBytes) {
  Socket listener = Listening();
  Socket client = Socket::Create();
  client.Connect("127.0.0.1", listener.LocalPort());
  Socket server = listener.Accept();
  EXPECT_EQ(3u, client.Send("abc", 3));
  ASSERT_TRUE(server.WaitReadable(5000));
  EXPECT_FALSE(server.PeerClosed());
  client.Close();
  // The close travels through the loopback device; wait for it, bounded.
  for (int i = 0; i < 5000 && !server.PeerClosed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(server.PeerClosed());
  char buffer[8] = {};
  // PeerClosed consumed nothing: the queued bytes are still read in full after the close.
  EXPECT_EQ(3u, server.Receive(buffer, sizeof(buffer)));
  EXPECT_STREQ("abc", buffer);
}

TEST(SocketTest, PairExchangesAndHasNoAddress) {
  auto [one, other] = Socket::Pair();
  // The true flag sets MSG_MORE; the bytes still arrive once ReceiveAll asks for all three.
  EXPECT_EQ(3u, one.Send("abc", 3, true));
  char buffer[8] = {};
  EXPECT_EQ(3u, other.ReceiveAll(buffer, 3));
  EXPECT_STREQ("abc", buffer);
  one.ShutdownSend();
  EXPECT_EQ(0u, other.Receive(buffer, sizeof(buffer)));
  // Not IPv4: nothing that could be mistaken for an address such as "0.0.0.0".
  EXPECT_EQ("", other.PeerAddress());
  EXPECT_EQ(0, other.PeerPort());
  EXPECT_EQ(0, other.LocalPort());
}

TEST(SocketTest, ShutdownBothWakesBlockedReader) {
  Socket listener = Listening();
  Socket client = Socket::Create();
  client.Connect("127.0.0.1", listener.LocalPort());
  Socket server = listener.Accept();
  std::thread reader([&] {
    char c;
    // Shutting down both directions makes the blocked receive return 0 instead of hanging.
    EXPECT_EQ(0u, server.Receive(&c, 1));
  });
  // The reader may or may not be blocked yet; either way it sees the shutdown.
  server.ShutdownBoth();
  reader.join();
}

TEST(SocketTest, AcceptGivesThePeerAddressAndPortWithTheConnection) {
  Socket listener = Listening();
  Socket client = Socket::Create();
  // Any 127.x.y.z reaches loopback: one-, two- and three-digit parts, and a zero.
  client.Bind("127.0.45.255", 0);
  client.Connect("127.0.0.1", listener.LocalPort());
  std::string peer;
  int peer_port = 0;
  Socket server = listener.Accept(&peer, &peer_port);
  EXPECT_EQ("127.0.45.255", peer);
  EXPECT_EQ(peer, server.PeerAddress());
  EXPECT_EQ(peer_port, client.LocalPort());
  EXPECT_EQ(peer_port, server.PeerPort());
}

TEST(SocketTest, ShutdownBothEndsEveryAccept) {
  Socket listener = Listening();
  std::vector<std::thread> accepting;
  for (int i = 0; i < 3; ++i) {
    // Blocked in accept() or not yet there: either way the accept fails.
    accepting.emplace_back([&] { EXPECT_THROW(listener.Accept(), ESocketError); });
  }
  listener.ShutdownBoth();
  for (std::thread& t : accepting) t.join();
  // A later Accept fails as well.
  EXPECT_THROW(listener.Accept(), ESocketError);
}

TEST(SocketTest, PartsGoOutInOrderInOneSend) {
  auto [one, other] = Socket::Pair();
  const std::string_view parts[] = {"ab", "", "cde", "f"};
  // The empty part adds nothing: 2 + 0 + 3 + 1 = 6 bytes, in the parts' order.
  EXPECT_EQ(6u, one.Send(parts));
  char buffer[8] = {};
  EXPECT_EQ(6u, other.ReceiveAll(buffer, 6));
  EXPECT_STREQ("abcdef", buffer);
}

TEST(SocketTest, PortInUseRefusesBind) {
  Socket first = Listening();
  Socket second = Socket::Create();
  // SO_REUSEADDR on the second socket does not let it take a port another socket is listening on.
  second.SetReuseAddress(true);
  EXPECT_THAT([&] { second.Bind("127.0.0.1", first.LocalPort()); },
              ThrowsMessage<ECouldNotBindSocket>(
                  StrEq("Could not bind socket. Address and port are already in use.")));
}

TEST(SocketTest, ConnectToClosedPortIsRefused) {
  int port;
  {
    Socket probe = Listening();
    // The listener closes when the block ends, leaving a port with nobody listening, so the
    // connect is refused with 10061.
    port = probe.LocalPort();
  }
  Socket client = Socket::Create();
  EXPECT_THAT([&] { client.Connect("127.0.0.1", port); },
              ThrowsMessage<ESocketError>(StrEq("Socket Error # 10061\r\nConnection refused.")));
}

TEST(SocketTest, KeepAliveNoticesADeadPeerWithinMinutes) {
  // A new socket takes the lowest free descriptor, which is what the probe just released.
  int fd = ::dup(0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Socket s = Socket::Create();
  s.SetKeepAlive(true);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    // The options are read back through the raw descriptor, which the new socket took over after
    // the close above.
    EXPECT_EQ(0, ::getsockopt(fd, level, name, &value, &length));
    return value;
  };
  EXPECT_EQ(1, option(SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(kKeepAliveIdleSeconds, option(IPPROTO_TCP, TCP_KEEPIDLE));
  EXPECT_EQ(kKeepAliveIntervalSeconds, option(IPPROTO_TCP, TCP_KEEPINTVL));
  EXPECT_EQ(kKeepAliveProbes, option(IPPROTO_TCP, TCP_KEEPCNT));
  // Idle time plus every probe interval bounds how late a dead peer is noticed: at most 180
  // seconds, or three minutes.
  EXPECT_LE(kKeepAliveIdleSeconds + kKeepAliveIntervalSeconds * kKeepAliveProbes, 180);
}

TEST(SocketTest, ClosedSocketRefusesUse) {
  Socket s = Socket::Create();
  s.Close();
  char c = 0;
  // A closed socket holds -1, so Receive and Send throw EDisconnected before any system call, each
  // with its own text.
  EXPECT_THAT([&] { s.Receive(&c, 1); }, ThrowsMessage<EDisconnected>(StrEq("Disconnected.")));
  EXPECT_THAT([&] { s.Send(&c, 1); }, ThrowsMessage<EDisconnected>(StrEq("Not Connected")));
}

}  // namespace
}  // namespace vantry
