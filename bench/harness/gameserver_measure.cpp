/*
 * Measures a connected client in three ways: states answered one at a time, a window in which
 * nothing is sent, and a stream of states at full speed. Each returns false, with a message naming
 * the peer, at the first step that fails. The stream is a poll loop around one Flood: advance()
 * picks the phase, the phase decides what write() sends, and read() counts commands and notes when
 * the final state was answered. The writer's byte count decides both where the quiet stream may
 * stop and how many states were written.
 */
#include "bench/harness/gameserver_measure.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "world/commands.hpp"

namespace flywild::bench {
namespace {

constexpr std::string_view kFire = commands::missile;

double microsecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// The writing side of a flood: a block of whole state lines sent over and
// over, tracking how many bytes have gone out.
class FloodWriter {
 public:
  FloodWriter(const std::string& state, int fd) : lineSize_(state.size()), fd_(fd) {
    // The state must not be empty, since its size divides here. A state of 5,000 bytes gives
    // 65,536 / 5,000 = 13 copies, a block of 65,000 bytes; one longer than 64 KiB still gets one
    // copy.
    const std::size_t copies = std::max<std::size_t>(1, 64 * 1024 / state.size());
    for (std::size_t i = 0; i < copies; ++i) block_ += state;
  }

  // Sends what the socket takes now. With `toLineEnd` only up to the end of
  // the line being written, so the stream can stop between two lines.
  bool sendSome(bool toLineEnd) {
    // The block is a whole number of lines, so going back to its start continues the stream at a
    // line's start. With a block of 65,000 bytes and 70,000 written, the next send begins at
    // offset 5,000.
    const std::size_t offset = static_cast<std::size_t>(written_ % block_.size());
    std::size_t length = block_.size() - offset;
    if (toLineEnd) length = std::min(length, partOfLineLeft());
    if (length == 0) return true;
    const ssize_t sent = ::send(fd_, block_.data() + offset, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) written_ += sent;
    // A full socket buffer or an interrupting signal is no failure: written_ is unchanged and the
    // next call offers the same bytes again.
    return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }

  // Zero means that the stream stands between two lines, as it does before the first byte. With
  // lines of 5,000 bytes and 12,000 written, 3,000 bytes of the third line are left and
  // linesWritten() gives 2.
  std::size_t partOfLineLeft() const {
    const auto into = static_cast<std::size_t>(written_ % lineSize_);
    return into == 0 ? 0 : lineSize_ - into;
  }
  std::int64_t linesWritten() const { return written_ / static_cast<std::int64_t>(lineSize_); }

 private:
  std::string block_;
  std::size_t lineSize_;
  int fd_;
  std::int64_t written_ = 0;
};

}  // namespace

bool reactionRounds(Peer& peer, const std::string& state, int rounds, std::chrono::microseconds gap,
                    std::vector<double>* microseconds, std::string& error) {
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(gap);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(10);
    if (!peer.write(state, deadline)) {
      error = peer.label() + ": the state could not be written";
      return false;
    }
    // Takes a single line, so a command still waiting from earlier would pass as this round's
    // answer. The deadline is the one the write had, so both together get ten seconds.
    const std::optional<std::string> answer = peer.readLine(deadline);
    const Clock::time_point end = Clock::now();
    if (!answer) {
      error = peer.label() + ": no answer within 10 s";
      return false;
    }
    if (*answer == kFire) {
      error = peer.label() + ": fired at a state meant to be quiet";
      return false;
    }
    if (microseconds != nullptr) microseconds->push_back(microsecondsBetween(start, end));
  }
  return true;
}

bool idleWindow(const std::vector<Peer*>& peers, std::chrono::milliseconds window,
                std::vector<IdleFigures>& figures, std::string& error) {
  std::vector<Usage> before;
  for (Peer* peer : peers) {
    const std::optional<Usage> usage = readUsage(peer->pid());
    if (!usage) {
      error = peer->label() + ": the process is gone";
      return false;
    }
    before.push_back(*usage);
  }
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(window);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.clear();
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const std::optional<Usage> after = readUsage(peers[i]->pid());
    if (!after) {
      error = peers[i]->label() + ": the process is gone";
      return false;
    }
    IdleFigures idle;
    // Divides by the time that really passed, as a sleep can overrun. 20 ms of CPU time over 2 s
    // is 100 * 2e7 / 2e9 = 1 percent; threads are summed, so several busy cores can exceed 100.
    idle.cpuPercent = 100.0 *
                      static_cast<double>(after->cpuNanoseconds - before[i].cpuNanoseconds) /
                      (seconds * 1e9);
    idle.contextSwitches = after->voluntarySwitches + after->involuntarySwitches -
                           before[i].voluntarySwitches - before[i].involuntarySwitches;
    idle.contextSwitchesPerSecond = static_cast<double>(idle.contextSwitches) / seconds;
    idle.residentKilobytes = after->residentKilobytes;
    idle.threads = after->threads;
    figures.push_back(idle);
  }
  return true;
}

bool answersFiring(Peer& peer, const std::string& firing, Answering answering, std::string& error) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  if (!peer.write(firing, deadline)) {
    error = peer.label() + ": the firing state could not be written";
    return false;
  }
  const std::optional<std::string> answer = peer.readLine(deadline);
  if (!answer) {
    error = peer.label() + ": no answer to the firing state within 10 s";
    return false;
  }
  if (answering == Answering::firingOnly && *answer != kFire) {
    error =
        peer.label() + ": answers the firing state with " + *answer + ", not " + std::string(kFire);
    return false;
  }
  return true;
}

namespace {

// The phases of a flood, in order.
enum class FloodPhase {
  flooding,        // quiet states as fast as the client reads them, until the flood's end
  finishingLine,   // past the end: only the rest of the quiet line being written
  writingFinal,    // the firing state, until all of it is sent
  awaitingAnswer,  // nothing more to write: reading until the final state's answer
};

// One flood on one peer: its phase, what it has written and what the answer
// was, driven by flood() below.
class Flood {
 public:
  // Keeps references to the peer, the firing state and the figures, so these must outlive the
  // object; the quiet state is copied into the writer's block.
  Flood(Peer& peer, const std::string& quiet, const std::string& firing, Answering answering,
        Clock::time_point floodEnd, FloodFigures& figures)
      : peer_(peer),
        writer_(quiet, peer.fd()),
        firing_(firing),
        answering_(answering),
        floodEnd_(floodEnd),
        figures_(figures) {}

  // Moves on to the next phases whose time has come.
  void advance(Clock::time_point now) {
    // These tests are not alternatives: one call can pass through several phases. When the flood
    // ends exactly between two lines, finishingLine is left at once and no more quiet bytes go
    // out.
    if (phase_ == FloodPhase::flooding && now >= floodEnd_) phase_ = FloodPhase::finishingLine;
    if (phase_ == FloodPhase::finishingLine && writer_.partOfLineLeft() == 0) {
      // Counts the final state before it is sent, because read() needs the total to recognize the
      // last answer: 999 whole quiet lines give 1,000. The clock also starts before the first
      // send, so waiting for room in the socket is part of the final answer's time.
      figures_.statesWritten = writer_.linesWritten() + 1;
      finalStart_ = Clock::now();
      phase_ = FloodPhase::writingFinal;
    }
    // From here wantsToWrite() is false and flood() stops asking for POLLOUT; a socket with room
    // would otherwise make each poll return at once.
    if (phase_ == FloodPhase::writingFinal && finalOffset_ == firing_.size()) {
      phase_ = FloodPhase::awaitingAnswer;
    }
  }

  bool wantsToWrite() const { return phase_ != FloodPhase::awaitingAnswer; }

  // Writes what the socket takes now, as the phase asks; false when the
  // connection broke.
  bool write() {
    switch (phase_) {
      case FloodPhase::flooding:
        return writer_.sendSome(false);
      case FloodPhase::finishingLine:
        return writer_.sendSome(true);
      case FloodPhase::writingFinal: {
        const ssize_t sent = ::send(peer_.fd(), firing_.data() + finalOffset_,
                                    firing_.size() - finalOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) finalOffset_ += static_cast<std::size_t>(sent);
        return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      }
      case FloodPhase::awaitingAnswer:
        return true;
    }
    return true;
  }

  // Reads the commands that have arrived and notes the final answer among
  // them; false when the client closed the connection.
  bool read() {
    lines_.clear();
    if (!peer_.readAvailable(lines_)) return false;
    const Clock::time_point readAt = Clock::now();
    // Until the final phase begins statesWritten is 0, so without this check the flood's first
    // command would pass as the final answer.
    const bool final = finalStart_.has_value();
    for (const std::string& line : lines_) {
      ++figures_.commands;
      if (line == kFire && !final) ++figures_.missilesDuringFlood;
      // With one answer per line, 1,000 states written make the 1,000th command the final answer;
      // otherwise it is the first shot read after the final phase began.
      const bool answersFinal =
          final && (answering_ == Answering::everyLine ? figures_.commands >= figures_.statesWritten
                                                       : line == kFire);
      if (answersFinal && !answered_) answered_ = readAt;
    }
    return true;
  }

  std::optional<Clock::time_point> answered() const { return answered_; }
  Clock::time_point finalStart() const { return *finalStart_; }

 private:
  Peer& peer_;
  FloodWriter writer_;
  const std::string& firing_;
  Answering answering_;
  Clock::time_point floodEnd_;
  FloodFigures& figures_;
  FloodPhase phase_ = FloodPhase::flooding;
  std::size_t finalOffset_ = 0;  // how much of the firing state is written
  std::optional<Clock::time_point> finalStart_;
  std::optional<Clock::time_point> answered_;
  std::vector<std::string> lines_;
};

}  // namespace

bool flood(Peer& peer, const std::string& quiet, const std::string& firing,
           std::chrono::milliseconds duration, Answering answering, FloodFigures& figures,
           std::string& error) {
  figures = FloodFigures{};
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + duration + std::chrono::seconds(20);
  Flood run(peer, quiet, firing, answering, start + duration, figures);
  while (!run.answered()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      error = peer.label() + ": no answer to the final state within 20 s";
      return false;
    }
    run.advance(now);
    // Reading is asked for in every phase: unread commands would fill the socket buffers, and a
    // client waiting for room to write would stop taking states.
    pollfd entry{peer.fd(), static_cast<short>(POLLIN | (run.wantsToWrite() ? POLLOUT : 0)), 0};
    // The 100 ms limit brings the loop back to the deadline and to advance() even when the socket
    // is silent. After EINTR, revents is still 0 from the initializer, so neither branch below
    // runs.
    if (::poll(&entry, 1, 100) < 0 && errno != EINTR) {
      error = peer.label() + ": poll failed";
      return false;
    }
    if ((entry.revents & POLLOUT) != 0 && !run.write()) {
      error = peer.label() + ": the connection broke during the flood";
      return false;
    }
    if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !run.read()) {
      error = peer.label() + ": the client closed the connection";
      return false;
    }
  }
  figures.seconds = std::chrono::duration<double>(*run.answered() - start).count();
  figures.statesPerSecond = static_cast<double>(figures.statesWritten) / figures.seconds;
  figures.commandsPerSecond = static_cast<double>(figures.commands) / figures.seconds;
  figures.finalAnswerMicroseconds = microsecondsBetween(run.finalStart(), *run.answered());
  // If the process can no longer be read, the peak stays 0 and the flood still succeeds.
  if (const std::optional<Usage> usage = readUsage(peer.pid())) {
    figures.peakResidentKilobytes = usage->peakResidentKilobytes;
  }
  return true;
}

}  // namespace flywild::bench
