/*
 * Copies what programs write to their pipes into log files, asynchronously on one io_context. Each
 * output keeps one read pending: read() hands the bytes to copy() and starts again until the pipe
 * ends, when ended() lowers the count of open pipes. finish() waits for that count to reach zero
 * or for a deadline, whichever comes first, and then calls done once.
 */
#include "arena/players/log_pump.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <cstring>

#include "support/io/write_fully.hpp"

namespace flywild::arena {

namespace {

constexpr std::size_t chunkBytes = std::size_t{64} * 1024;

}  // namespace

LogPump::LogPump(boost::asio::io_context& io, const std::vector<PumpedOutput>& outputs,
                 std::function<void(const std::string&)> failed, std::string& error)
    : open_(outputs.size()), deadline_(io), failed_(std::move(failed)) {
  for (const PumpedOutput& pumped : outputs) {
    auto output = std::make_unique<Output>(io);
    output->path = pumped.log;
    output->limit = pumped.limitBytes;
    output->overLimit = pumped.overLimit;
    output->log = ::open(pumped.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Only the first failure is reported. An output without a log is still read, so its program
    // does not block on a full pipe.
    if (output->log < 0 && error.empty()) {
      error = fmt::format("cannot write {}: {}", pumped.log.string(), std::strerror(errno));
    }
    output->buffer.resize(chunkBytes);
    output->pipe.assign(pumped.pipe);
    outputs_.push_back(std::move(output));
  }
  // The pending handlers keep references to the outputs. These stay valid because each output is a
  // separate heap object that does not move when the vector grows.
  for (const std::unique_ptr<Output>& output : outputs_) read(*output);
}

LogPump::~LogPump() {
  closeAll();
}

void LogPump::read(Output& output) {
  output.pipe.async_read_some(
      boost::asio::buffer(output.buffer),
      [this, &output](boost::system::error_code error, std::size_t got) {
        // Closed by closeAll(): the pump is done with this pipe.
        if (error == boost::asio::error::operation_aborted || !output.pipe.is_open()) return;
        if (got > 0) copy(std::string_view(output.buffer.data(), got), output);
        if (error) {
          ended(output);
          return;
        }
        read(output);
      });
}

void LogPump::copy(std::string_view read, Output& output) {
  if (output.log < 0) return;
  const bool over = output.limit > 0 && output.written + read.size() > output.limit;
  // With a limit of 100 and 90 bytes written, a read of 30 keeps 10. The note about the cut comes
  // on top of the limit.
  if (over) read = read.substr(0, output.limit - output.written);
  output.written += read.size();
  if (over) {
    const std::string cut =
        fmt::format("\n[the arena cut this log at its limit of {} bytes]\n", output.limit);
    const bool whole = writeFully(output.log, read) && writeFully(output.log, cut);
    ::close(output.log);
    output.log = -1;
    if (output.overLimit) output.overLimit();
    if (whole) return;
  } else if (writeFully(output.log, read)) {
    return;
  }
  const std::string error = fmt::format("cannot write {}: {}; the rest of its output is lost",
                                        output.path.string(), std::strerror(errno));
  ::close(output.log);
  output.log = -1;
  failures_.push_back(error);
  if (failed_) failed_(error);
}

void LogPump::ended(Output& output) {
  boost::system::error_code ignored;
  output.pipe.close(ignored);
  if (output.log >= 0) ::close(output.log);
  output.log = -1;
  --open_;
  if (open_ == 0 && done_) {
    deadline_.cancel();
    // Clears done_ before calling it, so the callback cannot run a second time.
    std::exchange(done_, nullptr)();
  }
}

void LogPump::finish(std::chrono::steady_clock::time_point deadline, std::function<void()> done) {
  if (open_ == 0) {
    done();
    return;
  }
  done_ = std::move(done);
  deadline_.expires_at(deadline);
  deadline_.async_wait([this](boost::system::error_code error) {
    // ended() cancels the timer once the last pipe closes, which arrives here as an error.
    if (error || !done_) return;
    closeAll();
    std::exchange(done_, nullptr)();
  });
}

// Closing a pipe aborts its pending read, and that handler returns without calling ended(), so the
// count set to zero here is not lowered again.
void LogPump::closeAll() {
  for (const std::unique_ptr<Output>& output : outputs_) {
    boost::system::error_code ignored;
    if (output->pipe.is_open()) output->pipe.close(ignored);
    if (output->log >= 0) ::close(output->log);
    output->log = -1;
  }
  open_ = 0;
}

}  // namespace flywild::arena
