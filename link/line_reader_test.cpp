// The line reader is exercised through the receiver's tests, which cut the
// stream at every boundary; this file keeps the checks of its own contract.
#include "link/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fibers/fibers.hpp"

namespace flywild {
namespace {

// A stream handed out at most `block` bytes per read.
struct Blocks {
  std::string_view rest;
  std::size_t block;
};

long fromBlocks(void* context, char* into, std::size_t size) {
  auto& blocks = *static_cast<Blocks*>(context);
  const std::size_t count = std::min({size, blocks.block, blocks.rest.size()});
  std::memcpy(into, blocks.rest.data(), count);
  blocks.rest.remove_prefix(count);
  return static_cast<long>(count);
}

// The whole lines of stream, read in blocks of the given size.
std::vector<std::string> linesOf(std::string_view stream, std::size_t block,
                                 std::size_t capacity = 65536) {
  Blocks blocks{stream, block};
  LineReader reader(fromBlocks, &blocks, capacity);
  std::vector<std::string> lines;
  std::string line;
  LineReader::Piece piece;
  std::string error;
  while (reader.read(piece, error)) {
    line.append(piece.part);
    if (!piece.prefix) lines.push_back(std::exchange(line, {}));
  }
  EXPECT_EQ(error, "EOF");
  return lines;
}

TEST(LineReaderTest, SplitsLinesWhateverTheBlockSize) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string stream;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r\n", {""}},
      {"a\r", {"a\r"}},
      {"\r", {"\r"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : {1, 2, 3, 1000}) {
      EXPECT_EQ(linesOf(c.stream, block), c.lines)
          << "stream " << testing::PrintToString(c.stream) << " in blocks of " << block;
    }
  }
}

TEST(LineReaderTest, DeliversALongLineWhole) {
  const std::string line(300'000, 'x');
  EXPECT_EQ(linesOf(line + "\r\n" + line, 4096, 4096), (std::vector<std::string>{line, line}));
}

TEST(LineReaderTest, PiecesOfALongLineCarryPrefix) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abcdefg\n", 8), 8);
  ::close(ends[1]);
  LineReader reader(ends[0], 4);
  LineReader::Piece piece;
  std::string error;
  std::string line;
  int pieces = 0;
  do {
    ASSERT_TRUE(reader.read(piece, error));
    EXPECT_LE(piece.part.size(), 4u);
    line.append(piece.part);
    ++pieces;
  } while (piece.prefix);
  EXPECT_EQ(line, "abcdefg");
  EXPECT_GT(pieces, 1);
  EXPECT_FALSE(reader.read(piece, error));
  EXPECT_EQ(error, "EOF");
  ::close(ends[0]);
}

TEST(LineReaderTest, AWholeLineWaitsUntilTheDeadlineAndKeepsWhatCameBeforeIt) {
  using Clock = std::chrono::steady_clock;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  DeadlineSource source{ends[0], Clock::now()};
  LineReader reader(&DeadlineSource::read, &source, 4);
  std::string line;
  std::string error;

  ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
  source.deadline = Clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(readWholeLine(reader, line, error));
  EXPECT_EQ(error, std::strerror(ETIMEDOUT));
  EXPECT_EQ(line, "abc") << "the pieces handed out so far";

  ASSERT_EQ(::write(ends[1], "gh\nnext", 7), 7);
  EXPECT_TRUE(readWholeLine(reader, line, error));
  EXPECT_EQ(line, "abcdefgh");

  // The deadline holds between the pieces of a line that keeps coming.
  line.clear();
  source.deadline = Clock::time_point::max();
  EXPECT_FALSE(readWholeLine(reader, line, error, Clock::now()));
  EXPECT_EQ(line, "nex");

  ::close(ends[1]);
  EXPECT_TRUE(readWholeLine(reader, line, error));
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(readWholeLine(reader, line, error));
  EXPECT_EQ(error, "EOF");
  ::close(ends[0]);
}

// A reset connection ends a reader over a FiberInput with the reset as its
// reason, after the line that came before it: on a fiber, whose read parks
// until the reset comes and may go on on the other worker, and on a plain
// thread, whose read blocks.
TEST(LineReaderTest, AFiberInputsErrorEndsTheReaderWithItsReason) {
  for (const bool onFiber : {true, false}) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    FiberScheduler scheduler(2);
    FiberInput input(ends[0]);
    LineReader reader(&FiberInput::source, &input, 64);
    std::vector<std::string> lines;
    std::string error;
    const auto readAll = [&] {
      LineReader::Piece piece;
      while (reader.read(piece, error)) lines.emplace_back(piece.part);
    };
    std::thread peer([&] {
      // Closing an end that holds unread input resets the connection.
      EXPECT_EQ(::write(ends[0], "x", 1), 1);
      EXPECT_EQ(::write(ends[1], "line\n", 5), 5);
      ::close(ends[1]);
    });
    if (onFiber) {
      scheduler.start(readAll);
      scheduler.run();
    } else {
      readAll();
    }
    peer.join();
    EXPECT_EQ(lines, std::vector<std::string>{"line"}) << "on a fiber: " << onFiber;
    EXPECT_EQ(error, std::strerror(ECONNRESET)) << "on a fiber: " << onFiber;
    ::close(ends[0]);
  }
}

}  // namespace
}  // namespace flywild
