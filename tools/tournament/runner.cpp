#include "tools/tournament/runner.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <optional>
#include <vector>

#include "support/process/process.hpp"
#include "tools/tournament/play.hpp"
#include "tools/tournament/report.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The longest wait for a game to end before a stop request is looked at
// again: a signal interrupts the wait at once, but one that comes just
// before it begins is seen only then.
constexpr auto stopCheckInterval = std::chrono::milliseconds(200);
constexpr auto stopGrace = std::chrono::seconds(10);
constexpr int barWidth = 24;

struct Running {
  const PlannedGame* game = nullptr;
  Process player;  // tournament play-game
  Clock::time_point deadline;
};

// The output of a program into a file, or gnuplot's.
ChildStreams intoFile(const fs::path& log, bool append) {
  return {ChildStream::null(), ChildStream::file(log.string(), append),
          ChildStream::sameAsOutput()};
}

// Starts playing game; absent with reason when it cannot start. Its
// output (and its arena's) goes to the game's arena.log, emptied first.
std::optional<Running> start(const TournamentPlan& plan, const PlannedGame& game,
                             const fs::path& folder, const RunOptions& options,
                             std::string& reason) {
  const fs::path here = gameFolder(folder, game.index);
  std::error_code code;
  fs::create_directories(here, code);
  if (code) {
    reason = fmt::format("cannot make {}: {}", here.string(), code.message());
    return std::nullopt;
  }
  if (!std::ofstream(here / "arena.log", std::ios::trunc)) {
    reason = fmt::format("cannot write {}", (here / "arena.log").string());
    return std::nullopt;
  }
  std::vector<std::string> command = options.playGame;
  command.insert(command.end(), {folder.string(), std::to_string(game.index)});
  std::optional<Process> player =
      Process::start(command, intoFile(here / "arena.log", true), reason);
  if (!player) return std::nullopt;
  // Each attempt may take its ticks at the tick rate and the slack.
  const PlayOptions play;
  const auto playing =
      std::chrono::duration<double>(static_cast<double>(plan.ticks) / plan.tickRate) + play.slack;
  const auto deadline = Clock::now() +
                        attemptsPerGame * std::chrono::duration_cast<Clock::duration>(playing) +
                        stopGrace * (attemptsPerGame + 1);
  return Running{&game, std::move(*player), deadline};
}

// Waits until one of the running games ends, the first deadline among them
// passes, a signal comes or stopCheckInterval is over, whichever is first.
void awaitAnEnd(const std::vector<Running>& running) {
  Clock::time_point until = Clock::now() + stopCheckInterval;
  std::vector<pollfd> ends;
  for (const Running& game : running) {
    until = std::min(until, game.deadline);
    const int descriptor = game.player.endDescriptor();
    // A game without a descriptor has ended (poll() reaps it) or cannot
    // be waited on: look again at once, or within the interval.
    if (descriptor >= 0) ends.push_back({descriptor, POLLIN, 0});
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  // An error (EINTR for a signal) ends the wait as an end does: the caller
  // looks at every game and at the stop request.
  ::poll(ends.data(), ends.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
}

std::string minutesText(double minutes) {
  if (minutes < 1) return fmt::format("{:.0f}s", minutes * 60);
  if (minutes < 120) return fmt::format("{:.0f}m", minutes);
  return fmt::format("{:.1f}h", minutes / 60);
}

// "0", "0 and 1", "0, 1 and 4".
std::string gameList(const std::vector<int>& games) {
  std::string text;
  for (std::size_t i = 0; i < games.size(); ++i) {
    text += fmt::format("{}{}", i == 0 ? "" : i + 1 == games.size() ? " and " : ", ", games[i]);
  }
  return text;
}

// Watches the games that fail for good for a cause that will fail the rest:
// an entrant that has finished no game and failed its games so far alike,
// or the arena failing every game alike before any finished.
class BreakageWatch {
 public:
  BreakageWatch(const TournamentPlan& plan, const fs::path& folder)
      : plan_(plan), folder_(folder), entrants_(plan.entrants.size()) {
    for (const PlannedGame& game : plan.games) {
      std::string reason;
      if (finishedResult(plan, game, folder, reason)) finished(game);
    }
  }

  void finished(const PlannedGame& game) {
    anyFinished_ = true;
    for (const int entrant : game.entrants)
      entrants_[static_cast<std::size_t>(entrant)].played = true;
  }

  // Notes a game that failed for good; what broke the run, or empty.
  std::string failed(const MissingGame& game) {
    if (game.absent.empty()) {
      // The reason's first part, without the details that name the game.
      const std::string kind = game.reason.substr(0, game.reason.find(':'));
      if (anyFinished_) return {};
      note(arena_, kind, game.index);
      if (arena_.games.size() < failuresThatStop) return {};
      return fmt::format("its first games ({}) all failed alike: {}; see {}",
                         gameList(arena_.games), game.reason, game.log.string());
    }
    for (const AbsentEntrant& absent : game.absent) {
      Failures& entrant = entrants_[static_cast<std::size_t>(absent.entrant)];
      if (entrant.played) continue;
      note(entrant, absent.how, game.index);
      if (entrant.games.size() < failuresThatStop) continue;
      const std::string& name = plan_.entrants[static_cast<std::size_t>(absent.entrant)].name;
      const fs::path log = gameFolder(folder_, entrant.games.front()) / "logs" / (name + ".log");
      const std::string said = lastLine(log);
      return fmt::format("entrant {} {} in each of its games so far ({}); its log {}{}", name,
                         absent.how, gameList(entrant.games), log.string(),
                         said.empty() ? " is empty" : " ends: " + said);
    }
    return {};
  }

 private:
  struct Failures {
    bool played = false;
    std::string how;
    std::vector<int> games;  // failed alike, in the order they failed
  };

  static void note(Failures& failures, const std::string& how, int game) {
    if (failures.how != how) {
      failures.how = how;
      failures.games.clear();
    }
    failures.games.push_back(game);
  }

  const TournamentPlan& plan_;
  fs::path folder_;
  std::vector<Failures> entrants_;
  Failures arena_;
  bool anyFinished_ = false;
};

}  // namespace

std::string progressLine(int done, int total, double minutes, int failed) {
  const int filled = total > 0 ? done * barWidth / total : barWidth;
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " +
                     fmt::format("{}/{} games", done, total);
  if (minutes > 0 && done > 0) {
    const double rate = done / minutes;
    line += fmt::format("  {:.1f} games/min  {} left", rate, minutesText((total - done) / rate));
  }
  if (failed > 0) line += fmt::format("  {} failed", failed);
  return line;
}

RunSummary runLocal(const TournamentPlan& plan, const fs::path& folder, const RunOptions& options) {
  RunSummary summary;
  std::deque<const PlannedGame*> waiting;
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    if (finishedResult(plan, game, folder, reason)) {
      summary.alreadyDone += 1;
    } else {
      waiting.push_back(&game);
    }
  }
  BreakageWatch watch(plan, folder);
  const int toPlay = static_cast<int>(waiting.size());
  const Clock::time_point began = Clock::now();
  const auto tell = [&] {
    if (!options.progress) return;
    const double minutes = std::chrono::duration<double>(Clock::now() - began).count() / 60;
    options.progress(
        progressLine(summary.finished, toPlay, minutes, static_cast<int>(summary.failed.size())));
  };
  std::vector<Running> running;
  const auto stopAll = [&] {
    summary.stopped = true;
    for (Running& game : running) {
      game.player.stop(stopGrace);
      std::string reason;
      if (finishedResult(plan, *game.game, folder, reason)) {
        summary.finished += 1;  // it ended whole before the stop reached it
        continue;
      }
      std::error_code ignored;
      fs::remove(gameFolder(folder, game.game->index) / "result.json", ignored);
    }
  };
  // A game that failed for good: reported, and watched for a common cause.
  const auto failed = [&](const PlannedGame& game, const std::string& reason) {
    const MissingGame missing = missingGame(plan, game, folder, reason);
    summary.failed.push_back(missing);
    tell();
    summary.broken = watch.failed(missing);
  };

  const auto mayStartNext = [&] {
    return !waiting.empty() && (!options.mayStart || options.mayStart(*waiting.front()));
  };
  tell();
  while (mayStartNext() || !running.empty()) {
    if (options.stopRequested && options.stopRequested()) {
      stopAll();
      return summary;
    }
    while (mayStartNext() && static_cast<int>(running.size()) < std::max(options.jobs, 1)) {
      const PlannedGame* game = waiting.front();
      waiting.pop_front();
      std::string reason;
      std::optional<Running> started = start(plan, *game, folder, options, reason);
      if (started) {
        running.push_back(std::move(*started));
      } else {
        failed(*game, reason);
        if (!summary.broken.empty()) {
          stopAll();
          return summary;
        }
      }
    }
    if (!running.empty()) awaitAnEnd(running);
    for (auto it = running.begin(); it != running.end();) {
      std::optional<ChildEnd> end = it->player.poll();
      if (!end && Clock::now() > it->deadline) end = it->player.stop(stopGrace);
      if (!end) {
        ++it;
        continue;
      }
      const PlannedGame& game = *it->game;
      it = running.erase(it);
      std::string reason;
      if (finishedResult(plan, game, folder, reason)) {
        summary.finished += 1;
        watch.finished(game);
        if (options.finished) options.finished(game);
        tell();
        continue;
      }
      if (end->success() || reason == "no result") {
        reason = fmt::format("{} (tournament play-game {})", reason, describe(*end));
      }
      failed(game, reason);
      if (!summary.broken.empty()) {
        stopAll();
        return summary;
      }
    }
  }
  return summary;
}

bool drawPlots(const fs::path& folder, std::string& error) {
  const fs::path log = folder / "plots" / "gnuplot.log";
  std::optional<Process> gnuplot =
      Process::start({"gnuplot", plotScript(folder).string()}, intoFile(log, false), error);
  if (!gnuplot) return false;
  std::optional<ChildEnd> end = gnuplot->waitFor(std::chrono::minutes(2));
  if (!end) end = gnuplot->stop(stopGrace);
  if (end->success()) return true;
  error = fmt::format("gnuplot {}; see {}", describe(*end), log.string());
  return false;
}

}  // namespace flywild::tournament
