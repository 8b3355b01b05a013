/*
 * Turns the finished games of a tournament into per-entrant figures. behaviours sorts each started
 * player's result into the samples of the entrant with the same name, and then reduces those
 * samples to means with intervals, maxima and counts of endings. A figure that a game did not
 * measure adds no sample, so it cannot pull a mean towards zero. endsText is a separate step that
 * puts the counted endings into words.
 */
#include "tools/tournament/behaviour.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <numeric>

#include "arena/record/result_text.hpp"

namespace flywild::tournament {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// What one entrant's games measured, a sample per game.
struct Samples {
  // Counts games played, while the vectors below grow only when a figure was measured, so their
  // sizes can differ from this and from each other.
  int games = 0;
  std::vector<double> p50;
  std::vector<double> p99;
  std::vector<double> maxima;
  std::vector<double> perState;
  std::vector<double> dropped;
  std::vector<double> unknown;
  std::vector<double> cpu;
  std::vector<double> memory;
  std::map<std::string, int> ends;

  void add(const arena::PlayerResult& player) {
    games += 1;
    const arena::PlayerTraffic& traffic = player.traffic;
    // Without reactions the percentiles mean nothing and are left out. Microseconds become
    // milliseconds, 4000 giving 4.
    if (traffic.reaction.count > 0) {
      p50.push_back(static_cast<double>(traffic.reaction.p50Micros) / 1000);
      p99.push_back(static_cast<double>(traffic.reaction.p99Micros) / 1000);
      maxima.push_back(static_cast<double>(traffic.reaction.maxMicros) / 1000);
    }
    // Results from before states were counted have none sent: nothing was
    // measured, so neither its drops nor its lines are taken.
    if (const std::optional<double> ratio = arena::commandsPerState(traffic)) {
      perState.push_back(*ratio);
      dropped.push_back(static_cast<double>(traffic.droppedStates));
      unknown.push_back(static_cast<double>(traffic.unknownLines));
    }
    if (player.usage) {
      cpu.push_back(player.usage->cpuSeconds);
      memory.push_back(static_cast<double>(player.usage->peakMemoryBytes) / (1024.0 * 1024.0));
    }
    // Falls back to the plain end when the result holds no end text.
    ends[player.endText.value_or(player.end)] += 1;
  }
};

double largest(const std::vector<double>& samples) {
  // max_element on an empty range gives the end iterator, which must not be dereferenced.
  if (samples.empty()) return nan;
  return *std::max_element(samples.begin(), samples.end());
}

}  // namespace

// For 1, 2, 3 the mean is 2 and the squares sum to 2, so the standard error is sqrt(2 / 2 / 3) =
// 0.577. Times the quantile 4.303 that gives 2 ± 2.484.
Estimate meanWithInterval(const std::vector<double>& samples) {
  if (samples.empty()) return {nan, nan, nan};
  const auto count = static_cast<double>(samples.size());
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / count;
  // One sample leaves zero degrees of freedom: the variance would divide by zero and the
  // distribution would be invalid.
  if (samples.size() < 2) return {mean, nan, nan};
  double squares = 0;
  for (const double sample : samples) squares += (sample - mean) * (sample - mean);
  const double standardError = std::sqrt(squares / (count - 1) / count);
  const boost::math::students_t distribution(count - 1);
  // 0.975 leaves 2.5% in each tail, which makes the interval 95% wide.
  const double half = boost::math::quantile(distribution, 0.975) * standardError;
  return {mean, mean - half, mean + half};
}

std::vector<EntrantBehaviour> behaviours(const TournamentPlan& plan, const Collected& collected) {
  std::vector<Samples> samples(plan.entrants.size());
  for (const FinishedGame& game : collected.finished) {
    for (const arena::PlayerResult& player : game.result.players) {
      // A player without a command may share an entrant's name but is not its program.
      if (!player.command) continue;
      for (std::size_t i = 0; i < plan.entrants.size(); ++i) {
        if (plan.entrants[i].name == player.name) samples[i].add(player);
      }
    }
  }
  std::vector<EntrantBehaviour> made;
  made.reserve(samples.size());
  for (const Samples& entrant : samples) {
    // Filled by position, so the order must follow the members of EntrantBehaviour.
    made.push_back({entrant.games, meanWithInterval(entrant.p50), meanWithInterval(entrant.p99),
                    largest(entrant.maxima), meanWithInterval(entrant.perState),
                    meanWithInterval(entrant.dropped), meanWithInterval(entrant.unknown),
                    meanWithInterval(entrant.cpu), largest(entrant.memory), entrant.ends});
  }
  return made;
}

std::string endsText(const std::map<std::string, int>& ends) {
  std::vector<std::pair<std::string, int>> ordered(ends.begin(), ends.end());
  // The map hands the endings over in alphabetical order, and the stable sort keeps that order
  // among equal counts.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [how, games] : ordered) {
    text += fmt::format("{}{} ×{}", text.empty() ? "" : ", ", how, games);
  }
  return text;
}

}  // namespace flywild::tournament
