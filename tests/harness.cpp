/*
 * Gives tests a TCP peer for one client at a time and a child process whose output can be read
 * back. After accept, lines come through a LineReader that draws on source_, whose deadline is set
 * anew for each read, while writes go straight to the socket. close ends the connection but not
 * the listener, so another accept can follow. The child's output goes to two temporary files, read
 * afresh at each query, even while it runs. The last two functions prepare log text for
 * comparison.
 */
#include "tests/harness.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include "support/io/read_file.hpp"
#include "support/io/write_fully.hpp"

namespace flywild::testing {
namespace {

// Creates an empty file from a mkstemp template; returns its path.
std::string temporaryFile(std::string pattern) {
  // mkstemp overwrites the X's in place, so pattern becomes the real path, and it leaves the file
  // open.
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  return pattern;
}

std::string readFile(const std::string& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string& host, int port, int receiveBuffer)
    : listener_(host, port, receiveBuffer) {}

LoopbackServer::~LoopbackServer() {
  close();
}

bool LoopbackServer::accept(std::chrono::milliseconds timeout) {
  close();
  client_ = listener_.accept(std::chrono::steady_clock::now() + timeout);
  if (client_ < 0) return false;
  source_.fd = client_;
  reader_ = std::make_unique<LineReader>(&DeadlineSource::read, &source_, 64 * 1024);
  return true;
}

std::optional<std::string> LoopbackServer::readLine(std::chrono::milliseconds timeout) {
  if (!reader_) return std::nullopt;
  source_.deadline = std::chrono::steady_clock::now() + timeout;
  std::string error;
  // A time-out part way through a line leaves what has come in partial_, and the next call goes on
  // from there.
  if (!readWholeLine(*reader_, partial_, error, source_.deadline)) return std::nullopt;
  return std::exchange(partial_, std::string());
}

std::optional<std::vector<std::string>> LoopbackServer::readUntil(
    std::string_view line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> before;
  for (;;) {
    // Each line gets only what is left of the whole time, so a client that keeps sending other
    // lines cannot extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::optional<std::string> next = readLine(left);
    if (!next) return std::nullopt;
    if (*next == line) return before;
    before.push_back(*next);
  }
}

bool LoopbackServer::write(std::string_view text) {
  return client_ >= 0 && sendFully(client_, text);
}

bool LoopbackServer::writeFor(std::string_view text, std::chrono::milliseconds stall) {
  return client_ >= 0 &&
         sendFully(client_, text, std::chrono::steady_clock::time_point::max(), stall);
}

void LoopbackServer::close() {
  reader_.reset();
  // Half a line from this client must not become the start of the next client's first line.
  partial_.clear();
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

void LoopbackServer::reset() {
  if (client_ < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset
  // instead of an orderly end.
  const linger abortive{1, 0};
  ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close();
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments) {
  outPath_ = temporaryFile("/tmp/flywild-test-out-XXXXXX");
  errPath_ = temporaryFile("/tmp/flywild-test-err-XXXXXX");
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  process_ = Process::start(
      argv, {ChildStream::null(), ChildStream::file(outPath_), ChildStream::file(errPath_)}, error);
  if (!process_) std::ofstream(errPath_) << error << '\n';
}

Child::~Child() {
  process_.reset();  // kills and reaps a child that still runs
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // The end is kept, so a later call returns the same status without waiting again.
  if (!end_ && process_) end_ = process_->waitFor(timeout);
  if (!end_ || !end_->exited) return std::nullopt;
  return end_->code;
}

std::string Child::standardOutput() const {
  return readFile(outPath_);
}
std::string Child::standardError() const {
  return readFile(errPath_);
}

bool Child::waitForError(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (standardError().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::vector<std::string> logLines(std::string_view text) {
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    std::smatch match;
    if (std::regex_search(line, match, prefix)) {
      lines.push_back(line.substr(static_cast<std::size_t>(match.length(0))));
    } else {
      lines.push_back("BAD PREFIX: " + line);
    }
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> withoutKillTakerLine(std::vector<std::string> log) {
  // Only the last line is looked at, so such a line earlier in the log stays and a comparison
  // shows it.
  if (!log.empty() && (log.back() == "main rcvd kill" || log.back() == "pilotgone")) {
    log.pop_back();
  }
  return log;
}

}  // namespace flywild::testing
