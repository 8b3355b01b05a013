#include "support/write_fully.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace flywild {

bool writeFully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace flywild
