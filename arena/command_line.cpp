#include "arena/command_line.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace flywild::arena {

bool canMakeFile(const std::filesystem::path& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  if (fs::is_directory(path, code)) {
    error = "it is a folder";
    return false;
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(folder, code)) {
    error = fmt::format("there is no folder {}", folder.string());
    return false;
  }
  if (!fs::is_directory(folder, code)) {
    error = fmt::format("{} is not a folder", folder.string());
    return false;
  }
  if (fs::exists(path, code) && ::access(path.c_str(), W_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // A file made and removed at once tells whether the folder takes new
  // files (permissions, a read-only file system).
  std::string probe = (folder / ".arena-probe-XXXXXX").string();
  const int made = ::mkstemp(probe.data());
  if (made < 0) {
    error = fmt::format("cannot make a file in {}: {}", folder.string(), std::strerror(errno));
    return false;
  }
  ::close(made);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace flywild::arena
