// Copies what the started players write into their log files, on a thread
// of its own, so that a player's log writes and syncs go to a pipe and the
// arena alone touches the disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace flywild::arena {

// One pipe to drain into one file.
struct PumpedOutput {
  int pipe = -1;  // read end; the pump owns and closes it
  std::filesystem::path log;
};

class LogPump {
 public:
  // Opens (truncating) each log file and starts copying. A log that cannot
  // be opened sets error and its pipe is drained into nothing, so that its
  // writer never blocks. A log that cannot be written (a full disk) is
  // reported at once: failed, if set, is called on the pump's thread with
  // "cannot write LOG: REASON; ...", once per log, and the rest of that
  // pipe is drained into nothing.
  LogPump(std::vector<PumpedOutput> outputs, std::function<void(const std::string&)> failed,
          std::string& error);

  // Stops as finish() does, with no wait.
  ~LogPump();
  LogPump(const LogPump&) = delete;
  LogPump& operator=(const LogPump&) = delete;
  LogPump(LogPump&&) = delete;
  LogPump& operator=(LogPump&&) = delete;

  // Copies until every pipe has ended (its writers have closed it) or the
  // wait is over, then closes everything. Calling it again does nothing.
  void finish(std::chrono::milliseconds wait);

  // The write failures reported, in order. Call only after finish().
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void run(std::vector<PumpedOutput> outputs, std::vector<int> logs);
  // Copies what was read into log; on a failed write, reports it and
  // closes log (-1 from then on).
  void copy(std::string_view read, const std::filesystem::path& path, int& log);

  int wake_[2] = {-1, -1};  // finish() writes the deadline's milliseconds here
  std::function<void(const std::string&)> failed_;
  std::vector<std::string> failures_;  // written by the pump's thread until finish() joins it
  std::thread thread_;
};

}  // namespace flywild::arena
