#include "link/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/io/wait_ready.hpp"

namespace flywild {

namespace {

long readDescriptor(void* context, char* into, std::size_t size) {
  return ::read(*static_cast<const int*>(context), into, size);
}

// errno lives in thread-local storage, and a source may be one that lets its
// fiber wait and go on on another thread (FiberInput): read it afresh here,
// where code that names errno may reuse an address taken before the call.
[[gnu::noinline]] int lastError() {
  return errno;
}

}  // namespace

LineReader::LineReader(int fd, std::size_t capacity)
    : fd_(fd), source_(&readDescriptor), context_(&fd_), buffer_(capacity < 2 ? 2 : capacity) {}

LineReader::LineReader(Source source, void* context, std::size_t capacity)
    : source_(source), context_(context), buffer_(capacity < 2 ? 2 : capacity) {}

bool LineReader::read(Piece& piece, std::string& error) {
  std::size_t searched = begin_;
  for (;;) {
    const char* data = buffer_.data();
    if (const void* found = std::memchr(data + searched, '\n', end_ - searched)) {
      const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t length = feed - begin_;
      if (length > 0 && data[feed - 1] == '\r') --length;
      piece = {std::string_view(data + begin_, length), false};
      begin_ = feed + 1;
      return true;
    }
    searched = end_;
    if (begin_ > 0 && end_ == buffer_.size()) {
      // Make room by moving the unread bytes to the front.
      std::memmove(buffer_.data(), data + begin_, end_ - begin_);
      end_ -= begin_;
      searched = end_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) {
      // A full buffer without a line feed: hand out all but the last byte.
      // Keeping one byte back means a carriage return that a line feed may
      // follow is never handed out early, and a line that ends the stream
      // still has a piece left to end it.
      piece = {std::string_view(data, end_ - 1), true};
      begin_ = end_ - 1;
      return true;
    }
    const long got = source_(context_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      continue;
    }
    const int code = got < 0 ? lastError() : 0;
    if (code == EINTR) continue;
    if (got == 0 && end_ > begin_) {
      // The stream ended a last line that has no line feed.
      piece = {std::string_view(buffer_.data() + begin_, end_ - begin_), false};
      begin_ = end_ = 0;
      return true;
    }
    error = got == 0 ? "EOF" : std::strerror(code);
    return false;
  }
}

long DeadlineSource::read(void* self, char* into, std::size_t size) {
  const auto& source = *static_cast<const DeadlineSource*>(self);
  if (!waitReady(source.fd, POLLIN, source.deadline)) {
    errno = ETIMEDOUT;
    return -1;
  }
  return ::read(source.fd, into, size);
}

bool readWholeLine(LineReader& reader, std::string& line, std::string& error,
                   std::chrono::steady_clock::time_point deadline) {
  LineReader::Piece piece;
  while (reader.read(piece, error)) {
    line.append(piece.part);
    if (!piece.prefix) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      error = std::strerror(ETIMEDOUT);
      return false;
    }
  }
  return false;
}

}  // namespace flywild
