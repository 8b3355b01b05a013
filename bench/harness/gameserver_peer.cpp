#include "bench/harness/gameserver_peer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace flywild::bench {
namespace {

// Milliseconds left until the deadline, for poll(): at least 0, at most a
// second so that a long wait still looks at the clock now and then.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Waits until fd is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, millisecondsUntil(deadline));
    if (result > 0) return true;
    if (result < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The number after `key` in a /proc status text, or 0.
std::int64_t statusField(const std::string& status, std::string_view key) {
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoll(status.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::accept(Clock::time_point deadline) {
  if (!waitFor(fd_, POLLIN, deadline)) return -1;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return -1;
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

Peer::Peer(std::string label, std::vector<std::string> command, std::string errorPath)
    : label_(std::move(label)), command_(std::move(command)), errorPath_(std::move(errorPath)) {}

Peer::~Peer() {
  stop();
}

bool Peer::start(Listener& listener, std::string& error) {
  std::vector<std::string> words = command_;
  words.insert(words.end(), {"-host", "127.0.0.1", "-port", std::to_string(listener.port())});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int status = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) {
    pid_ = -1;
    error = label_ + ": cannot start " + words[0] + ": " + std::strerror(status);
    return false;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  fd_ = listener.accept(deadline);
  if (fd_ < 0) {
    error = label_ + ": did not connect within 10 s";
    return false;
  }
  const std::optional<std::string> registration = readLine(deadline);
  if (!registration || registration->rfind("NAME ", 0) != 0) {
    error = label_ + ": did not register with a NAME line";
    return false;
  }
  return true;
}

void Peer::stop() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ <= 0) return;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

bool Peer::write(std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      text.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

void Peer::takeLines(std::vector<std::string>& lines) {
  std::size_t begin = 0;
  for (std::size_t feed = pending_.find('\n'); feed != std::string::npos;
       feed = pending_.find('\n', begin)) {
    lines.emplace_back(pending_, begin, feed - begin);
    begin = feed + 1;
  }
  pending_.erase(0, begin);
}

std::optional<std::string> Peer::readLine(Clock::time_point deadline) {
  for (;;) {
    if (const std::size_t feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      // A client that keeps writing without ever ending a line still meets
      // the deadline.
      if (pending_.find('\n', pending_.size() - static_cast<std::size_t>(got)) ==
              std::string::npos &&
          Clock::now() >= deadline) {
        return std::nullopt;
      }
      continue;
    }
    if (got == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    if (!waitFor(fd_, POLLIN, deadline)) return std::nullopt;
  }
}

bool Peer::readAvailable(std::vector<std::string>& lines) {
  char buffer[16384];
  // At most this many reads per call, so that a client that never stops
  // writing cannot keep the caller here.
  constexpr int kMostReads = 64;
  for (int reads = 0; reads < kMostReads; ++reads) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    takeLines(lines);
    return got != 0;
  }
  takeLines(lines);
  return true;
}

int Peer::drain(std::chrono::milliseconds quiet) {
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
  int count = 0;
  while (Clock::now() < giveUp && readLine(std::min(Clock::now() + quiet, giveUp))) ++count;
  return count;
}

std::optional<Usage> readUsage(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string status = readFile(base + "/status");
  if (status.empty()) return std::nullopt;
  Usage usage;
  usage.residentKilobytes = statusField(status, "\nVmRSS:");
  usage.peakResidentKilobytes = statusField(status, "\nVmHWM:");
  DIR* tasks = ::opendir((base + "/task").c_str());
  if (tasks == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = base + "/task/" + entry->d_name;
    const std::string taskStatus = readFile(task + "/status");
    usage.voluntarySwitches += statusField(taskStatus, "\nvoluntary_ctxt_switches:");
    usage.involuntarySwitches += statusField(taskStatus, "\nnonvoluntary_ctxt_switches:");
    usage.cpuNanoseconds += std::strtoll(readFile(task + "/schedstat").c_str(), nullptr, 10);
    ++usage.threads;
  }
  ::closedir(tasks);
  return usage;
}

}  // namespace flywild::bench
