// What a player's processes hold, read from /proc: their resident memory
// now (to stop one over its memory limit), the kernel's high-water mark of
// each process's memory since it started its program (to tell the author
// its peak), and their tasks and open descriptors (to see one at its
// process or open-files limit).
//
// The peak is read here rather than taken from wait4's ru_maxrss because a
// child's ru_maxrss counts the memory of the process it was forked from, so
// that every player would show at least the arena's own peak.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <vector>

namespace flywild::arena {

struct ResourceUse {
  std::int64_t residentBytes = 0;  // VmRSS, summed over the processes
  std::int64_t peakBytes = 0;      // VmHWM, summed over the processes
  int tasks = 0;                   // processes and their threads
  int mostOpenFiles = 0;           // the most descriptors one process holds, when counted

  bool operator==(const ResourceUse&) const = default;
};

// The use of the process pid; zero when it has ended (or holds no memory
// of its own any more, as a zombie). Its descriptors are not counted.
ResourceUse processResources(pid_t pid);

// The use of all processes of each user in users, from the processes'
// folders in /proc, which belong to their users: one stat a process, and
// reads only for those of the users asked for. Descriptors are counted when
// countFiles is set.
std::map<uid_t, ResourceUse> resourcesOfUsers(const std::vector<uid_t>& users, bool countFiles);

}  // namespace flywild::arena
