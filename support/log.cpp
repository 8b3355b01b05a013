#include "support/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace flywild {

std::string logPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, length);
}

void logLine(std::string_view text) {
  std::string line = logPrefix(std::time(nullptr));
  line.append(text);
  line.push_back('\n');
  // One write per line; a short write (rare, for a huge line on a pipe) is
  // continued so that nothing is lost.
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

void p(std::string_view s) {
  logLine(s);
  ::fsync(STDERR_FILENO);
  ::fsync(STDOUT_FILENO);
}

}  // namespace flywild
