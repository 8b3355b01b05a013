/*
 * Replaces a file by writing a ".partial" neighbour and renaming it over the target, so a failed
 * write leaves the old content in place.
 */
#include "support/replace_file.hpp"

#include <fmt/format.h>

#include <fstream>

namespace flywild {

bool replaceFile(const std::filesystem::path& path, std::string_view text, std::string& error) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text can fail only when flushed, so flush before testing.
    out.flush();
    if (!out) {
      error = fmt::format("cannot write {}", partial.string());
      return false;
    }
  }
  std::error_code code;
  std::filesystem::rename(partial, path, code);
  if (code) {
    error = fmt::format("cannot move {} into place: {}", path.string(), code.message());
    return false;
  }
  return true;
}

}  // namespace flywild
