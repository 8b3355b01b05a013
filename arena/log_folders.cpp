/*
 * Picks an unused dated folder name under logs, relative to the working directory, and deletes the
 * oldest such folders beyond a count. The pattern and the sort key used for pruning must stay in
 * step with the names built here, or old folders are missed or misordered.
 */
#include "arena/log_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flywild::arena {

namespace {

const std::filesystem::path logsFolder = "logs";

}  // namespace

std::filesystem::path timestampedLogDirectory() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path base = logsFolder / (std::string("arena-") + stamp);
  std::filesystem::path candidate = base;
  for (int suffix = 2; std::filesystem::exists(candidate); ++suffix) {
    // Starts again from base, so that suffixes replace each other instead of piling up as -2-3.
    candidate = base;
    candidate += fmt::format("-{}", suffix);
  }
  return candidate;
}

void pruneOldLogs(int keep) {
  if (keep <= 0) return;
  static const std::regex ownFolder(R"(arena-\d{8}-\d{6}(-\d+)?)");
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // With the error code, a missing logs folder yields an empty range rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(logsFolder, error)) {
    // is_directory follows links, so a link to a folder has to be excluded separately.
    if (entry.is_directory(error) && !entry.is_symlink(error) &&
        std::regex_match(entry.path().filename().string(), ownFolder)) {
      folders.push_back(entry.path());
    }
  }
  if (folders.size() <= static_cast<std::size_t>(keep)) return;
  // Oldest first: by the date and time in the name, then by the suffix that
  // tells apart the folders of one second (none, -2, -3, ...).
  const auto age = [](const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    const std::size_t stamp = std::string_view("arena-YYYYMMDD-HHMMSS").size();
    // Compared as a number, -10 sorts after -9; no suffix counts as 1, ahead of -2.
    const int suffix = name.size() > stamp ? std::stoi(name.substr(stamp + 1)) : 1;
    return std::pair(name.substr(0, stamp), suffix);
  };
  std::sort(folders.begin(), folders.end(),
            [&](const auto& a, const auto& b) { return age(a) < age(b); });
  // With 7 folders and keep 5, indexes 0 and 1 are removed.
  for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < folders.size(); ++i) {
    std::filesystem::remove_all(folders[i], error);
  }
}

}  // namespace flywild::arena
