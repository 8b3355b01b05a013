#include "arena/players/sandbox.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "arena/players/command.hpp"

namespace flywild::arena {

namespace fs = std::filesystem;

namespace {

// The user ids players run under: a range far above those that accounts
// and the home-folder tools' subordinate ranges use.
constexpr uid_t firstPlayerUid = 2'000'000'000;
constexpr uid_t playerUidSpan = 100'000'000;
constexpr uid_t playerUidsPerArena = 64;

// A hard CPU limit this many seconds above the soft one kills a program
// that ignores SIGXCPU.
constexpr int cpuGraceSeconds = 2;

constexpr std::int64_t bytesPerMiB = std::int64_t{1024} * 1024;

// The shell that runs the player as the sandbox's first process: it waits
// for the player and says how it ended (128 + N after a signal N), where a
// first process would ignore the signals a limit sends.
constexpr const char* playerShell = "\"$@\"; exit $?";

constexpr const char* netNamespaceOfThread = "/proc/thread-self/ns/net";

std::string missing(const std::string& what, const std::string& how) {
  return fmt::format("--sandbox needs {}: {}", what, how);
}

// Whether inner lies in folder or is folder.
bool within(const fs::path& inner, const fs::path& folder) {
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *f) return false;
  }
  return true;
}

fs::path normal(const fs::path& path) {
  std::error_code error;
  fs::path made = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : made;
}

// The users that processes run under, from /proc (real, effective, saved
// and file-system ids).
std::set<uid_t> usersOfProcesses() {
  std::set<uid_t> users;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      uid_t id = 0;
      while (ids >> id) users.insert(id);
      break;
    }
  }
  return users;
}

// Whether users other than the owner and group may enter folder.
bool openToOthers(const fs::path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) != 0;
}

// The outermost folder above path that other users cannot enter; empty
// when every folder on the way is open to them.
fs::path outermostClosedFolder(const fs::path& path) {
  fs::path closed;
  for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
    if (!openToOthers(up)) closed = up;
    if (up == up.root_path()) break;
  }
  return closed;
}

// The files and folders that a command's words name, absolute, as they
// exist now.
std::vector<fs::path> namedPaths(const std::vector<std::string>& arguments,
                                 const fs::path& workingFolder) {
  std::vector<fs::path> named;
  for (const std::string& word : arguments) {
    if (word.empty() || word.front() == '-') continue;
    const fs::path path =
        normal(fs::path(word).is_absolute() ? fs::path(word) : workingFolder / word);
    std::error_code error;
    if (fs::exists(path, error)) named.push_back(path);
  }
  return named;
}

}  // namespace

bool checkSandbox(const SandboxOptions& options, std::string& error) {
  if (::geteuid() != 0) {
    error = missing("root",
                    "it runs each player under a user of its own in a network namespace of its "
                    "own; run the arena as root, or without --sandbox");
    return false;
  }
  std::string notFound;
  if (!resolveProgram(options.bubblewrap, notFound)) {
    error = missing(fmt::format("bubblewrap ({})", options.bubblewrap),
                    fmt::format("{}; run scripts/deps.sh or apt-get install bubblewrap", notFound));
    return false;
  }
  for (const char* tool : {"setpriv", "prlimit", "sh"}) {
    if (!resolveProgram(tool, notFound)) {
      error = missing(
          tool, fmt::format("{}; run scripts/deps.sh or apt-get install util-linux", notFound));
      return false;
    }
  }
  return true;
}

std::unique_ptr<GameNetwork> GameNetwork::make(std::string& error) {
  const int outside = ::open(netNamespaceOfThread, O_RDONLY | O_CLOEXEC);
  if (outside < 0) {
    error = fmt::format("--sandbox cannot open {}: {}", netNamespaceOfThread, std::strerror(errno));
    return nullptr;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    error = fmt::format("--sandbox cannot make the players' network namespace: {}",
                        std::strerror(errno));
    ::close(outside);
    return nullptr;
  }
  std::unique_ptr<GameNetwork> network(new GameNetwork(outside, -1));
  network->game_ = ::open(netNamespaceOfThread, O_RDONLY | O_CLOEXEC);
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = network->game_ >= 0 && probe >= 0 &&
                  ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING),
                   ::ioctl(probe, SIOCSIFFLAGS, &request) == 0);
  const int upError = errno;
  if (probe >= 0) ::close(probe);
  network->leave();
  if (!up) {
    error =
        fmt::format("--sandbox cannot bring up the players' loopback: {}", std::strerror(upError));
    return nullptr;
  }
  return network;
}

GameNetwork::~GameNetwork() {
  if (outside_ >= 0) ::close(outside_);
  if (game_ >= 0) ::close(game_);
}

bool GameNetwork::enter(std::string& error) const {
  if (::setns(game_, CLONE_NEWNET) == 0) return true;
  error = fmt::format("cannot enter the players' network namespace: {}", std::strerror(errno));
  return false;
}

void GameNetwork::leave() const {
  if (::setns(outside_, CLONE_NEWNET) == 0) return;
  fmt::print(stderr, "arena: cannot leave the players' network namespace: {}\n",
             std::strerror(errno));
  std::abort();
}

std::vector<uid_t> freeUserIds(std::size_t count, std::string& error) {
  const std::set<uid_t> running = usersOfProcesses();
  const uid_t start = static_cast<uid_t>(
      (static_cast<std::uint64_t>(::getpid()) * playerUidsPerArena) % playerUidSpan);
  std::vector<uid_t> free;
  for (uid_t step = 0; step < playerUidSpan && free.size() < count; ++step) {
    const uid_t id = firstPlayerUid + (start + step) % playerUidSpan;
    if (running.count(id) == 0 && ::getpwuid(id) == nullptr) free.push_back(id);
  }
  if (free.size() < count) {
    error = fmt::format("--sandbox found only {} free user ids of {} needed", free.size(), count);
    free.clear();
  }
  return free;
}

std::vector<std::string> sandboxedCommand(const SandboxOptions& options, uid_t user,
                                          const std::vector<std::string>& arguments,
                                          const fs::path& logFolder, const fs::path& home,
                                          const fs::path& workingFolder) {
  const SandboxLimits& limits = options.limits;
  std::vector<std::string> command = {options.bubblewrap,
                                      "--die-with-parent",
                                      "--new-session",
                                      "--unshare-pid",
                                      "--as-pid-1",
                                      "--unshare-ipc",
                                      "--unshare-uts",
                                      "--unshare-cgroup-try",
                                      "--ro-bind",
                                      "/",
                                      "/",
                                      "--dev",
                                      "/dev",
                                      "--proc",
                                      "/proc",
                                      "--perms",
                                      "1777"};
  if (limits.fileSizeMiB > 0) {
    command.insert(command.end(), {"--size", std::to_string(limits.fileSizeMiB * bytesPerMiB)});
  }
  command.insert(command.end(), {"--tmpfs", "/tmp", "--tmpfs", "/run"});

  // Folders hidden under empty ones: /tmp and /run are replaced above; the
  // others are replaced here, a folder before those inside it.
  std::vector<fs::path> hidden = {"/tmp", "/run"};
  std::vector<fs::path> asked = options.hidden;
  if (!home.empty() && normal(home) != "/") asked.push_back(home);
  asked.push_back(logFolder);
  // A folder closed to other users above what the command names is hidden
  // too, so that what it names is shown again below: the player runs as a
  // user of its own, who could not reach it there.
  const std::vector<fs::path> named = namedPaths(arguments, workingFolder);
  for (const fs::path& path : named) {
    const fs::path closed = outermostClosedFolder(path);
    if (!closed.empty()) asked.push_back(closed);
  }
  std::vector<fs::path> replaced;
  for (const fs::path& folder : asked) {
    const fs::path made = normal(folder);
    std::error_code error;
    if (made == "/" || !fs::is_directory(made, error)) continue;
    hidden.push_back(made);
    const bool covered = std::any_of(replaced.begin(), replaced.end(),
                                     [&made](const fs::path& h) { return within(made, h); }) ||
                         within(made, "/tmp") || within(made, "/run");
    if (!covered) replaced.push_back(made);
  }
  std::sort(replaced.begin(), replaced.end());
  for (const fs::path& folder : replaced) command.insert(command.end(), {"--tmpfs", folder});

  // What the command names inside a hidden folder is shown again: the
  // folder holding it, or the file alone when that folder would show a
  // hidden one whole or is closed to other users.
  const auto isHidden = [&hidden](const fs::path& path) {
    return std::any_of(hidden.begin(), hidden.end(),
                       [&path](const fs::path& h) { return within(path, h); });
  };
  const auto holdsHidden = [&hidden](const fs::path& path) {
    return std::any_of(hidden.begin(), hidden.end(),
                       [&path](const fs::path& h) { return within(h, path); });
  };
  std::vector<fs::path> shown;
  for (const fs::path& path : named) {
    if (!isHidden(path)) continue;
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    fs::path show = folder ? path : path.parent_path();
    if (holdsHidden(show) || !openToOthers(show)) {
      if (folder) continue;
      show = path;
    }
    if (std::find(shown.begin(), shown.end(), show) == shown.end()) shown.push_back(show);
  }
  // Folders that bubblewrap would make on the way to a shown one are made
  // first, open to the player (bubblewrap's own are the owner's alone).
  std::vector<fs::path> made;
  for (const fs::path& path : shown) {
    fs::path root;
    for (const fs::path& h : hidden) {
      const bool fresh = h == "/tmp" || h == "/run" ||
                         std::find(replaced.begin(), replaced.end(), h) != replaced.end();
      if (fresh && within(path, h) && h.string().size() > root.string().size()) root = h;
    }
    std::vector<fs::path> between;
    for (fs::path up = path.parent_path(); up != root && within(up, root); up = up.parent_path()) {
      between.push_back(up);
    }
    for (auto folder = between.rbegin(); folder != between.rend(); ++folder) {
      if (std::find(made.begin(), made.end(), *folder) != made.end()) continue;
      made.push_back(*folder);
      command.insert(command.end(), {"--perms", "0755", "--dir", *folder});
    }
    command.insert(command.end(), {"--ro-bind", path, path});
  }

  const fs::path working = normal(workingFolder);
  const bool workingShown =
      !isHidden(working) || std::find(made.begin(), made.end(), working) != made.end() ||
      std::any_of(shown.begin(), shown.end(),
                  [&working](const fs::path& s) { return within(working, s); });
  command.insert(command.end(), {"--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp",
                                 "--chdir", workingShown ? working.string() : "/tmp", "--"});

  const std::string id = std::to_string(user);
  command.insert(command.end(),
                 {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all",
                  "--bounding-set=-all", "--no-new-privs", "--", "prlimit"});
  if (limits.processes > 0) command.push_back(fmt::format("--nproc={}", limits.processes));
  if (limits.openFiles > 0) command.push_back(fmt::format("--nofile={}", limits.openFiles));
  if (limits.fileSizeMiB > 0) {
    command.push_back(fmt::format("--fsize={}", limits.fileSizeMiB * bytesPerMiB));
  }
  if (limits.cpuSeconds > 0) {
    command.push_back(
        fmt::format("--cpu={}:{}", limits.cpuSeconds, limits.cpuSeconds + cpuGraceSeconds));
  }
  command.insert(command.end(), {"--", "sh", "-c", playerShell, "sh"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::optional<int> signalOfSandboxStatus(int status) {
  constexpr int shellSignalBase = 128;
  if (status > shellSignalBase && status < shellSignalBase + NSIG) return status - shellSignalBase;
  return std::nullopt;
}

std::optional<std::string> limitOfSignal(int signal) {
  if (signal == SIGXCPU) return std::string(cpuLimit);
  if (signal == SIGXFSZ) return std::string(fileSizeLimit);
  return std::nullopt;
}

}  // namespace flywild::arena
