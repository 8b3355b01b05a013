// The players' sandbox: each player program runs under bubblewrap with the
// system read-only, a private /tmp, the user's home and the arena's folders
// hidden, a PID namespace of its own, a user of its own and resource limits,
// in a network namespace that holds only a loopback and the game's listener.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flywild::arena {

// The limits on each sandboxed player; 0 turns one off.
struct SandboxLimits {
  std::int64_t memoryMiB = 1024;  // resident memory of all its processes together
  int processes = 64;             // processes and threads of its user (RLIMIT_NPROC)
  int openFiles = 256;            // descriptors per process (RLIMIT_NOFILE)
  std::int64_t fileSizeMiB = 64;  // its log, each file it writes, and its /tmp
  int cpuSeconds = 600;           // CPU time per process (RLIMIT_CPU)
};

// Whether and how players are sandboxed.
struct SandboxOptions {
  bool enabled = false;
  std::string bubblewrap = "bwrap";  // the program, looked up in PATH without a '/'
  SandboxLimits limits;
  std::vector<std::filesystem::path> hidden;  // folders hidden beside the home and the logs
};

// The names ProgramEnd gives the limits that stop a player.
inline constexpr const char* cpuLimit = "CPU";
inline constexpr const char* fileSizeLimit = "file size";
inline constexpr const char* memoryLimit = "memory";
inline constexpr const char* logSizeLimit = "log size";
inline constexpr const char* processLimit = "process";
inline constexpr const char* openFilesLimit = "open files";

// Whether this machine and user can sandbox players: running as root, with
// bubblewrap and util-linux's setpriv and prlimit found. False, with error
// naming what is missing and how to get it, when not.
bool checkSandbox(const SandboxOptions& options, std::string& error);

// A network namespace of its own with only a loopback, brought up. Made by
// the calling thread, which is back in its own namespace afterwards.
// Sockets made while inside() runs belong to it, and so do programs started
// then.
class GameNetwork {
 public:
  // Absent, with error set, when the namespace cannot be made (not root).
  static std::unique_ptr<GameNetwork> make(std::string& error);
  ~GameNetwork();
  GameNetwork(const GameNetwork&) = delete;
  GameNetwork& operator=(const GameNetwork&) = delete;
  GameNetwork(GameNetwork&&) = delete;
  GameNetwork& operator=(GameNetwork&&) = delete;

  // Runs work with the calling thread in the game's namespace, then returns
  // it to the one it was in; false, with error set, when it cannot enter.
  // A thread that cannot return ends the program, as its later sockets
  // would be in the wrong namespace.
  template <typename Work>
  bool inside(Work&& work, std::string& error) {
    if (!enter(error)) return false;
    work();
    leave();
    return true;
  }

 private:
  GameNetwork(int outside, int game) : outside_(outside), game_(game) {}
  bool enter(std::string& error) const;
  void leave() const;

  int outside_ = -1;  // the namespace the thread came from
  int game_ = -1;
};

// count user ids that no account names and no process runs under, one per
// player, so that each player's process limit counts its own processes
// alone. The search starts at a place derived from this process's id, so
// that arenas run side by side seldom look at the same ids. Empty, with
// error set, when too few are free.
std::vector<uid_t> freeUserIds(std::size_t count, std::string& error);

// The command that runs arguments in the sandbox as user (its group the
// same number), hiding home (when not "/"), the log folder and the other
// hidden folders; a folder inside a hidden one that holds a file the
// arguments name (relative to workingFolder or absolute) is shown again,
// read-only; so is one that sits in a folder closed to other users (as the
// player runs as a user of its own). The player starts in workingFolder when
// that is visible, else in its /tmp.
std::vector<std::string> sandboxedCommand(const SandboxOptions& options, uid_t user,
                                          const std::vector<std::string>& arguments,
                                          const std::filesystem::path& logFolder,
                                          const std::filesystem::path& home,
                                          const std::filesystem::path& workingFolder);

// What a sandboxed program's end says: bubblewrap passes on an exit status,
// and a shell's 128 + N for a program that a signal N ended. The signal
// number for such a status, absent for an exit of 128 or less.
std::optional<int> signalOfSandboxStatus(int status);

// The limit that a signal ending a sandboxed program stands for: "CPU" for
// SIGXCPU, "file size" for SIGXFSZ; absent for others.
std::optional<std::string> limitOfSignal(int signal);

}  // namespace flywild::arena
