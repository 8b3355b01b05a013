#include "arena/players/log_pump.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "support/io/write_fully.hpp"

namespace flywild::arena {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t chunkBytes = std::size_t{64} * 1024;

}  // namespace

LogPump::LogPump(std::vector<PumpedOutput> outputs, std::function<void(const std::string&)> failed,
                 std::string& error)
    : failed_(std::move(failed)) {
  std::vector<int> logs;
  for (const PumpedOutput& output : outputs) {
    const int log = ::open(output.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0 && error.empty()) {
      error = fmt::format("cannot write {}: {}", output.log.string(), std::strerror(errno));
    }
    logs.push_back(log);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error = fmt::format("cannot make a pipe: {}", std::strerror(errno));
    for (const PumpedOutput& output : outputs) ::close(output.pipe);
    for (const int log : logs) ::close(log);
    return;
  }
  thread_ = std::thread(&LogPump::run, this, std::move(outputs), std::move(logs));
}

LogPump::~LogPump() {
  finish(std::chrono::milliseconds(0));
}

void LogPump::finish(std::chrono::milliseconds wait) {
  if (!thread_.joinable()) return;
  const std::int64_t milliseconds = wait.count();
  writeFully(wake_[1],
             std::string_view(reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds));
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void LogPump::run(std::vector<PumpedOutput> outputs, std::vector<int> logs) {
  std::array<char, chunkBytes> buffer{};
  std::optional<Clock::time_point> deadline;
  std::size_t open = outputs.size();
  std::vector<pollfd> polled(outputs.size() + 1);
  // Once every pipe has ended the thread still waits for finish(), so that
  // it is never a finished, unjoined thread when the process exits at once.
  while (open > 0 || !deadline) {
    polled[0] = {wake_[0], deadline ? short{0} : short{POLLIN}, 0};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      polled[i + 1] = {outputs[i].pipe, outputs[i].pipe >= 0 ? short{POLLIN} : short{0}, 0};
    }
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled[0].revents != 0) {
      std::int64_t milliseconds = 0;
      if (::read(wake_[0], &milliseconds, sizeof milliseconds) != sizeof milliseconds) break;
      deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      const ssize_t got = ::read(outputs[i].pipe, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        copy(std::string_view(buffer.data(), static_cast<std::size_t>(got)), outputs[i].log,
             logs[i]);
        continue;
      }
      ::close(outputs[i].pipe);
      outputs[i].pipe = -1;
      --open;
    }
  }
  for (const PumpedOutput& output : outputs) {
    if (output.pipe >= 0) ::close(output.pipe);
  }
  for (const int log : logs) {
    if (log >= 0) ::close(log);
  }
}

void LogPump::copy(std::string_view read, const std::filesystem::path& path, int& log) {
  if (log < 0 || writeFully(log, read)) return;
  const std::string error = fmt::format("cannot write {}: {}; the rest of its output is lost",
                                        path.string(), std::strerror(errno));
  ::close(log);
  log = -1;
  failures_.push_back(error);
  if (failed_) failed_(error);
}

}  // namespace flywild::arena
