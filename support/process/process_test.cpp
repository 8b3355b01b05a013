/*
 * Runs Process against real programs, mostly short /bin/sh scripts, and checks stream wiring, end
 * reports, accounting, the child's starting state, stopping and start failures. Tests that use
 * pipes read them to end of file with readToEnd, which also shows that no process still holds the
 * writing end. Waits have generous deadlines, so a hung child fails its test instead of stalling
 * the run.
 */
#include "support/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/io/read_file.hpp"

namespace flywild {
namespace {

using namespace std::chrono_literals;

// Everything the descriptor yields until end of file; stops early (and the
// test fails) when nothing arrives for 20 seconds.
std::string readToEnd(int fd) {
  std::string text;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The 20 seconds start again with each chunk, so slow but steady output passes. A closed
    // writing end wakes poll too, and the read then returns 0.
    if (::poll(&entry, 1, 20'000) <= 0) {
      ADD_FAILURE() << "no end of file within 20 s";
      return text;
    }
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// A file that cannot be read gives an empty string, so the caller's comparison fails rather than
// this helper.
std::string readFile(const std::string& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

// A failed start is recorded here but does not end the test, so callers must assert on the result
// before they dereference it.
std::optional<Process> startShell(const std::string& script, const ChildStreams& streams) {
  std::string error;
  std::optional<Process> process = Process::start({"/bin/sh", "-c", script}, streams, error);
  EXPECT_TRUE(process) << error;
  return process;
}

// A temporary file's path, removed at the end of the test.
class TemporaryFile {
 public:
  TemporaryFile() {
    // mkstemp overwrites the X's in place, so the name has to be a writable array. It also creates
    // the file, which reserves the path.
    char name[] = "/tmp/flywild-process-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  // A copy would unlink the same path a second time.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ProcessTest, PipesCarryInputOutputAndErrorSeparately) {
  ChildStreams streams{ChildStream::pipe(), ChildStream::pipe(), ChildStream::pipe()};
  std::optional<Process> process = startShell("cat; echo to-error >&2", streams);
  ASSERT_TRUE(process);
  ASSERT_EQ(::write(process->stream(0), "to-input\n", 9), 9);
  // cat ends only at end of file on its input. Without this close the shell would never reach the
  // second command, and the read below would time out.
  process->closeStream(0);
  EXPECT_EQ(process->stream(0), -1);
  EXPECT_EQ(readToEnd(process->stream(1)), "to-input\n");
  EXPECT_EQ(readToEnd(process->stream(2)), "to-error\n");
  const std::optional<ChildEnd> end = process->waitFor(20s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->success());
}

TEST(ProcessTest, FilesAreTruncatedOrAppendedAndErrorCanFollowOutput) {
  TemporaryFile log;
  // The temporary stream closes at the end of the statement, so the old line is in the file before
  // a child opens it.
  std::ofstream(log.path()) << "old\n";
  for (const bool append : {false, true}) {
    ChildStreams streams{ChildStream::null(), ChildStream::file(log.path(), append),
                         ChildStream::sameAsOutput()};
    std::optional<Process> process = startShell("echo out; echo err >&2", streams);
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->waitFor(20s));
  }
  // The truncating run drops "old" and the appending run adds to what the first left. Within a run
  // "err" follows "out" instead of overwriting it, because both streams share one file offset.
  EXPECT_EQ(readFile(log.path()), "out\nerr\nout\nerr\n");
}

TEST(ProcessTest, DescribesHowTheChildEnded) {
  struct Case {
    const char* script;
    bool exited;
    int code;
    int signal;
    const char* description;
  };
  for (const Case& c : {
           Case{"exit 0", true, 0, 0, "exited 0"},
           Case{"exit 3", true, 3, 0, "exited 3"},
           Case{"kill -SEGV $$", false, 0, SIGSEGV, "killed by SIGSEGV"},
           Case{"kill -TERM $$", false, 0, SIGTERM, "killed by SIGTERM"},
       }) {
    SCOPED_TRACE(c.script);
    std::optional<Process> process = startShell(c.script, {});
    ASSERT_TRUE(process);
    const std::optional<ChildEnd> end = process->waitFor(20s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exited, c.exited);
    EXPECT_EQ(end->code, c.code);
    EXPECT_EQ(end->signalled, c.signal != 0);
    EXPECT_EQ(end->signal, c.signal);
    // The script signalled itself, so even SIGTERM reads "killed by" here; "stopped" is kept for
    // signals sent through the Process.
    EXPECT_FALSE(end->stoppedByUs);
    EXPECT_EQ(describe(*end), c.description);
    EXPECT_EQ(process->poll(), end) << "a reaped child keeps its answer";
  }
}

// The kernel's accounting at the end: CPU time and the peak resident set,
// those of the children the program waited for included (here the shell's
// child does the work). Only lower bounds: the machine may be busy.
TEST(ProcessTest, EndCarriesCpuTimeAndPeakMemory) {
  // The closing "exit 0" keeps the shell from replacing itself with python3, so the work is done
  // by a waited-for child. bytearray fills its 64 MiB with zeros, which makes the pages resident.
  std::optional<Process> process = startShell(
      "python3 -c 'import time\nb = bytearray(64 << 20)\n"
      "while time.process_time() < 0.3: pass'; exit 0",
      {});
  ASSERT_TRUE(process);
  const std::optional<ChildEnd> end = process->waitFor(60s);
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->success());
  ASSERT_TRUE(end->usage);
  EXPECT_GE(end->usage->cpuSeconds, 0.3);
  EXPECT_GE(end->usage->peakMemoryBytes, std::int64_t{64} << 20);
}

TEST(ProcessTest, ChildStartsCleanWhateverTheParentChanged) {
  // The parent ignores one signal, blocks another and holds a descriptor
  // without close-on-exec; none of it may reach the child.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previous), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigset_t previousMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);

  // The programs run directly, not under a shell, which may block signals
  // for a while of its own.
  std::string error;
  std::optional<Process> masks =
      Process::start({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"},
                     {ChildStream::null(), ChildStream::pipe()}, error);
  // When grep did not start, the message takes the place of its output, and the assertions below
  // print it.
  const std::string output = masks ? readToEnd(masks->stream(1)) : error;
  std::optional<Process> probe =
      Process::start({"test", "-e", "/proc/self/fd/" + std::to_string(leaked)}, {}, error);
  // A failed start is carried on as nullopt, since an assertion here would return before the
  // parent's mask and disposition are restored.
  const std::optional<ChildEnd> probed = probe ? probe->waitFor(20s) : std::nullopt;

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGUSR1, &previous, nullptr);
  // Two masks (blocked, ignored), one bit per signal; the C library keeps
  // its internal signals (32 and up) to itself, so only 1 to 31 are checked.
  std::istringstream lines(output);
  // The kernel lists SigBlk before SigIgn, and grep keeps that order.
  for (const char* name : {"blocked", "ignored"}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << output;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // Signal n is bit n - 1 of the hexadecimal mask, so 0x7fffffff covers 1 to 31. A leaked
    // SIGUSR1, number 10 on x86, would show as 0x200.
    EXPECT_EQ(std::strtoull(line.c_str() + tab + 1, nullptr, 16) & 0x7fffffffu, 0u)
        << name << ": " << line;
  }
  ASSERT_TRUE(probed);
  EXPECT_EQ(describe(*probed), "exited 1") << "the descriptor reached the child";
}

TEST(ProcessTest, RunsInItsOwnGroupAndWaitTimesOutWhileItRuns) {
  // With exec, sleep takes over the shell's pid, so the group has a single process that SIGTERM
  // ends at once.
  std::optional<Process> process = startShell("exec sleep 60", {});
  ASSERT_TRUE(process);
  EXPECT_EQ(::getpgid(process->pid()), process->pid());
  EXPECT_FALSE(process->poll());
  EXPECT_FALSE(process->waitFor(50ms));
  const ChildEnd end = process->stop(20s);
  EXPECT_TRUE(end.signalled);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_TRUE(end.stoppedByUs);
  EXPECT_EQ(describe(end), "stopped (SIGTERM)");
}

TEST(ProcessTest, StopKillsTheWholeGroupWhenTermIsIgnored) {
  // The shell and its sleeping child ignore SIGTERM and hold the pipe open:
  // the pipe reaches its end only when both are gone.
  std::optional<Process> process = startShell("trap '' TERM; echo ready; sleep 60; echo late",
                                              {ChildStream::null(), ChildStream::pipe()});
  ASSERT_TRUE(process);
  char ready[6] = {};
  // These six bytes are "ready" and its newline. They arrive only after the trap is set, so the
  // SIGTERM below cannot come too early and end the shell.
  ASSERT_EQ(::read(process->stream(1), ready, sizeof ready), 6);
  const ChildEnd end = process->stop(100ms);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_TRUE(end.stoppedByUs);
  // Had only the shell died, sleep would still hold the pipe open and this read would time out.
  EXPECT_EQ(readToEnd(process->stream(1)), "");
}

TEST(ProcessTest, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    std::optional<Process> process = startShell("exec sleep 60", {});
    ASSERT_TRUE(process);
    pid = process->pid();
    // Destroyed before the Process it was moved from, this one must do the killing and reaping,
    // and the emptied one nothing.
    const Process moved = std::move(*process);
    EXPECT_EQ(moved.pid(), pid);
  }
  // ECHILD means the child was already reaped: a running one would give 0, an unreaped one its
  // pid.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, StartFailuresNameWhatFailed) {
  struct Case {
    std::vector<std::string> argv;
    ChildStreams streams;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{}, {}, "no program to start"},
      {{"/nonexistent/program"}, {}, "cannot start /nonexistent/program: No such file"},
      {{"/bin/true"},
       {ChildStream::null(), ChildStream::file("/nonexistent/dir/log")},
       "cannot open /nonexistent/dir/log: No such file"},
      {{"/bin/true"},
       {ChildStream::null(), ChildStream::sameAsOutput()},
       "only standard error can go where standard output goes"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Process::start(c.argv, c.streams, error));
    // Only the beginning is compared, so the rest of the system's error text may follow.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace flywild
