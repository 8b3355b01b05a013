// Helpers for end-to-end tests that run the real binaries: a loopback TCP
// server that plays the game server's side, and a child process whose
// output is collected. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_reader.hpp"
#include "support/io/listener.hpp"
#include "support/process/process.hpp"

namespace flywild::testing {

using namespace std::chrono_literals;

// A listening socket on a loopback address ("127.0.0.1" or "::1") with a
// port chosen by the system, or the given one.
class LoopbackServer {
 public:
  // receiveBuffer, when given, bounds the kernel's buffering of what the
  // client sends (as a server that reads slowly).
  explicit LoopbackServer(const std::string& host = "127.0.0.1", int port = 0,
                          int receiveBuffer = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool listening() const { return listener_.ok(); }
  int port() const { return listener_.port(); }

  // Waits for one client; false on time-out.
  bool accept(std::chrono::milliseconds timeout = 10s);

  // Reads one line from the client (without its line feed); absent on
  // time-out or when the client closed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);

  // Reads lines until one equals `line`; returns the lines before it, or
  // absent on time-out.
  std::optional<std::vector<std::string>> readUntil(std::string_view line,
                                                    std::chrono::milliseconds timeout = 10s);

  // Writes all of text to the client; false when the client is gone.
  bool write(std::string_view text);

  // Writes all of text unless the client takes nothing for `stall`; false
  // then, or when the client is gone.
  bool writeFor(std::string_view text, std::chrono::milliseconds stall);

  // Closes the client connection in order (end of stream).
  void close();

  // Drops the client connection with a reset.
  void reset();

 private:
  Listener listener_;
  int client_ = -1;
  DeadlineSource source_;
  std::unique_ptr<LineReader> reader_;  // of the client's lines
  std::string partial_;                 // a line that is not yet whole
};

// A child process with standard output and standard error collected into
// files, so that nothing it writes can block it. Destroying it kills the
// child (and its process group) if it still runs.
class Child {
 public:
  // Starts program with arguments; when it cannot be started, wait() says
  // so (absent) and standardError() holds the reason.
  Child(const std::string& program, const std::vector<std::string>& arguments);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the child to end; its exit status, or absent on time-out
  // (the child then still runs) or when a signal ended it.
  std::optional<int> wait(std::chrono::milliseconds timeout = 20s);

  // Whether the child was ended by a signal (valid after wait).
  bool signalled() const { return end_ && end_->signalled; }

  std::string standardOutput() const;
  std::string standardError() const;

  // Waits until standard error holds `text`; false on time-out.
  bool waitForError(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  std::string outPath_;
  std::string errPath_;
  std::optional<Process> process_;
  std::optional<ChildEnd> end_;
};

// The log lines of a standard-error text with their date and time prefix
// checked and removed; a line without a valid prefix is kept whole with
// "BAD PREFIX: " in front, so that a comparison shows it.
std::vector<std::string> logLines(std::string_view text);

// The log without its last line when that is the line of the thread that
// took the kill token ("main rcvd kill" or "pilotgone"): the process may end
// before that thread logs it, or after.
std::vector<std::string> withoutKillTakerLine(std::vector<std::string> log);

}  // namespace flywild::testing
