// The folders the arena names itself for the players' logs: one new dated
// folder per game under logs/, and the pruning of the old ones.
#pragma once

#include <filesystem>

namespace flywild::arena {

// A new folder name logs/arena-<date>-<time>, with -2, -3 ... appended when
// another arena started in the same second. The folder is not made.
std::filesystem::path timestampedLogDirectory();

// Removes all but the newest `keep` of the arena's own dated log folders in
// logs/ (the folders it names itself; nothing else there is touched). Does
// nothing when keep is 0 or less.
void pruneOldLogs(int keep);

}  // namespace flywild::arena
