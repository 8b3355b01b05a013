// Starting a child program and seeing it end: spawn an argument vector (no
// shell) with each standard stream chosen, wait with a deadline, stop it
// with SIGTERM then SIGKILL, and reap it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flywild {

// Where one of the child's standard streams goes.
struct ChildStream {
  enum class Kind {
    inherit,       // the parent's own descriptor of the same number
    null,          // /dev/null
    file,          // `path`, created when missing; truncated, or appended to
    pipe,          // a pipe whose other end the parent holds (Process::stream)
    sameAsOutput,  // standard error only: wherever standard output goes
  };
  Kind kind = Kind::null;
  std::string path;
  bool append = false;

  static ChildStream inherit() { return {Kind::inherit, {}, false}; }
  static ChildStream null() { return {Kind::null, {}, false}; }
  static ChildStream file(std::string path, bool append = false) {
    return {Kind::file, std::move(path), append};
  }
  static ChildStream pipe() { return {Kind::pipe, {}, false}; }
  static ChildStream sameAsOutput() { return {Kind::sameAsOutput, {}, false}; }
};

// The child's standard input, output and error. By default all three are
// /dev/null, so that a child neither reads the parent's terminal nor writes
// into its output unless asked to.
struct ChildStreams {
  ChildStream input = ChildStream::null();
  ChildStream output = ChildStream::null();
  ChildStream error = ChildStream::null();
};

// What the kernel counted for a child by its end, its own waited-for
// children included (wait4's rusage).
struct ChildUsage {
  double cpuSeconds = 0;             // user and system time
  std::int64_t peakMemoryBytes = 0;  // the largest resident set

  bool operator==(const ChildUsage&) const = default;
};

// How a child ended.
struct ChildEnd {
  bool exited = false;  // it called exit; `code` holds the status
  int code = 0;
  bool signalled = false;  // a signal ended it; `signal` holds its number
  int signal = 0;
  bool stoppedByUs = false;         // the signal was one that stop() or kill() sent
  std::optional<ChildUsage> usage;  // absent when another than its Process reaped it

  // True when it exited with status 0.
  bool success() const { return exited && code == 0; }

  bool operator==(const ChildEnd&) const = default;
};

// "exited 3", "killed by SIGSEGV", "stopped (SIGTERM)" when it was our own
// signal that ended it.
std::string describe(const ChildEnd& end);

// A signal's name as the kernel's headers spell it ("SIGSEGV"), or "signal
// N" for one without a name.
std::string signalName(int signal);

// A running (or ended, not yet destroyed) child process. Move-only; the
// owner is the only one who may wait for, signal or reap it, and only one
// thread at a time may call it.
//
// The child runs in a process group of its own (so a terminal's Ctrl-C does
// not reach it; stop() and kill() signal the whole group), with every
// signal's disposition at its default (but the C library's internal ones
// from 32 on, which programs never see), an empty signal mask and no open
// descriptors beyond 0, 1 and 2. It inherits the environment and working
// directory. The parent must not set SIGCHLD to SIG_IGN (the kernel would
// then reap the child before wait could see how it ended).
//
// Destroying a Process whose child still runs kills its group with SIGKILL
// and reaps it, so no child outlives its owner unreaped; the parent's pipe
// ends are closed.
class Process {
 public:
  // Starts argv[0] with the arguments argv[1...]. A program name without a
  // slash is looked up in PATH. Absent, with `error` set to a sentence that
  // names the program or file, when argv is empty, a file cannot be opened,
  // or the program cannot be started.
  static std::optional<Process> start(const std::vector<std::string>& argv,
                                      const ChildStreams& streams, std::string& error);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // A descriptor that polls readable (POLLIN) once the child has ended, for
  // a wait on several children or beside other descriptors; poll() then
  // reaps it. -1 once it is reaped, or when the kernel gives none (then
  // only poll() tells). The Process owns it.
  int endDescriptor() const { return pidDescriptor_; }

  // The parent's end of a stream given as a pipe: 0 (write into the child's
  // standard input), 1 or 2 (read what the child writes); -1 when that
  // stream is not a pipe or was closed. The Process owns it; a caller that
  // reads must keep reading until end of file, or the child may block
  // writing into a full pipe.
  int stream(int which) const;

  // Hands the parent's end of a pipe to the caller, who then owns it (and
  // must close it); -1 when that stream is not a pipe or was taken.
  int takeStream(int which);

  // Closes the parent's end of a pipe, as closing the child's standard
  // input to signal the end of what it reads.
  void closeStream(int which);

  // How the child ended, once it has; absent while it still runs. After the
  // child is reaped, every call returns the same answer.
  std::optional<ChildEnd> poll();

  // Waits until the child ends or the deadline passes; absent at the
  // deadline (the child then still runs). Interruptions by signals are
  // retried.
  std::optional<ChildEnd> waitUntil(std::chrono::steady_clock::time_point deadline);
  std::optional<ChildEnd> waitFor(std::chrono::milliseconds timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
  }

  // Sends SIGTERM to the child's group when it still runs; does not wait.
  void requestStop();

  // Sends SIGKILL to the child's group when it still runs, then reaps it.
  ChildEnd kill();

  // Ends the child for certain: SIGTERM, then SIGKILL when it has not ended
  // after `grace`; returns how it ended (at once when it already had).
  ChildEnd stop(std::chrono::milliseconds grace);

 private:
  Process() = default;
  void signalGroup(int signal);
  void release();

  pid_t pid_ = -1;
  int pidDescriptor_ = -1;  // pollable until the child ends; -1 when unavailable
  int streams_[3] = {-1, -1, -1};
  std::optional<ChildEnd> end_;
  bool signalled_ = false;  // whether we sent SIGTERM or SIGKILL
};

}  // namespace flywild
