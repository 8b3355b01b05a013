#include "tools/tournament/runner.hpp"

#include <fmt/format.h>

#include <deque>
#include <optional>
#include <thread>

#include "support/process.hpp"
#include "tools/tournament/report.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int attemptsPerGame = 2;
constexpr auto checkInterval = std::chrono::milliseconds(50);
constexpr auto stopGrace = std::chrono::seconds(10);
constexpr int barWidth = 24;

struct Running {
  const PlannedGame* game = nullptr;
  int attempt = 1;
  Process arena;
  Clock::time_point deadline;
};

// The arena's output, appended to on a retry, or gnuplot's.
ChildStreams intoFile(const fs::path& log, bool append) {
  return {ChildStream::null(), ChildStream::file(log.string(), append),
          ChildStream::sameAsOutput()};
}

// Starts an attempt at game; absent with reason when the arena cannot start.
std::optional<Running> start(const TournamentPlan& plan, const PlannedGame& game,
                             const fs::path& folder, int attempt, std::chrono::seconds slack,
                             std::string& reason) {
  const fs::path here = gameFolder(folder, game.index);
  std::error_code ignored;
  fs::create_directories(here, ignored);
  fs::remove(here / "result.json", ignored);
  std::optional<Process> arena = Process::start(arenaCommand(plan, game, folder),
                                                intoFile(here / "arena.log", attempt > 1), reason);
  if (!arena) return std::nullopt;
  const auto playing =
      std::chrono::duration<double>(static_cast<double>(plan.ticks) / plan.tickRate);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(playing) + slack;
  return Running{&game, attempt, std::move(*arena), deadline};
}

std::string minutesText(double minutes) {
  if (minutes < 1) return fmt::format("{:.0f}s", minutes * 60);
  if (minutes < 120) return fmt::format("{:.0f}m", minutes);
  return fmt::format("{:.1f}h", minutes / 60);
}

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
  std::deque<std::pair<const PlannedGame*, int>> waiting;  // game, attempt
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    if (finishedResult(plan, game, folder, reason)) {
      summary.alreadyDone += 1;
    } else {
      waiting.emplace_back(&game, 1);
    }
  }
  const int toPlay = static_cast<int>(waiting.size());
  const Clock::time_point began = Clock::now();
  const auto tell = [&] {
    if (!options.progress) return;
    const double minutes = std::chrono::duration<double>(Clock::now() - began).count() / 60;
    options.progress(
        progressLine(summary.finished, toPlay, minutes, static_cast<int>(summary.failed.size())));
  };
  // An attempt that failed: tried again once, then reported.
  const auto failedAttempt = [&](const PlannedGame& game, int attempt, const std::string& reason) {
    const fs::path log = gameFolder(folder, game.index) / "arena.log";
    if (attempt < attemptsPerGame) {
      summary.retried += 1;
      waiting.emplace_front(&game, attempt + 1);
      return;
    }
    summary.failed.push_back({game.index, reason, log});
    tell();
  };

  std::vector<Running> running;
  tell();
  while (!waiting.empty() || !running.empty()) {
    if (options.stopRequested && options.stopRequested()) {
      summary.stopped = true;
      for (Running& game : running) {
        game.arena.stop(stopGrace);
        std::error_code ignored;
        fs::remove(gameFolder(folder, game.game->index) / "result.json", ignored);
      }
      return summary;
    }
    while (!waiting.empty() && static_cast<int>(running.size()) < std::max(options.jobs, 1)) {
      const auto [game, attempt] = waiting.front();
      waiting.pop_front();
      std::string reason;
      std::optional<Running> started = start(plan, *game, folder, attempt, options.slack, reason);
      if (started) {
        running.push_back(std::move(*started));
      } else {
        failedAttempt(*game, attempt, reason);
      }
    }
    std::this_thread::sleep_for(checkInterval);
    for (auto it = running.begin(); it != running.end();) {
      std::optional<ChildEnd> end = it->arena.poll();
      if (!end && Clock::now() > it->deadline) end = it->arena.stop(stopGrace);
      if (!end) {
        ++it;
        continue;
      }
      std::string reason;
      if (!end->success()) {
        reason = "the arena " + describe(*end);
      } else if (finishedResult(plan, *it->game, folder, reason)) {
        summary.finished += 1;
        tell();
        it = running.erase(it);
        continue;
      }
      failedAttempt(*it->game, it->attempt, reason);
      it = running.erase(it);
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
