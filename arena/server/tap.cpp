/*
 * Copies the lines of tapped connections to files, one stream per player name. After open, write
 * and flush each clear errno, do the stream operation and call check, which drops a failed stream
 * and reports it once. Writes are buffered, so a full disk may only show at a later write or
 * flush.
 */
#include "arena/server/tap.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace flywild::arena {

namespace {

// The reason for the failure of the stream operation just done: errno, as
// the failed system call left it, when the operation set it.
std::string failureReason(int error) {
  return error != 0 ? std::strerror(error) : "the write failed";
}

}  // namespace

std::string tapLine(std::int64_t tick, TapDirection direction, std::string_view line) {
  return fmt::format("{} {} {}\n", tick, direction == TapDirection::fromPlayer ? '<' : '>', line);
}

bool Taps::open(const std::vector<TapRequest>& requests, std::string& error) {
  for (const TapRequest& request : requests) {
    File& file = files_[request.name];
    file.path = request.file;
    // A successful call need not reset errno, so an old error could otherwise be given as the
    // reason.
    errno = 0;
    file.stream.open(request.file, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.stream) {
      error = fmt::format("cannot write the tap {} of {}: {}", request.file, request.name,
                          failureReason(errno));
      files_.clear();
      return false;
    }
  }
  return true;
}

void Taps::write(const std::string& name, std::int64_t tick, TapDirection direction,
                 std::string_view line) {
  const auto found = files_.find(name);
  if (found == files_.end()) return;
  errno = 0;
  found->second.stream << tapLine(tick, direction, line);
  check(found);
}

void Taps::flush() {
  for (auto it = files_.begin(); it != files_.end();) {
    // Taken before check, which may erase it; erasing from a map leaves the other iterators valid.
    const auto next = std::next(it);
    errno = 0;
    it->second.stream.flush();
    check(it);
    it = next;
  }
}

void Taps::check(std::map<std::string, File>::iterator tapped) {
  if (tapped->second.stream) return;
  // Built before the erase, since the path and name live in the entry.
  const std::string error = fmt::format("cannot write the tap {} of {}: {}", tapped->second.path,
                                        tapped->first, failureReason(errno));
  files_.erase(tapped);
  failures_.push_back(error);
  if (failed_) failed_(error);
}

}  // namespace flywild::arena
