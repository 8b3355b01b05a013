/*
 * Runs sendFully over a local socket pair whose small buffers cannot hold a megabyte of text, so
 * such a send must wait for the peer. One test drains the other end from a second thread; the
 * other leaves it unread or closed and expects a false result.
 */
#include "support/io/write_fully.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace flywild {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of stream sockets with small buffers, closed at the end.
struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SocketPair() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

// Returns fewer than size bytes when the stream ends or a read fails, so a short transfer shows up
// as an unequal text.
std::string readExactly(int fd, std::size_t size) {
  std::string text(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = ::read(fd, text.data() + got, size - got);
    if (count <= 0) break;
    got += static_cast<std::size_t>(count);
  }
  text.resize(got);
  return text;
}

TEST(SendFullyTest, SendsMoreThanTheSocketHoldsWhileThePeerReads) {
  SocketPair pair;
  const std::string text(1 << 20, 'x');
  std::string received;
  // Has to run beside the send: on a single thread the send would wait for a read that comes only
  // after it.
  std::thread reader([&] { received = readExactly(pair.ends[1], text.size()); });
  EXPECT_TRUE(sendFully(pair.ends[0], text, Clock::now() + 60s));
  reader.join();
  EXPECT_EQ(received, text);
}

TEST(SendFullyTest, GivesUpWhenThePeerStopsReadingOrIsGone) {
  const std::string text(1 << 20, 'x');
  {
    SocketPair pair;
    // With no deadline, only the stall limit can end this wait.
    EXPECT_FALSE(sendFully(pair.ends[0], text, Clock::time_point::max(), 20ms)) << "stall";
  }
  {
    SocketPair pair;
    EXPECT_FALSE(sendFully(pair.ends[0], text, Clock::now() + 20ms)) << "deadline";
  }
  {
    SocketPair pair;
    ::close(pair.ends[1]);
    // Keeps the destructor from closing the same number a second time.
    pair.ends[1] = -1;
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    EXPECT_FALSE(sendFully(pair.ends[0], "x")) << "peer gone";
  }
}

}  // namespace
}  // namespace flywild
