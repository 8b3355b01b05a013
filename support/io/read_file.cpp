/*
 * Collects everything a descriptor yields by appending chunks of up to 64 KiB until read reports
 * the end. readFile adds opening and closing around readToEnd, and puts the path in front of the
 * reason when either the open or a read fails.
 */
#include "support/io/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace flywild {

std::optional<std::string> readToEnd(int descriptor, std::string& error) {
  std::string text;
  struct stat status {};
  // The size serves only to reserve memory. A read of 0 bytes decides the end, so a file that
  // reports size 0 is still read.
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    text.reserve(static_cast<std::size_t>(status.st_size));
  }
  std::array<char, std::size_t{64} * 1024> chunk{};
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return std::nullopt;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::string& error) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string why;
  std::optional<std::string> text = readToEnd(descriptor, why);
  ::close(descriptor);
  if (!text) error = path.string() + ": " + why;
  return text;
}

}  // namespace flywild
