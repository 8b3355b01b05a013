/*
 * Sums the memory, tasks and open files of processes from what Linux shows under /proc, for one
 * process or for all processes of the given users. readProcess takes the figures of a single
 * process from its status and, on request, its fd folder; resourcesOfUsers walks /proc and adds
 * them up by owner. Processes may end during the walk, so whatever cannot be read counts as 0 and
 * is not an error.
 */
#include "arena/players/resources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace flywild::arena {

namespace {

constexpr std::int64_t bytesPerKiB = 1024;

// The number on the line of status that starts with key ("VmRSS:"); 0 when
// there is no such line.
std::int64_t field(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while (at < status.size()) {
    // A last line without a newline ends at the end of the text; at then passes the size and the
    // loop stops.
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    const std::size_t digits = line.find_first_of("0123456789", key.size());
    std::int64_t value = 0;
    if (digits != std::string_view::npos) {
      std::from_chars(line.data() + digits, line.data() + line.size(), value);
    }
    return value;
  }
  return 0;
}

// The use of the process whose folder is path, relative to the folder
// proc (or absolute with AT_FDCWD).
ResourceUse readProcess(int proc, const std::string& path, bool countFiles) {
  ResourceUse use;
  const int file = ::openat(proc, (path + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return use;
  // A status is about 1.5 KB.
  std::array<char, 8192> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t got = ::read(file, buffer.data() + size, buffer.size() - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(file);
  const std::string_view status(buffer.data(), size);
  // The kernel gives this in units of 1024 bytes: "VmRSS: 5120 kB" becomes 5242880.
  use.residentBytes = field(status, "VmRSS:") * bytesPerKiB;
  use.peakBytes = field(status, "VmHWM:") * bytesPerKiB;
  use.tasks = static_cast<int>(field(status, "Threads:"));
  if (!countFiles) return use;
  const int descriptors =
      ::openat(proc, (path + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return use;
  DIR* folder = ::fdopendir(descriptors);
  // On success the folder owns the descriptor and closedir closes it; only on failure is it still
  // ours to close.
  if (folder == nullptr) {
    ::close(descriptors);
    return use;
  }
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++use.mostOpenFiles;
  }
  ::closedir(folder);
  return use;
}

}  // namespace

ResourceUse processResources(pid_t pid) {
  return readProcess(AT_FDCWD, "/proc/" + std::to_string(pid), false);
}

std::map<uid_t, ResourceUse> resourcesOfUsers(const std::vector<uid_t>& users, bool countFiles) {
  std::map<uid_t, ResourceUse> use;
  // A user without processes keeps an entry of zeros.
  for (const uid_t user : users) use[user] = {};
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return use;
  while (const dirent* entry = ::readdir(proc)) {
    // Only the folders named by a process id start with 1 to 9.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    struct stat owner {};
    if (::fstatat(::dirfd(proc), entry->d_name, &owner, 0) != 0) continue;
    const auto found = use.find(owner.st_uid);
    if (found == use.end()) continue;
    const ResourceUse process = readProcess(::dirfd(proc), entry->d_name, countFiles);
    ResourceUse& sum = found->second;
    sum.residentBytes += process.residentBytes;
    sum.peakBytes += process.peakBytes;
    sum.tasks += process.tasks;
    // The largest count of a single process, not a sum: 12 and 30 open files give 30.
    sum.mostOpenFiles = std::max(sum.mostOpenFiles, process.mostOpenFiles);
  }
  ::closedir(proc);
  return use;
}

}  // namespace flywild::arena
