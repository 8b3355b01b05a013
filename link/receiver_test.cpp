#include "link/receiver.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace flywild {
namespace {

struct Received {
  std::vector<std::string> lines;
  std::string error;
};

// Feeds input through a socket pair in chunks of random size (a new cut for
// every seed), runs the line assembly over it with a reader of the given
// capacity, and collects every line until the stream ends.
Received receiveAll(const std::string& input, std::size_t capacity, unsigned seed) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([&input, seed, out = ends[1]] {
    std::mt19937 cuts(seed);
    std::size_t at = 0;
    while (at < input.size()) {
      const std::size_t size = std::min<std::size_t>(input.size() - at, 1 + cuts() % 7);
      EXPECT_EQ(::write(out, input.data() + at, size), static_cast<ssize_t>(size));
      at += size;
    }
    ::close(out);
  });
  Channel<Line> data;
  Channel<std::string> done;
  LineReader reader(ends[0], capacity);
  std::thread receiver([&] { done.send(receiveLines(reader, data)); });
  Received received;
  Line line;  // each receive hands the previous line's storage back to the receiver
  while (select(onReceive(data, line), onReceive(done, received.error)) == 0) {
    received.lines.push_back(line.text);
  }
  receiver.join();
  writer.join();
  ::close(ends[0]);
  return received;
}

TEST(ReceiverTest, AssemblesWholeLinesHoweverTheyAreCut) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"abc\ndef\n", {"abc", "def"}},
      {"abc\r\ndef", {"abc", "def"}},  // a last line without a line feed
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"a\rb\n\r\r\n", {"a\rb", "\r"}},
      {"abcdefghij\r\nk\n", {"abcdefghij", "k"}},
      {"xyz\r", {"xyz\r"}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
      {"abcd", {"abcd"}},
      // Lines built in storage handed back from longer ones keep no old bytes.
      {"abcdefgh\nab\n\nabcdef\nx", {"abcdefgh", "ab", "", "abcdef", "x"}},
  };
  for (const Case& c : cases) {
    for (const std::size_t capacity : {2u, 3u, 4u, 5u, 65536u}) {
      for (unsigned seed = 0; seed < 3; ++seed) {
        const Received received = receiveAll(c.input, capacity, seed);
        EXPECT_EQ(received.lines, c.lines) << "capacity " << capacity << " input " << c.input;
        EXPECT_EQ(received.error, "EOF");
      }
    }
  }
}

TEST(ReceiverTest, LongLineArrivesAsOneLine) {
  std::string line(100000, 'x');
  for (std::size_t i = 0; i < line.size(); i += 997) line[i] = '\r';
  const Received received = receiveAll(line + "\r\nend", 4096, 1);
  ASSERT_EQ(received.lines.size(), 2u);
  EXPECT_EQ(received.lines[0], line);
  EXPECT_EQ(received.lines[1], "end");
}

TEST(ReceiverTest, ResetConnectionEndsWithItsReason) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ::close(ends[1]);
  ::close(ends[0]);
  LineReader reader(ends[0]);  // a closed descriptor: every read fails
  Channel<Line> data;
  testing::internal::CaptureStderr();
  const std::string error = receiveLines(reader, data);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "Bad file descriptor");
  EXPECT_NE(log.find(" !!!\n"), std::string::npos);
  EXPECT_NE(log.find(" ::\n"), std::string::npos);
}

}  // namespace
}  // namespace flywild
