/*
 * Turns player options into command lines, starts them as child processes with their output on a
 * pipe, and collects how they ended. An option is parsed into a PlayerProgram, its placeholders
 * are filled in, and startEach, shared by the plain and the sandboxed start, makes the
 * StartedPlayer. Stopping then drives the end on the event loop: it watches end descriptors, sends
 * signals in two steps and hands over one ProgramEnd per player. Facts from before that wait
 * travel in the StartedPlayer: user decides how an exit status is read, and stoppedBy names the
 * limit that ended the program.
 */
#include "arena/players/players.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>

#include "arena/players/command.hpp"

namespace flywild::arena {

namespace {

constexpr std::size_t maxPlayerNameBytes = 32;

// The name becomes a log file name, so '/' must not get through; a leading '.' is refused too,
// which rules out "." and "..".
bool validName(std::string_view name, std::string& error) {
  if (name.empty() || name.size() > maxPlayerNameBytes) {
    error = fmt::format("a player name has 1 to {} bytes: '{}'", maxPlayerNameBytes, name);
    return false;
  }
  // Bytes above 127 fail with either signedness of char: as negative values they are not above '
  // ', as positive ones they are above '~'.
  const bool printable = std::all_of(
      name.begin(), name.end(), [](char c) { return c > ' ' && c <= '~' && c != '/' && c != '='; });
  if (!printable || name.front() == '.') {
    error = fmt::format(
        "a player name is printable ASCII without blanks, '/' or '=', not starting with '.': "
        "'{}'",
        name);
    return false;
  }
  return true;
}

// A sandboxed program's signal comes as the status 128 + N that the
// sandbox's shell exits with.
ProgramEnd programEnd(const StartedPlayer& player, const ChildEnd& child, bool stopRequested) {
  ProgramEnd end{player.name,      {},         {}, stopRequested || child.stoppedByUs,
                 player.stoppedBy, child.usage};
  // wait4's peak counts the arena's own memory, which the child began as a
  // copy of.
  if (end.usage) end.usage->peakMemoryBytes = player.peakMemoryBytes;
  // Only a player with a sandbox user is read this way: its status 139 is 128 + 11, a SIGSEGV,
  // while the same status from a plain player stays an exit status of 139.
  const std::optional<int> signalInSandbox =
      player.user && child.exited ? signalOfSandboxStatus(child.code) : std::nullopt;
  if (signalInSandbox) {
    end.signal = signalInSandbox;
  } else if (child.exited) {
    end.exitStatus = child.code;
  }
  if (child.signalled) end.signal = child.signal;
  // A limit recorded by stopByLimit takes precedence; the signal is consulted only for a sandboxed
  // player that has none.
  if (!end.limit && player.user && end.signal) end.limit = limitOfSignal(*end.signal);
  return end;
}

// Starts each program with the words that arguments makes of its own.
template <typename Arguments>
std::vector<StartedPlayer> startEach(const std::vector<PlayerProgram>& programs,
                                     const std::filesystem::path& logDirectory,
                                     const Arguments& arguments, std::string& error) {
  std::vector<StartedPlayer> players;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const PlayerProgram& program = programs[i];
    ChildStreams streams;
    streams.output = ChildStream::pipe();
    streams.error = ChildStream::sameAsOutput();
    std::optional<Process> process = Process::start(arguments(i), streams, error);
    // The programs started so far are still returned, along with error, so the caller has to stop
    // them.
    if (!process) break;
    // Taken before the process is moved into the list below; the read end then belongs to the
    // StartedPlayer's output.
    const int output = process->takeStream(1);
    players.push_back({program.name, shownCommand(program), std::move(process), output,
                       logDirectory / (program.name + ".log"), std::nullopt, std::nullopt, 0});
  }
  return players;
}

constexpr auto reapRetry = std::chrono::milliseconds(1);

// The wait of stopPlayers, shared by the handlers on the event loop until
// every program has ended.
class Stopping : public std::enable_shared_from_this<Stopping> {
 public:
  Stopping(boost::asio::io_context& io, std::span<StartedPlayer> players,
           std::chrono::milliseconds grace, std::function<void(std::vector<ProgramEnd>)> done)
      : io_(io),
        players_(players),
        ends_(players.size()),
        watches_(players.size()),
        grace_(grace),
        timer_(io),
        done_(std::move(done)) {}

  // Counts the programs and sets up their watches, then looks at each once. With nothing to wait
  // for, or when the looks find all ended, done is called from in here, before stopPlayers
  // returns.
  void start() {
    for (std::size_t i = 0; i < players_.size(); ++i) {
      ends_[i].name = players_[i].name;
      if (!players_[i].process) continue;
      ++running_;
      // A copy of the descriptor: the process closes its own when it reaps.
      const int descriptor = players_[i].process->endDescriptor();
      // Without a copy there is no watch, and the program's end is noticed only when a grace runs
      // out.
      const int copy = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
      if (copy >= 0) {
        watches_[i] = std::make_unique<boost::asio::posix::stream_descriptor>(io_, copy);
      }
    }
    if (running_ == 0) {
      complete();
      return;
    }
    // Counted first: the last one seen ending completes the wait.
    for (std::size_t i = 0; i < players_.size() && !finished_; ++i) look(i);
    if (!finished_) awaitGrace();
  }

 private:
  // Records the end of player i if it has ended; false while it runs.
  bool endedYet(std::size_t i) {
    // An end already recorded must not be recorded again, as ended() counts running_ down each
    // time.
    if (!players_[i].process || ended_[i]) return true;
    std::optional<ChildEnd> child = players_[i].process->poll();
    if (child) ended(i, programEnd(players_[i], *child, stopRequested_));
    return child.has_value();
  }

  // Records the end of player i if it has ended, else watches for it.
  void look(std::size_t i) {
    if (endedYet(i) || !watches_[i]) return;
    // The handler's shared pointer keeps this object alive while it waits. Resetting the watch
    // cancels the wait with an error; finished_ covers a handler that was already queued as a
    // success.
    watches_[i]->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [self = shared_from_this(), i](boost::system::error_code error) {
                              if (!error && !self->finished_) self->reap(i);
                            });
  }

  // Player i's descriptor said it ended: it is reaped as soon as the kernel
  // lets its parent see the end, which may come a moment after. The watch
  // is edge-triggered and does not fire again, so the look is repeated.
  void reap(std::size_t i) {
    if (endedYet(i)) return;
    // The timer is captured by its own handler, which keeps it alive until it fires; a local timer
    // would be destroyed on return and cancel the retry.
    auto again = std::make_shared<boost::asio::steady_timer>(io_, reapRetry);
    again->async_wait([self = shared_from_this(), i, again](boost::system::error_code error) {
      if (!error && !self->finished_) self->reap(i);
    });
  }

  // To be called once per counted player. The last call completes the whole wait, so loops that
  // may reach it check finished_ before going on.
  void ended(std::size_t i, ProgramEnd end) {
    ends_[i] = std::move(end);
    ended_[i] = true;
    watches_[i].reset();
    if (--running_ == 0) complete();
  }

  // At the end of a grace: SIGTERM to those still running after the first,
  // SIGKILL after the second.
  void awaitGrace() {
    timer_.expires_after(grace_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error || self->finished_) return;
      // Programs that ended during the grace without a watch reporting them are recorded first,
      // while stopRequested_ still has its old value; otherwise one that ended on its own would be
      // marked as ended by the arena.
      for (std::size_t i = 0; i < self->players_.size() && !self->finished_; ++i) {
        self->endedYet(i);
      }
      if (self->finished_) return;
      if (!self->stopRequested_) {
        // Set before the signals go out, so that any end seen from now on has killedAtEnd. It also
        // tells the next expiry that SIGKILL is due: with a grace of 200 ms, SIGTERM goes out at
        // about 200 ms and SIGKILL at about 400 ms.
        self->stopRequested_ = true;
        for (std::size_t i = 0; i < self->players_.size(); ++i) {
          if (self->players_[i].process && !self->ended_[i])
            self->players_[i].process->requestStop();
        }
        self->awaitGrace();
        return;
      }
      for (std::size_t i = 0; i < self->players_.size() && !self->finished_; ++i) {
        if (!self->players_[i].process || self->ended_[i]) continue;
        // kill() returns the end itself, so no watch or retry is needed for this program.
        self->ended(i, programEnd(self->players_[i], self->players_[i].process->kill(), true));
      }
    });
  }

  void complete() {
    finished_ = true;
    timer_.cancel();
    for (auto& watch : watches_) watch.reset();
    // done_ is emptied before the call, so the callback and what it captured are released once it
    // returns, even if a cancelled handler still holds this object.
    std::exchange(done_, nullptr)(std::move(ends_));
  }

  boost::asio::io_context& io_;
  std::span<StartedPlayer> players_;
  std::vector<ProgramEnd> ends_;
  // Sized from players_, which therefore has to stay declared above it: members are initialized in
  // the order of their declaration.
  std::vector<bool> ended_ = std::vector<bool>(players_.size(), false);
  std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> watches_;
  std::chrono::milliseconds grace_;
  boost::asio::steady_timer timer_;
  std::function<void(std::vector<ProgramEnd>)> done_;
  std::size_t running_ = 0;
  bool stopRequested_ = false;
  bool finished_ = false;
};

}  // namespace

std::optional<PlayerProgram> parsePlayerOption(std::string_view option, std::string& error) {
  // The first '=' splits the option, so the command may hold others: "calm=flyWild -note 'a=b'"
  // gives the name calm and leaves the rest whole.
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    error = fmt::format("a player is NAME=COMMAND: '{}'", option);
    return std::nullopt;
  }
  PlayerProgram program;
  program.name = std::string(option.substr(0, equals));
  if (!validName(program.name, error)) return std::nullopt;
  std::optional<std::vector<std::string>> words = splitCommand(option.substr(equals + 1), error);
  if (!words) {
    error = fmt::format("player {}: {}", program.name, error);
    return std::nullopt;
  }
  program.command = std::move(*words);
  return program;
}

std::vector<std::string> playerArguments(const PlayerProgram& program, const std::string& host,
                                         unsigned short port) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"host", host}, {"port", std::to_string(port)}, {"name", program.name}};
  std::vector<std::string> words;
  bool namesPort = false;
  for (const std::string& word : program.command) {
    // The word is searched before it is filled in, and a {port} inside a longer word counts, as in
    // "{host}:{port}". A command with only {host} or {name} still gets all three options appended.
    namesPort = namesPort || word.find("{port}") != std::string::npos;
    words.push_back(fillPlaceholders(word, values));
  }
  if (!namesPort) {
    words.insert(words.end(),
                 {"-host", host, "-port", std::to_string(port), "-name", program.name});
  }
  return words;
}

std::string shownCommand(const PlayerProgram& program) {
  std::vector<std::string> words = program.command;
  // Needs a command of at least one word. Only the first word loses its folder: "/opt/flyWild
  // -thrust 100" is shown as "flyWild -thrust 100".
  words.front() = std::filesystem::path(words.front()).filename().string();
  return joinCommand(words);
}

std::vector<StartedPlayer> startPlayers(const std::vector<PlayerProgram>& programs,
                                        const std::string& host, unsigned short port,
                                        const std::filesystem::path& logDirectory,
                                        std::string& error) {
  return startEach(
      programs, logDirectory,
      [&](std::size_t i) { return playerArguments(programs[i], host, port); }, error);
}

std::vector<StartedPlayer> startSandboxedPlayers(const std::vector<PlayerProgram>& programs,
                                                 const std::string& host, unsigned short port,
                                                 const std::filesystem::path& logDirectory,
                                                 const SandboxOptions& options,
                                                 GameNetwork& network, std::string& error) {
  const std::vector<uid_t> users = freeUserIds(programs.size(), error);
  // With too few free users nothing is started, as no two players may share one: a user's
  // processes are what its resources are summed over.
  if (users.size() < programs.size()) return {};
  const char* home = std::getenv("HOME");
  std::error_code ignored;
  const std::filesystem::path working = std::filesystem::current_path(ignored);
  std::vector<StartedPlayer> players;
  const bool entered = network.inside(
      [&] {
        players = startEach(
            programs, logDirectory,
            [&](std::size_t i) {
              return sandboxedCommand(options, users[i], playerArguments(programs[i], host, port),
                                      logDirectory, home != nullptr ? home : "", working);
            },
            error);
      },
      error);
  if (!entered) return {};
  // players may be shorter than users when a start failed, but startEach stops at the first
  // failure, so the indexes still match. programEnd relies on user to recognize a sandboxed
  // player.
  for (std::size_t i = 0; i < players.size(); ++i) players[i].user = users[i];
  return players;
}

void stopByLimit(StartedPlayer& player, const std::string& limit) {
  // poll() also notices an end that nobody has seen yet, so a program that finished by itself just
  // before is not blamed on the limit.
  if (!player.process || player.process->poll()) return;
  // The first limit recorded stays.
  if (!player.stoppedBy) player.stoppedBy = limit;
  player.process->kill();
}

std::string lastLine(const std::filesystem::path& log) {
  // Only the end of a regular file is read: a log may be large, or a device
  // that never ends.
  constexpr std::streamoff tail = 4096;
  std::error_code error;
  if (!std::filesystem::is_regular_file(log, error)) return {};
  std::ifstream in(log, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  // For 10000 bytes reading starts at 5904, probably inside a line. That matters only when the
  // last line with text is longer than the tail: then just its end is returned.
  in.seekg(std::max<std::streamoff>(0, size - tail));
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

// The order of the checks decides the text. A program that answers SIGTERM by exiting with 0 has
// both killedAtEnd and an exit status, and is told as "stopped".
std::string describeEnd(const ProgramEnd& end) {
  if (end.limit) {
    // The signal is added only when the arena did not end the program: a SIGXCPU is worth showing,
    // the arena's own SIGKILL is not.
    return fmt::format("stopped by the {} limit{}", *end.limit,
                       end.signal && !end.killedAtEnd ? " (" + signalName(*end.signal) + ")" : "");
  }
  if (end.killedAtEnd) return "stopped";
  if (end.exitStatus) return fmt::format("exited {}", *end.exitStatus);
  if (end.signal) return "killed by " + signalName(*end.signal);
  return "ended";
}

void stopPlayers(boost::asio::io_context& io, std::span<StartedPlayer> players,
                 std::chrono::milliseconds grace,
                 std::function<void(std::vector<ProgramEnd>)> done) {
  // The temporary pointer may be the last one when everything has ended already; otherwise the
  // pending handlers keep the object alive.
  std::make_shared<Stopping>(io, players, grace, std::move(done))->start();
}

}  // namespace flywild::arena
