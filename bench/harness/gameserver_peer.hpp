// The measuring server's side of the wire and of the process table: one
// connected client process with its line reader, and what /proc tells about
// that process. Every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_reader.hpp"
#include "support/io/listener.hpp"
#include "support/process/process.hpp"

namespace flywild::bench {

using Clock = std::chrono::steady_clock;

// A client program started by this server and the connection it opened.
// The program gets "-host 127.0.0.1 -port <port>" after its own arguments;
// its standard output goes to /dev/null, its standard error to errorPath.
class Peer {
 public:
  Peer(std::string label, std::vector<std::string> command, std::string errorPath);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Starts the program, accepts its connection and reads its registration
  // line. Returns false, with `error` set, when any of it fails or times out.
  bool start(Listener& listener, std::string& error);

  // Closes the connection, which ends a game client normally, and waits up
  // to five seconds for the process to end before killing it.
  void stop();

  const std::string& label() const { return label_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  int fd() const { return fd_; }

  // Writes all of text, waiting at most until the deadline; false when the
  // client is gone or too slow.
  bool write(std::string_view text, Clock::time_point deadline);

  // The next complete line from the client (without its line feed), or
  // absent at the deadline or when the client closed.
  std::optional<std::string> readLine(Clock::time_point deadline);

  // Takes what has arrived (up to about a megabyte) without waiting and
  // appends its complete lines to `lines`. False when the client closed or
  // the connection failed.
  bool readAvailable(std::vector<std::string>& lines);

  // Reads and discards lines until nothing arrives for `quiet` (or for five
  // seconds at most); returns how many there were.
  int drain(std::chrono::milliseconds quiet);

 private:
  std::string label_;
  std::vector<std::string> command_;
  std::string errorPath_;
  std::optional<Process> process_;
  int fd_ = -1;
  DeadlineSource source_;
  std::unique_ptr<LineReader> reader_;  // of the client's lines
  std::string partial_;                 // a line that is not yet whole
};

// What the kernel accounts to one process, summed over its threads.
struct Usage {
  std::int64_t cpuNanoseconds = 0;  // time on a CPU, user and system
  std::int64_t voluntarySwitches = 0;
  std::int64_t involuntarySwitches = 0;
  std::int64_t residentKilobytes = 0;      // VmRSS now
  std::int64_t peakResidentKilobytes = 0;  // VmHWM
  int threads = 0;
};

// Reads /proc/<pid>; absent when the process is gone.
std::optional<Usage> readUsage(pid_t pid);

}  // namespace flywild::bench
