#include "support/io/replace_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace flywild {

bool replaceFile(const std::filesystem::path& path, std::string_view text, std::string& error) {
  const std::filesystem::path partial = path.string() + ".partial";
  std::error_code ignored;
  {
    // errno is cleared first so that a failure is told by the call that
    // failed, not by an older one.
    errno = 0;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out.fail()) {
      error = fmt::format("cannot write {}: {}", partial.string(),
                          errno != 0 ? std::strerror(errno) : "the write failed");
      std::filesystem::remove(partial, ignored);
      return false;
    }
  }
  std::error_code code;
  std::filesystem::rename(partial, path, code);
  if (code) {
    error = fmt::format("cannot move {} into place: {}", path.string(), code.message());
    std::filesystem::remove(partial, ignored);
    return false;
  }
  return true;
}

}  // namespace flywild
