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
  const long got = ::read(*static_cast<const int*>(context), into, size);
  return got < 0 ? -errno : got;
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
    if (got == -EINTR) continue;
    if (got == 0 && end_ > begin_) {
      // The stream ended a last line that has no line feed.
      piece = {std::string_view(buffer_.data() + begin_, end_ - begin_), false};
      begin_ = end_ = 0;
      return true;
    }
    error = got == 0 ? "EOF" : std::strerror(static_cast<int>(-got));
    return false;
  }
}

long DeadlineSource::read(void* self, char* into, std::size_t size) {
  const auto& source = *static_cast<const DeadlineSource*>(self);
  if (!waitReady(source.fd, POLLIN, source.deadline)) return -ETIMEDOUT;
  const long got = ::read(source.fd, into, size);
  return got < 0 ? -errno : got;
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
