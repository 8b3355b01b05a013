#include "support/log/log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

#include "support/io/write_fully.hpp"

namespace flywild {

std::string logPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, length);
}

std::string describeTime(std::timespec when) {
  std::tm local{};
  localtime_r(&when.tv_sec, &local);
  char date[32];
  const std::size_t length = std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string text(date, length);
  if (when.tv_nsec != 0) {
    std::string fraction = fmt::format("{:09d}", when.tv_nsec);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.';
    text += fraction;
  }
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  text += fmt::format(" {}{:02d}{:02d} {}", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60, local.tm_zone != nullptr ? local.tm_zone : "");
  return text;
}

void logLine(std::string_view text) {
  std::string line = logPrefix(std::time(nullptr));
  line.append(text);
  line.push_back('\n');
  // One write per line; a short write (rare, for a huge line on a pipe) is
  // continued so that nothing is lost. A failure is ignored.
  writeFully(STDERR_FILENO, line);
}

void p(std::string_view s) {
  logLine(s);
  ::fsync(STDERR_FILENO);
  ::fsync(STDOUT_FILENO);
}

}  // namespace flywild
