/*
 * Runs one planned game as a child arena process and decides whether it counts as finished.
 * playGame picks the game, swaps in the pair's commands for a tuning plan, clears the old failure
 * file and then calls attempt until one succeeds, a stop is asked for or the attempts run out.
 * attempt answers with an empty string for success and a reason otherwise, and sets a separate
 * flag for a stop, which is neither retried nor recorded as a failure.
 */
#include "tools/tournament/play.hpp"

#include <fmt/format.h>

#include <optional>

#include "support/io/replace_file.hpp"
#include "support/process/process.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto checkInterval = std::chrono::milliseconds(50);
constexpr auto stopGrace = std::chrono::seconds(10);

// One attempt: the arena run until it ends, the deadline passes or a stop
// is asked for. Empty when it finished; otherwise why not.
std::string attempt(const TournamentPlan& plan, const PlannedGame& game, const fs::path& folder,
                    const PlayOptions& options, bool& stopped) {
  const fs::path here = gameFolder(folder, game.index);
  const fs::path log = here / "arena.log";
  std::error_code ignored;
  // A result left by an earlier attempt could otherwise be taken for this one's.
  fs::remove(here / "result.json", ignored);
  std::string error;
  ChildStreams streams{ChildStream::null(), ChildStream::file(log.string(), true),
                       ChildStream::sameAsOutput()};
  std::optional<Process> arena = Process::start(arenaCommand(plan, game, folder), streams, error);
  if (!arena) return error;
  const auto playing =
      std::chrono::duration<double>(static_cast<double>(plan.ticks) / plan.tickRate);
  // 3000 ticks at a tick rate of 50 last 60 s, so with the default slack of 120 s the deadline is
  // 180 s from here. The steady clock keeps changes of the system time from moving it.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(playing) + options.slack;
  std::optional<ChildEnd> end;
  while (!end) {
    if (options.stopRequested && options.stopRequested()) {
      arena->stop(stopGrace);
      // A game that ended whole just before is kept; a stopped arena's
      // result is of fewer ticks.
      std::string reason;
      if (finishedResult(plan, game, folder, reason)) return {};
      fs::remove(here / "result.json", ignored);
      stopped = true;
      return "stopped";
    }
    // Past the deadline the attempt fails without a look at result.json.
    if (Clock::now() > deadline) {
      end = arena->stop(stopGrace);
      return fmt::format("the arena did not end within {} s of the game's length; {}",
                         options.slack.count(), describe(*end));
    }
    // Waits in short slices, so that a stop request or the deadline is noticed soon after it
    // comes; end stays empty while the arena runs.
    end = arena->waitFor(checkInterval);
  }
  if (!end->success()) {
    const std::string said = lastLine(log);
    return fmt::format("the arena {}{}{}", describe(*end), said.empty() ? "" : ": ", said);
  }
  std::string reason;
  // A successful exit is not enough: the result must also pass finishedResult, which otherwise
  // supplies the reason.
  if (finishedResult(plan, game, folder, reason)) return {};
  return reason;
}

}  // namespace

// Works on a copy, so the caller's plan keeps its own commands. plan.tune must be set, as it is
// dereferenced once a pair matches.
std::optional<TournamentPlan> tunedPlan(const TournamentPlan& plan, const fs::path& folder,
                                        int pair, std::string& error) {
  const std::optional<std::vector<TunePair>> pairs = readTunePairs(folder, error);
  if (!pairs) return std::nullopt;
  for (const TunePair& points : *pairs) {
    if (points.pair != pair) continue;
    // Points that do not fit the plan's parameters end the search and give the same error as a
    // missing pair.
    if (points.plus.size() != plan.tune->parameters.size() || plan.entrants.size() < 2) break;
    TournamentPlan tuned = plan;
    tuned.entrants[0].command = tunedCommand(*plan.tune, points.minus);
    tuned.entrants[1].command = tunedCommand(*plan.tune, points.plus);
    return tuned;
  }
  error = fmt::format("{} holds no points for pair {}", tunePairsFile(folder).string(), pair);
  return std::nullopt;
}

Played playGame(const TournamentPlan& plan, const fs::path& folder, int index,
                const PlayOptions& options) {
  Played played;
  // A plan of 40 games takes 0 to 39. This and the other early returns leave attempts at 0.
  if (index < 0 || index >= static_cast<int>(plan.games.size())) {
    played.reason = fmt::format("the plan has no game {} (it has 0 to {})", index,
                                static_cast<int>(plan.games.size()) - 1);
    return played;
  }
  const PlannedGame& game = plan.games[static_cast<std::size_t>(index)];
  // A tuning game plays its pair's two points.
  std::optional<TournamentPlan> tuned;
  if (plan.tune) {
    // Two consecutive games share a pair: games 6 and 7 both play pair 3.
    tuned = tunedPlan(plan, folder, index / 2, played.reason);
    if (!tuned) return played;
  }
  // Refers into tuned when there is one, so tuned must outlive the attempts. The game itself still
  // comes from the original plan.
  const TournamentPlan& playing = tuned ? *tuned : plan;
  const fs::path here = gameFolder(folder, index);
  std::error_code code;
  fs::create_directories(here, code);
  if (code) {
    played.reason = fmt::format("cannot make {}: {}", here.string(), code.message());
    return played;
  }
  // Otherwise a game that finishes now would still carry the failure of an earlier run.
  fs::remove(failureFile(folder, index), code);
  while (played.attempts < attemptsPerGame) {
    played.attempts += 1;
    played.reason = attempt(playing, game, folder, options, played.stopped);
    if (played.stopped) return played;
    if (played.reason.empty()) {
      played.finished = true;
      return played;
    }
    if (options.tell) {
      options.tell(
          fmt::format("game {}: attempt {} failed: {}", index, played.attempts, played.reason));
    }
  }
  std::string error;
  // Reached when no attempt finished; if the file cannot be written, that error joins the reason
  // returned.
  if (!replaceFile(failureFile(folder, index), played.reason + "\n", error)) {
    played.reason += fmt::format(" (and {})", error);
  }
  return played;
}

}  // namespace flywild::tournament
