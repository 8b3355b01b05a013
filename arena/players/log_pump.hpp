// Copies what the started players write into their log files, on a thread
// of its own, so that a player's log writes and syncs go to a pipe and the
// arena alone touches the disk.
#pragma once

#include <chrono>
#include <filesystem>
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
  // writer never blocks.
  LogPump(std::vector<PumpedOutput> outputs, std::string& error);

  // Stops as finish() does, with no wait.
  ~LogPump();
  LogPump(const LogPump&) = delete;
  LogPump& operator=(const LogPump&) = delete;
  LogPump(LogPump&&) = delete;
  LogPump& operator=(LogPump&&) = delete;

  // Copies until every pipe has ended (its writers have closed it) or the
  // wait is over, then closes everything. Calling it again does nothing.
  void finish(std::chrono::milliseconds wait);

 private:
  void run(std::vector<PumpedOutput> outputs, std::vector<int> logs);

  int wake_[2] = {-1, -1};  // finish() writes the deadline's milliseconds here
  std::thread thread_;
};

}  // namespace flywild::arena
