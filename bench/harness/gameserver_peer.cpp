/*
 * Starts a client program, exchanges lines with it over its connection, and reads the kernel's
 * counts for a process. start() comes first: without a connection, reads and writes fail at once.
 * The reads share source_, whose deadline is set anew by each call, and partial_, which keeps the
 * beginning of a line across a timeout so that a later read can finish it. stop() undoes start()
 * and may be called again.
 */
#include "bench/harness/gameserver_peer.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/io/read_file.hpp"
#include "support/io/write_fully.hpp"

namespace flywild::bench {
namespace {

constexpr std::size_t readerCapacity = std::size_t{64} * 1024;

// The file's content; empty when it cannot be read (the task has ended).
std::string readFile(const std::string& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

// The number after `key` in a /proc status text, or 0.
std::int64_t statusField(const std::string& status, std::string_view key) {
  // The callers' keys begin with a line feed, so that "voluntary_ctxt_switches:" cannot match
  // inside the "nonvoluntary" line. The parse skips blanks and stops at the unit: "VmRSS:  5120
  // kB" gives 5120.
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoll(status.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

Peer::Peer(std::string label, std::vector<std::string> command, std::string errorPath)
    : label_(std::move(label)), command_(std::move(command)), errorPath_(std::move(errorPath)) {}

Peer::~Peer() {
  stop();
}

bool Peer::start(Listener& listener, std::string& error) {
  std::vector<std::string> words = command_;
  words.insert(words.end(), {"-host", "127.0.0.1", "-port", std::to_string(listener.port())});
  process_ = Process::start(
      words, {ChildStream::null(), ChildStream::null(), ChildStream::file(errorPath_)}, error);
  if (!process_) {
    error = label_ + ": " + error;
    return false;
  }
  // One limit of ten seconds covers both the connection and the registration line. When either
  // fails, the process and any open descriptor stay held until stop() or the destructor.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  fd_ = listener.accept(deadline);
  if (fd_ < 0) {
    error = label_ + ": did not connect within 10 s";
    return false;
  }
  source_.fd = fd_;
  reader_ = std::make_unique<LineReader>(&DeadlineSource::read, &source_, readerCapacity);
  const std::optional<std::string> registration = readLine(deadline);
  if (!registration || registration->rfind("NAME ", 0) != 0) {
    error = label_ + ": did not register with a NAME line";
    return false;
  }
  return true;
}

void Peer::stop() {
  reader_.reset();
  partial_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The connection must be closed before this wait; otherwise a client that ends when its
  // connection closes would run out the five seconds and be killed.
  if (process_ && !process_->waitFor(std::chrono::seconds(5))) process_->kill();
  process_.reset();
}

bool Peer::write(std::string_view text, Clock::time_point deadline) {
  return fd_ >= 0 && sendFully(fd_, text, deadline);
}

std::optional<std::string> Peer::readLine(Clock::time_point deadline) {
  if (!reader_) return std::nullopt;
  source_.deadline = deadline;
  std::string error;
  // A client that keeps writing without ever ending a line still meets the
  // deadline.
  if (!readWholeLine(*reader_, partial_, error, deadline)) return std::nullopt;
  return std::exchange(partial_, std::string());
}

bool Peer::readAvailable(std::vector<std::string>& lines) {
  if (!reader_) return false;
  // No waiting; and at most about a megabyte per call, so that a client that
  // never stops writing cannot keep the caller here.
  source_.deadline = Clock::now();
  constexpr std::size_t mostBytes = std::size_t{1} << 20;
  std::size_t taken = 0;
  std::string error;
  while (taken < mostBytes) {
    // Reaching the deadline only means that nothing more has arrived, so it counts as success. A
    // close or another error gives false, with the lines completed before it already in `lines`.
    if (!readWholeLine(*reader_, partial_, error)) return error == std::strerror(ETIMEDOUT);
    // Counting the line feed too makes empty lines add to the limit, so they cannot keep the loop
    // going.
    taken += partial_.size() + 1;
    lines.push_back(std::exchange(partial_, std::string()));
  }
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
    // Switches are summed from each thread's own status, since the process's file gives them for
    // its main thread only. A thread that has ended meanwhile reads as empty text and adds 0.
    usage.voluntarySwitches += statusField(taskStatus, "\nvoluntary_ctxt_switches:");
    usage.involuntarySwitches += statusField(taskStatus, "\nnonvoluntary_ctxt_switches:");
    usage.cpuNanoseconds += std::strtoll(readFile(task + "/schedstat").c_str(), nullptr, 10);
    ++usage.threads;
  }
  ::closedir(tasks);
  return usage;
}

}  // namespace flywild::bench
