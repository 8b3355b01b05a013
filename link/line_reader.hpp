// A buffered reader of lines over a file descriptor, handing out each line
// in pieces no longer than its buffer. Used only by the receiver thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flywild {

class LineReader {
 public:
  // One piece of a line. `part` stays valid until the next read; `prefix`
  // is true when the line goes on beyond this piece.
  struct Piece {
    std::string_view part;
    bool prefix = false;
  };

  // Where the bytes come from: fills up to size bytes at into and returns
  // how many (0 at the end of the stream), or minus an errno value when the
  // read fails (-EINTR: try again). The error is returned, not left in
  // errno, because a source may park its fiber, which may then go on on
  // another thread (support/fibers/fibers.hpp, rule 5).
  using Source = long (*)(void* context, char* into, std::size_t size);

  static constexpr std::size_t kDefaultCapacity = std::size_t{64} * 1024;

  // Reads from fd, which the reader does not own. capacity (at least 2) is
  // the longest piece handed out.
  explicit LineReader(int fd, std::size_t capacity = kDefaultCapacity);

  // Reads from source, called with context.
  LineReader(Source source, void* context, std::size_t capacity);

  ~LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&&) = delete;
  LineReader& operator=(LineReader&&) = delete;

  // Reads the next piece. A line feed ends a line and is not part of it, nor
  // is a carriage return right before it; the end of the stream ends a last
  // line that has no line feed. Returns false when nothing could be read,
  // with `error` set to "EOF" at the end of the stream or to the reason.
  bool read(Piece& piece, std::string& error);

 private:
  int fd_ = -1;  // the descriptor read by the default source
  Source source_;
  void* context_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
};

// A Source that reads a descriptor, waiting for bytes at most until
// `deadline`; past it, a read fails with -ETIMEDOUT and the reader keeps what
// it holds, so that a later read goes on where this one stopped. Pass the
// object as the context; change the deadline between reads as needed.
struct DeadlineSource {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;

  static long read(void* self, char* into, std::size_t size);
};

// Reads pieces and appends them to `line` until the line is whole (true).
// False, as LineReader::read, when a read fails, and also when the deadline
// passes between two pieces of a line that keeps coming; what was read then
// stays in `line`, so that calling again with it completes the line.
bool readWholeLine(
    LineReader& reader, std::string& line, std::string& error,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace flywild
