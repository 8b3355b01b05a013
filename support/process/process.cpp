/*
 * Starts child programs with posix_spawnp and follows them until they are reaped. start() opens
 * the files and pipes for the three standard streams, arranges them in the child and hands the
 * parent's pipe ends to the Process. From then on poll() is the one place that reaps the child and
 * records its end; waiting, stopping and killing all go through it. A Process owns its child:
 * destroying or overwriting it kills and reaps a child still running.
 */
#include "support/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "support/io/wait_ready.hpp"

extern char** environ;

namespace flywild {
namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless, which matters because a closed number may soon
// name another descriptor.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves fd above the standard streams, so that placing one stream in the
// child can never overwrite the source of another.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // Picks the lowest free number from 3 up and keeps close-on-exec set. On failure it yields -1,
  // which prepare() reports.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// The descriptors of one spawn, closed on every path out.
struct Descriptors {
  std::array<int, 3> child = {-1, -1, -1};   // what becomes the child's 0, 1, 2
  std::array<int, 3> parent = {-1, -1, -1};  // the parent's ends of pipes
  Descriptors() = default;
  // Slots handed over to a Process have been set to -1 by then, so only what is still owned here
  // is closed.
  ~Descriptors() {
    for (int& fd : child) closeIfOpen(fd);
    for (int& fd : parent) closeIfOpen(fd);
  }
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  Descriptors(Descriptors&&) = delete;
  Descriptors& operator=(Descriptors&&) = delete;
};

// Prepares the child's descriptor for standard stream `which`; false with
// `error` set when a file or pipe cannot be opened.
bool prepare(int which, const ChildStream& stream, Descriptors& descriptors, std::string& error) {
  const bool reading = which == STDIN_FILENO;
  int& child = descriptors.child[static_cast<std::size_t>(which)];
  switch (stream.kind) {
    case ChildStream::Kind::inherit:
    case ChildStream::Kind::sameAsOutput:
      // Leaves the slot at -1, so arrange() adds no duplication for it: the child keeps the
      // parent's stream, or standard error is joined to standard output later.
      return true;
    case ChildStream::Kind::null:
      child = ::open("/dev/null", (reading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (child < 0) error = std::string("cannot open /dev/null: ") + std::strerror(errno);
      break;
    case ChildStream::Kind::file: {
      // Output files are created when absent, and emptied unless append is set; an input file must
      // exist.
      const int flags =
          reading ? O_RDONLY : O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC);
      child = ::open(stream.path.c_str(), flags | O_CLOEXEC, 0644);
      if (child < 0) error = "cannot open " + stream.path + ": " + std::strerror(errno);
      break;
    }
    case ChildStream::Kind::pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
      }
      // For standard input the child gets the read end and the parent the write end; for the two
      // outputs it is the other way round.
      child = reading ? ends[0] : ends[1];
      descriptors.parent[static_cast<std::size_t>(which)] = reading ? ends[1] : ends[0];
      break;
    }
  }
  child = aboveStandardStreams(child);
  if (child < 0 && error.empty()) {
    error = std::string("cannot move a descriptor: ") + std::strerror(errno);
  }
  return child >= 0;
}

// Owns posix_spawn's two attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  SpawnSetup(SpawnSetup&&) = delete;
  SpawnSetup& operator=(SpawnSetup&&) = delete;
};

// The file actions run in the child in the order they are added. Standard error can copy standard
// output only after that is in place, and closing everything from 3 up must come last because the
// sources of the duplications lie there.
void arrange(SpawnSetup& setup, const ChildStreams& streams, const Descriptors& descriptors) {
  for (int which = 0; which < 3; ++which) {
    const int fd = descriptors.child[static_cast<std::size_t>(which)];
    if (fd >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, fd, which);
  }
  if (streams.error.kind == ChildStream::Kind::sameAsOutput) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // Gives the child default signal handling and an empty mask, since ignored and blocked signals
  // would otherwise be inherited across the exec. Process group 0 makes the child leader of a new
  // group whose id is its pid, which signalGroup() relies on.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setflags(
      &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

ChildEnd endFromStatus(int status, bool signalledByUs, const rusage& usage) {
  ChildEnd end;
  // Linux counts ru_maxrss in kilobytes.
  end.usage = ChildUsage{seconds(usage.ru_utime) + seconds(usage.ru_stime),
                         static_cast<std::int64_t>(usage.ru_maxrss) * 1024};
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signalled = true;
    end.signal = WTERMSIG(status);
    // An end by SIGTERM or SIGKILL counts as ours only if we had sent a signal before. A child
    // that crashes with SIGSEGV after a stop request is still reported as killed.
    end.stoppedByUs = signalledByUs && (end.signal == SIGTERM || end.signal == SIGKILL);
  }
  return end;
}

}  // namespace

std::string signalName(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

std::string describe(const ChildEnd& end) {
  if (end.exited) return "exited " + std::to_string(end.code);
  if (end.signalled && end.stoppedByUs) return "stopped (" + signalName(end.signal) + ")";
  if (end.signalled) return "killed by " + signalName(end.signal);
  return "ended, status unknown";
}

std::optional<Process> Process::start(const std::vector<std::string>& argv,
                                      const ChildStreams& streams, std::string& error) {
  if (argv.empty() || argv.front().empty()) {
    error = "no program to start";
    return std::nullopt;
  }
  // prepare() opens nothing for this kind and arrange() acts on it only for standard error, so
  // elsewhere the request would silently have no effect.
  if (streams.input.kind == ChildStream::Kind::sameAsOutput ||
      streams.output.kind == ChildStream::Kind::sameAsOutput) {
    error = "only standard error can go where standard output goes";
    return std::nullopt;
  }
  // Also closes the parent's copies of the child's pipe ends on return. If they stayed open, a
  // reader of the child's output would never see the end of the stream.
  Descriptors descriptors;
  const ChildStream* const chosen[3] = {&streams.input, &streams.output, &streams.error};
  for (int which = 0; which < 3; ++which) {
    if (!prepare(which, *chosen[which], descriptors, error)) return std::nullopt;
  }
  SpawnSetup setup;
  arrange(setup, streams, descriptors);

  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  // The argument array must end with a null pointer. The words point into argv, which outlives the
  // call.
  words.push_back(nullptr);

  Process process;
  // Returns the error number directly instead of setting errno, hence strerror(failed) below.
  const int failed = ::posix_spawnp(&process.pid_, words[0], &setup.actions, &setup.attributes,
                                    words.data(), environ);
  if (failed != 0) {
    error = "cannot start " + argv.front() + ": " + std::strerror(failed);
    // Marks the process as not started, so that its destructor does not signal a pid that means
    // nothing.
    process.pid_ = -1;
    return std::nullopt;
  }
  // Until it is reaped the child's pid cannot be reused, so the descriptor
  // names this child. Without one (an old kernel), waiting polls instead.
  process.pidDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, process.pid_, 0));
  for (std::size_t which = 0; which < 3; ++which) {
    // Moves ownership out of the spawn's descriptors, so that their destructor does not close the
    // pipes just handed over.
    process.streams_[which] = std::exchange(descriptors.parent[which], -1);
  }
  return process;
}

// The source is left with pid -1 and closed slots, so its destructor neither kills the child nor
// closes descriptors that now belong here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidDescriptor_(std::exchange(other.pidDescriptor_, -1)),
      end_(std::exchange(other.end_, std::nullopt)),
      signalled_(other.signalled_) {
  for (std::size_t which = 0; which < 3; ++which) {
    streams_[which] = std::exchange(other.streams_[which], -1);
  }
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Ends the child held so far before taking over the other; it would otherwise run on with no
    // owner to reap it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidDescriptor_ = std::exchange(other.pidDescriptor_, -1);
    end_ = std::exchange(other.end_, std::nullopt);
    signalled_ = other.signalled_;
    for (std::size_t which = 0; which < 3; ++which) {
      streams_[which] = std::exchange(other.streams_[which], -1);
    }
  }
  return *this;
}

Process::~Process() {
  release();
}

void Process::release() {
  // Blocks until the child is reaped, so no zombie remains. A child whose end is already recorded
  // is not signalled.
  if (pid_ > 0 && !end_) kill();
  for (int& fd : streams_) closeIfOpen(fd);
  closeIfOpen(pidDescriptor_);
  pid_ = -1;
}

int Process::stream(int which) const {
  if (which < 0 || which > 2) return -1;
  return streams_[which];
}

int Process::takeStream(int which) {
  if (which < 0 || which > 2) return -1;
  // The caller now owns the descriptor and must close it; later calls for the same stream return
  // -1.
  return std::exchange(streams_[which], -1);
}

void Process::closeStream(int which) {
  if (which >= 0 && which <= 2) closeIfOpen(streams_[which]);
}

std::optional<ChildEnd> Process::poll() {
  // A child can be reaped only once, so the recorded end answers later calls. With no child at all
  // the result is empty.
  if (end_ || pid_ <= 0) return end_;
  int status = 0;
  rusage usage{};
  pid_t reaped = 0;
  do {
    reaped = ::wait4(pid_, &status, WNOHANG, &usage);
  } while (reaped < 0 && errno == EINTR);
  // Zero means that the child is still running.
  if (reaped == 0) return std::nullopt;
  // reaped < 0 (ECHILD) means someone else reaped it: ended, status unknown.
  end_ = reaped == pid_ ? endFromStatus(status, signalled_, usage) : ChildEnd{};
  closeIfOpen(pidDescriptor_);
  return end_;
}

std::optional<ChildEnd> Process::waitUntil(Clock::time_point deadline) {
  for (;;) {
    // Polls before looking at the clock, so a child that has already ended is reported even when
    // the deadline is past.
    if (std::optional<ChildEnd> end = poll()) return end;
    if (pid_ <= 0) return std::nullopt;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    if (pidDescriptor_ >= 0) {
      // The descriptor becomes readable when the child ends. The result is not needed, as the next
      // round polls and checks the deadline itself.
      waitReady(pidDescriptor_, POLLIN, deadline);
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
    }
  }
}

void Process::signalGroup(int signal) {
  // After reaping, the pid may belong to an unrelated process, so nothing is sent once the end is
  // known.
  if (pid_ <= 0 || end_) return;
  signalled_ = true;
  // The child may have left its group (a new session); then signal it alone.
  if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

void Process::requestStop() {
  signalGroup(SIGTERM);
}

ChildEnd Process::kill() {
  if (pid_ <= 0) return end_.value_or(ChildEnd{});
  signalGroup(SIGKILL);
  // SIGKILL cannot be caught or ignored: the wait ends.
  while (!waitUntil(Clock::time_point::max())) {
  }
  return *end_;
}

ChildEnd Process::stop(std::chrono::milliseconds grace) {
  // Asks first and forces later: a child that ends within the grace period returns its own end,
  // and only one that outlasts it gets SIGKILL.
  if (std::optional<ChildEnd> end = poll()) return *end;
  requestStop();
  if (std::optional<ChildEnd> end = waitFor(grace)) return *end;
  return kill();
}

}  // namespace flywild
