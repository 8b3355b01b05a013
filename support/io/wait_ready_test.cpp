#include "support/io/wait_ready.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/io/write_fully.hpp"

namespace flywild {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A pipe, closed at the end of the test.
class WaitReadyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  void TearDown() override {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  void closeWriteEnd() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }
  // Writes until the pipe takes no more.
  void fill() {
    ASSERT_EQ(::fcntl(writeEnd(), F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(writeEnd(), block.data(), block.size()) > 0) {
    }
  }

  int ends_[2] = {-1, -1};
};

// A deadline already past still looks once: it finds what is there now.
TEST_F(WaitReadyTest, APastDeadlineLooksOnce) {
  const auto past = Clock::now() - 1s;
  EXPECT_FALSE(waitReady(readEnd(), POLLIN, past)) << "nothing to read yet";
  EXPECT_TRUE(waitReady(writeEnd(), POLLOUT, past)) << "room to write";
  ASSERT_TRUE(writeFully(writeEnd(), "x"));
  EXPECT_TRUE(waitReady(readEnd(), POLLIN, past)) << "something to read";
  fill();
  EXPECT_FALSE(waitReady(writeEnd(), POLLOUT, past)) << "a full pipe";
  char byte = 0;
  EXPECT_EQ(::read(readEnd(), &byte, 1), 1) << "the descriptor was not read";
}

// A hang-up counts as ready for reading: the read then sees the end.
TEST_F(WaitReadyTest, AHangUpIsReady) {
  closeWriteEnd();
  EXPECT_TRUE(waitReady(readEnd(), POLLIN, Clock::now() - 1s));
}

// A wait that finds nothing ends at its deadline, not before.
TEST_F(WaitReadyTest, NothingReadyEndsNoSoonerThanTheDeadline) {
  const auto start = Clock::now();
  const auto deadline = start + 30ms;
  EXPECT_FALSE(waitReady(readEnd(), POLLIN, deadline));
  EXPECT_GE(Clock::now(), deadline);
}

// A wait for ever ends when input comes.
TEST_F(WaitReadyTest, WaitingForEverEndsWhenInputComes) {
  std::thread writer([this] { EXPECT_TRUE(writeFully(writeEnd(), "late")); });
  EXPECT_TRUE(waitReady(readEnd(), POLLIN, Clock::time_point::max()));
  writer.join();
}

}  // namespace
}  // namespace flywild
