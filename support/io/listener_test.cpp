/*
 * Runs the listener against real loopback sockets and inspects the descriptors that accept
 * returns. Each test that needs a client connects it first and accepts it afterwards on the same
 * thread; this does not block, because the kernel completes the connection while it waits in the
 * listen backlog. The other tests cover a deadline that passes and a listener that could not be
 * made.
 */
#include "support/io/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/io/socket_address.hpp"
#include "support/io/write_fully.hpp"

namespace flywild {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client socket connected to host:port, or -1.
int connectTo(const std::string& host, int port) {
  std::optional<SocketAddress> address = socketAddress(host, port);
  if (!address) return -1;
  const int fd = ::socket(address->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When socket itself fails, fd is already -1: connect is skipped and the last return passes the
  // -1 on.
  if (fd >= 0 && ::connect(fd, address->get(), address->length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An option that cannot be read gives -1, which no expectation in these tests accepts.
int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

TEST(ListenerTest, AcceptsAClientOnEachLoopbackAddress) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    Listener listener(host);
    ASSERT_TRUE(listener.ok()) << host;
    EXPECT_GT(listener.port(), 0) << host;
    const int client = connectTo(host, listener.port());
    ASSERT_GE(client, 0) << host;
    const int accepted = listener.accept(Clock::now() + 60s);
    ASSERT_GE(accepted, 0) << host;
    EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_NODELAY), 1) << host;
    EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0) << host;
    ASSERT_TRUE(writeFully(client, "hi"));
    char got[2] = {};
    // MSG_WAITALL keeps recv waiting until both bytes are there, even if they arrive apart.
    EXPECT_EQ(::recv(accepted, got, sizeof got, MSG_WAITALL), 2) << host;
    EXPECT_EQ(std::string(got, 2), "hi") << host;
    ::close(accepted);
    ::close(client);
  }
}

TEST(ListenerTest, AcceptWithoutAClientGivesUpAtTheDeadline) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(listener.accept(Clock::now() + 20ms), -1);
}

// A listener that could not be made says so, and accepting from it fails at
// once, whatever the deadline.
TEST(ListenerTest, AnAddressThatCannotBeUsedLeavesItNotOk) {
  // Stays open for the whole test, so its port is still taken when the last case tries to bind it.
  Listener first;
  ASSERT_TRUE(first.ok());
  struct Case {
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"localhost", 0},  // a name, not an address
      {"", 0},
      {"127.0.0.1:80", 0},
      {"127.0.0.1", first.port()},  // in use
  };
  for (const Case& c : cases) {
    Listener listener(c.host, c.port);
    EXPECT_FALSE(listener.ok()) << c.host << " port " << c.port;
    // With a deadline of time_point::max() a real wait would never end; accept returns because it
    // tests fd_ before it waits.
    EXPECT_EQ(listener.accept(Clock::time_point::max()), -1) << c.host;
  }
}

// A small receive buffer is what the accepted clients get.
TEST(ListenerTest, AReceiveBufferBoundsTheAcceptedClients) {
  int sizes[2] = {};
  for (const int requested : {0, 4096}) {
    Listener listener("127.0.0.1", 0, requested);
    ASSERT_TRUE(listener.ok());
    const int client = connectTo("127.0.0.1", listener.port());
    ASSERT_GE(client, 0);
    const int accepted = listener.accept(Clock::now() + 60s);
    ASSERT_GE(accepted, 0);
    // Slot 0 gets the system's default size, slot 1 the size after asking for 4096. Linux doubles
    // a requested size, so reading back exactly 4096 is not to be expected; only the order of the
    // two sizes is checked.
    sizes[requested == 0 ? 0 : 1] = intOption(accepted, SOL_SOCKET, SO_RCVBUF);
    ::close(accepted);
    ::close(client);
  }
  EXPECT_GT(sizes[1], 0);
  EXPECT_LT(sizes[1], sizes[0]);
}

}  // namespace
}  // namespace flywild
