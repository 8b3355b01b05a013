// Copies what the started players write into their log files, on the
// arena's event loop, so that a player's log writes and syncs go to a pipe
// and the arena alone touches the disk.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flywild::arena {

// One pipe to drain into one file.
struct PumpedOutput {
  int pipe = -1;  // read end; the pump owns and closes it
  std::filesystem::path log;
  // When above 0: the log holds at most this many bytes of the output, then
  // a line that says it was cut; overLimit, if set, is called once then,
  // and the rest of the pipe is drained into nothing.
  std::uint64_t limitBytes = 0;
  std::function<void()> overLimit;
};

// Everything is done on the thread that runs io; the pump must outlive the
// run of io that copies for it.
class LogPump {
 public:
  // Opens (truncating) each log file and starts copying as io runs. A log
  // that cannot be opened sets error and its pipe is drained into nothing,
  // so that its writer never blocks. A log that cannot be written (a full
  // disk) is reported at once: failed, if set, is called with "cannot
  // write LOG: REASON; ...", once per log, and the rest of that pipe is
  // drained into nothing.
  LogPump(boost::asio::io_context& io, const std::vector<PumpedOutput>& outputs,
          std::function<void(const std::string&)> failed, std::string& error);

  // Closes every pipe and log still open.
  ~LogPump();
  LogPump(const LogPump&) = delete;
  LogPump& operator=(const LogPump&) = delete;
  LogPump(LogPump&&) = delete;
  LogPump& operator=(LogPump&&) = delete;

  // Calls done, once, as soon as every pipe has ended (its writers have
  // closed it), or at deadline, when what is still open is closed. Call
  // once.
  void finish(std::chrono::steady_clock::time_point deadline, std::function<void()> done);

  // The write failures reported, in order.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  struct Output {
    explicit Output(boost::asio::io_context& io) : pipe(io) {}
    boost::asio::posix::stream_descriptor pipe;
    int log = -1;  // -1 when it cannot be, or can no longer be, written
    std::filesystem::path path;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;  // 0: none
    std::function<void()> overLimit;
    std::vector<char> buffer;
  };

  void read(Output& output);
  // Copies what was read into the output's log; on a failed write, reports
  // it and closes the log.
  void copy(std::string_view read, Output& output);
  void ended(Output& output);
  void closeAll();

  std::vector<std::unique_ptr<Output>> outputs_;
  std::size_t open_ = 0;
  boost::asio::steady_timer deadline_;
  std::function<void()> done_;
  std::function<void(const std::string&)> failed_;
  std::vector<std::string> failures_;
};

}  // namespace flywild::arena
