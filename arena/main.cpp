// arena: a local game server for flyWild players, with a live view of the
// game in the terminal.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "arena/command_line.hpp"
#include "arena/end_at_once.hpp"
#include "arena/game/rules.hpp"
#include "arena/game/scoreboard.hpp"
#include "arena/log_folders.hpp"
#include "arena/players/command.hpp"
#include "arena/players/log_pump.hpp"
#include "arena/players/resources.hpp"
#include "arena/players/sandbox.hpp"
#include "arena/record/gzip_file.hpp"
#include "arena/record/replay.hpp"
#include "arena/record/result.hpp"
#include "arena/record/result_text.hpp"
#include "arena/server/server.hpp"
#include "arena/server/state_json.hpp"
#include "arena/server/tap.hpp"
#include "arena/terminal/terminal.hpp"
#include "arena/terminal/view.hpp"
#include "arena/web/live_view.hpp"
#include "arena/web/web_address.hpp"
#include "support/log/log.hpp"

namespace arena = flywild::arena;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

using arena::Options;

constexpr auto botGrace = std::chrono::milliseconds(2000);
constexpr auto resourceWatchPeriod = std::chrono::milliseconds(100);
constexpr std::int64_t mebibyte = std::int64_t{1024} * 1024;

// Why the stream or system call just done failed: errno, when it set it.
std::string failureReason(int error) {
  return error != 0 ? std::strerror(error) : "the write failed";
}

// One game, from the start of its programs to its report: the server and
// what watches it, all on one thread.
class Session {
 public:
  Session(const Options& options, std::uint64_t seed, bool usesDefaultLogDirectory)
      : options_(options), seed_(seed), usesDefaultLogDirectory_(usesDefaultLogDirectory) {}

  // Runs the game through its phases to the end; false, with a message on
  // standard error, if it could not start or an output is not whole.
  bool run() {
    if (!start()) return false;
    if (players_.empty()) {
      play();
    } else {
      awaitPlayers(Clock::now() + arena::registrationTimeout);
    }
    io_.run();  // until finish() and the programs' end
    return report();
  }

 private:
  // A game's phases, in the order they come; each begins in one place, the
  // function named after it.
  enum class Phase {
    starting,         // start(): the checks, listening, the outputs, the programs
    awaitingPlayers,  // awaitPlayers(): registrations come in; the first tick waits
    playing,          // play(): the ticks, until the duration, the tick limit, q or a signal
    stopping,         // finish(): connections closed, programs ended, their output copied
    reporting,        // report(): the scoreboard, the result, what could not be written
  };

  // Listens, opens the outputs, starts the programs and everything that
  // watches the game; false, with a message on standard error, when the
  // game cannot start.
  bool start() {
    live_ = !options_.headless && arena::stdoutIsTerminal();
    if (!checkPrograms() || !checkSandbox() || !checkOutputs() || !prepareLogDirectory())
      return false;
    if (!listen()) return false;
    if (!openRecord() || !openTaps() || !startWebView() || !startPlayers()) return false;
    std::vector<std::string> names;
    for (const arena::StartedPlayer& player : players_) names.push_back(player.name);
    server_->expectPlayers(std::move(names));

    started_ = Clock::now();
    if (live_) {
      screen_.emplace();
      keys_.emplace(io_, [this](arena::Key key) {
        if (key == arena::Key::quit) finish();
      });
    }
    server_->start(players_.empty());
    awaitSignal();
    watch();
    return true;
  }

  // The server, listening; says where on the first line of standard output.
  bool listen() {
    arena::ServerOptions serverOptions;
    serverOptions.host = options_.host;
    serverOptions.port = options_.port;
    serverOptions.tickRate = options_.tickRate;
    serverOptions.seed = seed_;
    // The record's file is opened once the arena listens; until then the
    // stream has no file behind it.
    serverOptions.record = options_.record.empty() ? nullptr : &recordStream_;
    serverOptions.recordFailed = [this](const std::string& reason) { recordFailed(reason); };
    serverOptions.taps = options_.taps.empty() ? nullptr : &taps_;
    serverOptions.log = [this](std::string_view line) { log(line); };
    if (options_.web) {
      serverOptions.recordLines = [this](const std::string& line, bool header) {
        if (web_) web_->recordLine(line, header);
      };
      serverOptions.recordLinesWanted = [this] { return web_ && web_->watched(); };
    }
    serverOptions.tickLimit = options_.ticks;
    serverOptions.lastTick = [this] { finish(); };
    serverOptions.registered = [this] { playerRegistered(); };
    std::string error;
    if (sandboxed()) {
      // The players reach the listener, made in their network namespace,
      // and nothing else; the web view stays outside.
      network_ = arena::GameNetwork::make(error);
      if (network_) {
        network_->inside([&] { server_ = arena::Server::listen(io_, serverOptions, error); },
                         error);
      }
    } else {
      server_ = arena::Server::listen(io_, serverOptions, error);
    }
    if (!server_) {
      fmt::print(stderr, "arena: {}\n", error);
      return false;
    }
    fmt::print("listening on {}\n", server_->endpointText());
    std::fflush(stdout);
    return true;
  }

  // Ends the programs on the event loop, their output copied until it ends
  // (at most a grace after them), then stops the loop.
  void stopPlayers() {
    arena::stopPlayers(io_, players_, botGrace, [this](std::vector<arena::ProgramEnd> ends) {
      ends_ = std::move(ends);
      pump_->finish(Clock::now() + botGrace, [this] { io_.stop(); });
    });
  }

  // The final scoreboard, the result, and what could not be written whole;
  // false when something was not. An interrupt that came while the loop
  // stopped is handled first (a second one ends the arena at once); from
  // then on an interrupt ends the arena at once, as nothing waits for
  // signals.
  bool report() {
    io_.restart();
    io_.poll();
    signals_.clear();
    arena::endAtOnceOnInterrupt();
    phase_ = Phase::reporting;
    const arena::GameResult result = arena::gameResult(server_->world(), seed_, options_.tickRate,
                                                       players_, ends_, server_->traffic());
    printReport(ends_, result);
    const bool resultWritten = writeResult(result);
    return reportLostOutput() && resultWritten;
  }

  // Serves the game to browsers with --web; says where.
  bool startWebView() {
    if (!options_.web) return true;
    std::string error;
    web_ = arena::LiveWebView::start(
        io_, *options_.web, seed_, options_.tickRate,
        [this](std::string_view line) { arenaLog(line); }, error);
    if (!web_) {
      fmt::print(stderr, "arena: {}\n", error);
      return false;
    }
    fmt::print("arena: web view at {}\n", web_->url());
    std::fflush(stdout);
    arenaLog(fmt::format("web view at {}", web_->url()));
    return true;
  }

  // Opens the record, truncating it: only once the arena listens, so that
  // an arena that cannot start leaves an earlier record as it was.
  bool openRecord() {
    if (options_.record.empty()) return true;
    std::string error;
    record_ = arena::RecordOutput::open(options_.record, error);
    if (!record_) {
      fmt::print(stderr, "arena: {}\n", error);
      return false;
    }
    recordStream_.rdbuf(record_->rdbuf());
    return true;
  }

  // A write to the record failed: said at once; the record stops there, and
  // the arena ends with status 1.
  void recordFailed(const std::string& reason) {
    lostOutput_.push_back(fmt::format("cannot write the record {} at tick {}: {}", options_.record,
                                      server_ ? server_->world().tick : 0, reason));
    log(lostOutput_.back());
  }

  // Opens the --tap files, truncating them; a write that fails later is
  // said at once.
  bool openTaps() {
    if (options_.taps.empty()) return true;
    std::string error;
    if (!taps_.open(options_.taps, error)) {
      fmt::print(stderr, "arena: {}\n", error);
      return false;
    }
    taps_.onFailure([this](const std::string& failure) {
      lostOutput_.push_back(failure);
      log(failure);
    });
    return true;
  }

  // Refuses, before the game listens, a player whose program is not there
  // (a relative path from another folder, a name PATH does not hold).
  bool checkPrograms() const {
    for (std::size_t i = 0; i < options_.players.size(); ++i) {
      const arena::PlayerProgram& player = options_.players[i];
      std::string error;
      if (arena::resolveProgram(player.command.front(), error)) continue;
      if (i < static_cast<std::size_t>(options_.bots)) {
        fmt::print(stderr, "arena: {}; build the flyWild target, or name it with --bot-binary\n",
                   error);
      } else {
        fmt::print(stderr, "arena: --player {}: {}\n", player.name, error);
      }
      return false;
    }
    return true;
  }

  // Refuses, before anything is written, a --result, --record or --tap
  // file that cannot be made: its folder is missing or takes no files.
  bool checkOutputs() const {
    std::vector<std::pair<std::string, std::string>> files;
    if (!options_.result.empty()) files.emplace_back("the result", options_.result);
    if (!options_.record.empty()) files.emplace_back("the record", options_.record);
    for (const arena::TapRequest& tap : options_.taps) {
      files.emplace_back(fmt::format("the tap of {}", tap.name), tap.file);
    }
    for (const auto& [what, file] : files) {
      std::string error;
      if (!arena::canMakeFile(file, error)) {
        fmt::print(stderr, "arena: cannot write {} to {}: {}\n", what, file, error);
        return false;
      }
    }
    return true;
  }

  // Says, at the end, each output that could not be written whole (the
  // record, a tap, a player's log); false when there was one.
  bool reportLostOutput() const {
    std::vector<std::string> lost = lostOutput_;
    if (pump_) lost.insert(lost.end(), pump_->failures().begin(), pump_->failures().end());
    for (const std::string& failure : lost) fmt::print(stderr, "arena: {}\n", failure);
    return lost.empty();
  }

  // The game proper: ticking, and the time limit.
  void play() {
    phase_ = Phase::playing;
    server_->startTicking();
    if (options_.duration <= 0) return;
    endTimer_.expires_after(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.duration)));
    endTimer_.async_wait([this](boost::system::error_code error) {
      if (!error) finish();
    });
  }

  // Plays once every started program has registered (told by the server's
  // registered call), or at the deadline without those that have not: a
  // slow starter misses no ticks.
  void awaitPlayers(Clock::time_point deadline) {
    phase_ = Phase::awaitingPlayers;
    if (startedPlayersIn() == players_.size()) {
      playWithThoseIn();
      return;
    }
    registrationWait_.expires_at(deadline);
    registrationWait_.async_wait([this](boost::system::error_code error) {
      if (!error) playWithThoseIn();
    });
  }

  void playerRegistered() {
    if (phase_ == Phase::awaitingPlayers && startedPlayersIn() == players_.size())
      playWithThoseIn();
  }

  // How many of the started programs have registered.
  std::size_t startedPlayersIn() const {
    std::size_t registered = 0;
    for (const arena::StartedPlayer& player : players_) {
      for (const auto& [id, traffic] : server_->traffic()) {
        registered += traffic.name == player.name;
      }
    }
    return registered;
  }

  void playWithThoseIn() {
    if (phase_ != Phase::awaitingPlayers) return;
    registrationWait_.cancel();
    const std::size_t registered = startedPlayersIn();
    if (registered < players_.size()) {
      log(fmt::format("{} of {} players registered; playing without the others", registered,
                      players_.size()));
    }
    play();
  }

  // Starts the player programs with their output piped into their logs.
  bool startPlayers() {
    std::string error;
    const std::string host = arena::reachableHost(server_->address());
    if (sandboxed()) {
      players_ =
          arena::startSandboxedPlayers(options_.players, host, server_->port(),
                                       options_.logDirectory, options_.sandbox, *network_, error);
    } else {
      players_ = arena::startPlayers(options_.players, host, server_->port(), options_.logDirectory,
                                     error);
    }
    arena::rememberStarted(players_);
    std::vector<arena::PumpedOutput> outputs;
    for (std::size_t i = 0; i < players_.size(); ++i) {
      outputs.push_back({players_[i].output, players_[i].log, 0, nullptr});
      if (!sandboxed()) continue;
      outputs.back().limitBytes =
          static_cast<std::uint64_t>(options_.sandbox.limits.fileSizeMiB) * mebibyte;
      outputs.back().overLimit = [this, i] { stopByLimit(i, arena::logSizeLimit); };
    }
    lookAtResources(true);
    watchResources();
    // A log that cannot be written is said at once, on the arena's thread.
    pump_.emplace(
        io_, std::move(outputs), [this](const std::string& failure) { log(failure); }, error);
    if (error.empty()) return true;
    // A missing program was refused before the arena listened, with a hint
    // for a missing bot; what remains is a program that could not start.
    fmt::print(stderr, "arena: {}\n", error);
    server_->stop();
    if (web_) web_->stop();
    stopPlayers();
    io_.run();
    return false;
  }

  bool sandboxed() const { return options_.sandbox.enabled; }

  // Refuses --sandbox where it cannot be had, rather than running the
  // players unconfined.
  bool checkSandbox() const {
    std::string error;
    if (!sandboxed() || arena::checkSandbox(options_.sandbox, error)) return true;
    fmt::print(stderr, "arena: {}\n", error);
    return false;
  }

  // Stops player i for the sandbox's limit, and says so.
  void stopByLimit(std::size_t i, const std::string& limit) {
    arena::StartedPlayer& player = players_[i];
    if (player.stoppedBy || !player.process || player.process->poll()) return;
    arena::stopByLimit(player, limit);
    log(fmt::format("{} stopped by the {} limit", player.name, limit));
  }

  // Looks at each player's resources: the peak of its memory, for the
  // figures, and in the sandbox, with enforce, whether it is at a limit the
  // kernel does not stop it for: its processes together hold more resident
  // memory than the memory limit, have as many tasks as the process limit
  // allows (the next fork fails), or one holds as many descriptors as the
  // open-files limit allows; such a player is stopped. Without the sandbox
  // only the program the arena started is looked at, not programs it starts.
  void lookAtResources(bool enforce) {
    std::vector<arena::ResourceUse> use(players_.size());
    const arena::SandboxLimits& limits = options_.sandbox.limits;
    if (sandboxed()) {
      std::vector<uid_t> users;
      for (const arena::StartedPlayer& player : players_) users.push_back(player.user.value_or(0));
      const std::map<uid_t, arena::ResourceUse> found =
          arena::resourcesOfUsers(users, enforce && limits.openFiles > 0);
      for (std::size_t i = 0; i < players_.size(); ++i) use[i] = found.at(users[i]);
    } else {
      // An unreaped child keeps its process id, so the id names no other.
      for (std::size_t i = 0; i < players_.size(); ++i) {
        std::optional<flywild::Process>& process = players_[i].process;
        if (process && !process->poll()) use[i] = arena::processResources(process->pid());
      }
    }
    for (std::size_t i = 0; i < players_.size(); ++i) {
      players_[i].peakMemoryBytes = std::max(players_[i].peakMemoryBytes, use[i].peakBytes);
      if (!enforce || !sandboxed()) continue;
      if (limits.memoryMiB > 0 && use[i].residentBytes > limits.memoryMiB * mebibyte) {
        stopByLimit(i, arena::memoryLimit);
      } else if (limits.processes > 0 && use[i].tasks >= limits.processes) {
        stopByLimit(i, arena::processLimit);
      } else if (limits.openFiles > 0 && use[i].mostOpenFiles >= limits.openFiles) {
        stopByLimit(i, arena::openFilesLimit);
      }
    }
  }

  // Every resourceWatchPeriod while the game runs.
  void watchResources() {
    if (phase_ >= Phase::stopping) return;
    resourceWatch_.expires_after(resourceWatchPeriod);
    resourceWatch_.async_wait([this](boost::system::error_code error) {
      if (error || phase_ >= Phase::stopping) return;
      lookAtResources(true);
      watchResources();
    });
  }

  // The result goes to the --result file and as the record's last line.
  bool writeResult(const arena::GameResult& result) {
    if (options_.result.empty() && !record_) return true;
    std::string error;
    bool written = true;
    if (record_ && recordStream_) {
      errno = 0;
      recordStream_ << arena::recordResultLine(arena::resultLine(result)) << std::flush;
      if (!recordStream_) {
        fmt::print(stderr, "arena: cannot write the result to the record {}: {}\n", options_.record,
                   failureReason(errno));
        written = false;
      }
    }
    if (options_.result.empty() || arena::writeResultFile(options_.result, result, error)) {
      return written;
    }
    fmt::print(stderr, "arena: {}\n", error);
    return false;
  }

  // The players' logs and, with the live view, the arena's own log go to
  // the log folder: made when there are players, or a web view to log.
  bool prepareLogDirectory() {
    if (options_.players.empty() && !(live_ && options_.web)) return true;
    if (usesDefaultLogDirectory_) arena::pruneOldLogs(options_.keepLogs - 1);
    std::error_code error;
    std::filesystem::create_directories(options_.logDirectory, error);
    if (error) {
      fmt::print(stderr, "arena: cannot make the log folder {}: {}\n",
                 options_.logDirectory.string(), error.message());
      return false;
    }
    if (live_) arenaLog_.open(options_.logDirectory / "arena.log", std::ios::app);
    return true;
  }

  // The game's log lines go to standard error, unless the live view holds
  // the terminal: then to the view's log panel and to the arena's own log.
  void log(std::string_view line) {
    if (live_) {
      recentLog_.emplace_back(line);
      if (recentLog_.size() > arena::keptLogLines) recentLog_.pop_front();
    }
    arenaLog(line);
  }

  // The arena's own log, for what is not the game's (the web viewers): standard
  // error, or with the live view arena.log in the log folder.
  void arenaLog(std::string_view line) {
    if (!live_) {
      flywild::logLine(line);
      return;
    }
    if (arenaLog_)
      arenaLog_ << flywild::logPrefix(std::time(nullptr)) << line << '\n' << std::flush;
  }

  double elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }

  // The first interrupt ends the game in order; a second one while it ends
  // ends the arena at once.
  void awaitSignal() {
    signals_.async_wait([this](boost::system::error_code error, int) {
      if (error) return;
      if (phase_ >= Phase::stopping) arena::endAtOnce();
      finish();
      awaitSignal();
    });
  }

  // The live view's frames, or the summary line once a second.
  void watch() {
    if (phase_ >= Phase::stopping) return;
    const auto period = live_ ? std::chrono::milliseconds(1000 / arena::maxFramesPerSecond)
                              : std::chrono::milliseconds(1000);
    watchTimer_.expires_after(period);
    watchTimer_.async_wait([this](boost::system::error_code error) {
      // A frame already due when finish() cancelled the timer completes
      // without an error; the phase ends it.
      if (error || phase_ >= Phase::stopping) return;
      publishFigures();
      if (live_) {
        drawFrame();
      } else {
        printSummary();
      }
      watch();
    });
  }

  // About once a second, the players' figures to the web view's viewers.
  void publishFigures() {
    if (!web_ || !web_->watched()) return;
    const Clock::time_point now = Clock::now();
    if (now - figuresPublished_ < std::chrono::seconds(1)) return;
    figuresPublished_ = now;
    web_->figuresLine(arena::liveFiguresLine(server_->traffic()));
  }

  void drawFrame() {
    const arena::TerminalSize size = arena::terminalSize();
    arena::ViewInfo info;
    info.columns = size.columns;
    info.rows = size.rows;
    info.tickRate = options_.tickRate;
    info.log = recentLog_;
    const std::string length =
        options_.duration > 0 ? fmt::format(" of {:g}s", options_.duration) : std::string();
    measureTickRate();
    info.header =
        fmt::format("arena {}:{}   tick {} at {:.0f}/s of {}/s   {:.0f}s{}   seed {}   q ends",
                    options_.host, server_->port(), server_->world().tick, achievedRate_,
                    options_.tickRate, elapsedSeconds(), length, seed_);
    if (web_) info.webAddress = web_->url();
    for (const auto& [id, traffic] : server_->traffic()) {
      arena::PlayerFigures& figures = info.figures[id];
      if (traffic.reaction.count > 0) {
        figures.reactionP50Ms = static_cast<double>(traffic.reaction.p50Micros) / 1000;
      }
      figures.droppedStates = traffic.droppedStates;
    }
    screen_->show(arena::renderFrame(server_->world(), info));
  }

  // The ticks per second reached over about the last second.
  void measureTickRate() {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - rateTime_).count();
    if (seconds < 1) return;
    const std::int64_t tick = server_->world().tick;
    if (rateTime_ != Clock::time_point{}) {
      achievedRate_ = static_cast<double>(tick - rateTick_) / seconds;
    }
    rateTick_ = tick;
    rateTime_ = now;
  }

  void printSummary() {
    const arena::World& world = server_->world();
    const arena::ServerStats& stats = server_->stats();
    fmt::print("{}", arena::summaryLine(elapsedSeconds(), world, world.tick - lastSummaryTick_,
                                        fmt::format("dropped states {} unknown lines {}",
                                                    stats.droppedStates, stats.unknownLines)));
    std::fflush(stdout);
    lastSummaryTick_ = world.tick;
  }

  // Ends the game, from any phase of the event loop: the server stops and
  // closes every connection at once, whatever the players are doing, the
  // terminal is given back, and the programs are stopped; the event loop
  // then ends with them.
  void finish() {
    if (phase_ >= Phase::stopping) return;
    phase_ = Phase::stopping;
    played_ = Clock::now() - started_;
    server_->stop();
    registrationWait_.cancel();
    endTimer_.cancel();
    watchTimer_.cancel();
    resourceWatch_.cancel();
    // The last look, for the peaks of the programs still running.
    lookAtResources(false);
    if (keys_) keys_->stop();
    if (web_) web_->stop();
    screen_.reset();
    stopPlayers();
  }

  void printReport(const std::vector<arena::ProgramEnd>& ends, const arena::GameResult& result) {
    const arena::World& world = server_->world();
    fmt::print("arena: {} ticks in {:.1f}s, seed {}\n", world.tick,
               std::chrono::duration<double>(played_).count(), seed_);
    std::vector<arena::ScoreRow> rows = arena::scoreboard(world);
    for (arena::ScoreRow& row : rows) {
      for (const arena::StartedPlayer& player : players_) {
        if (player.name == row.name) row.command = player.command;
      }
    }
    fmt::print("{}", arena::scoreTable(rows, options_.tickRate));
    fmt::print("{}", arena::totalsLine(world.totals));
    if (!result.players.empty()) fmt::print("{}", arena::figuresTable(result));
    if (!ends.empty()) {
      std::string line = "bots:";
      int clean = 0;
      for (const arena::ProgramEnd& end : ends) {
        line += fmt::format(" {} {};", end.name, arena::describeEnd(end));
        clean += end.killedAtEnd || end.exitStatus == 0;
      }
      line.back() = '\n';
      fmt::print("{}bots ended cleanly: {} of {}; logs in {}\n", line, clean, ends.size(),
                 options_.logDirectory.string());
    }
    // A program that never joined the game: what it said last is most
    // often why.
    for (const arena::StartedPlayer& player : players_) {
      const bool played = std::any_of(
          rows.begin(), rows.end(), [&player](const auto& row) { return row.name == player.name; });
      if (played) continue;
      const std::string said = arena::lastLine(player.log);
      fmt::print("{} never registered; its log {} {}\n", player.name, player.log.string(),
                 said.empty() ? "is empty" : "ends: " + said);
    }
    std::fflush(stdout);
  }

  const Options& options_;
  std::uint64_t seed_;
  bool usesDefaultLogDirectory_ = false;
  bool live_ = false;
  Phase phase_ = Phase::starting;
  asio::io_context io_;
  asio::signal_set signals_{io_, SIGINT, SIGTERM, SIGHUP};
  asio::steady_timer endTimer_{io_};
  asio::steady_timer registrationWait_{io_};
  asio::steady_timer watchTimer_{io_};
  asio::steady_timer resourceWatch_{io_};
  std::unique_ptr<arena::GameNetwork> network_;  // the players' network, with --sandbox
  Clock::time_point figuresPublished_;           // when the web view last got the figures
  std::unique_ptr<arena::Server> server_;
  std::vector<arena::StartedPlayer> players_;
  std::optional<arena::LogPump> pump_;
  std::vector<arena::ProgramEnd> ends_;          // how the programs ended, once stopped
  std::unique_ptr<arena::RecordOutput> record_;  // plain, or gzip for a name ending in .gz
  std::ostream recordStream_{nullptr};           // what the server writes the record to: record_'s
  arena::Taps taps_;
  std::vector<std::string> lostOutput_;  // what could not be written whole, and why
  std::ofstream arenaLog_;
  std::deque<std::string> recentLog_;
  std::optional<arena::LiveScreen> screen_;
  std::optional<arena::KeyInput> keys_;
  std::unique_ptr<arena::LiveWebView> web_;
  std::int64_t rateTick_ = 0;
  Clock::time_point rateTime_;
  double achievedRate_ = 0;
  Clock::time_point started_;
  Clock::duration played_{};
  std::int64_t lastSummaryTick_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  arena::ParsedCommandLine parsed = arena::parseCommandLine(argc, argv);
  if (!parsed.options) return parsed.exitStatus;
  Options& options = *parsed.options;
  if (!options.replay.empty()) {
    return arena::replayRecord({options.replay, options.fromTick, options.headless, options.web});
  }
  const bool usesDefaultLogDirectory = options.logDirectory.empty();
  if (usesDefaultLogDirectory) options.logDirectory = arena::timestampedLogDirectory();
  const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();
  Session session(options, seed, usesDefaultLogDirectory);
  return session.run() ? 0 : 1;
}
