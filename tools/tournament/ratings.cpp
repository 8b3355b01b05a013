#include "tools/tournament/ratings.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "support/splitmix.hpp"

namespace flywild::tournament {

namespace {

constexpr int maxIterations = 10000;
// The largest change of a log-strength in an iteration below which the fit
// is done: far below a thousandth of a rating point.
constexpr double converged = 1e-7;
constexpr double eloScale = 400 / 2.302585092994046;  // 400 / ln 10

using Matrix = std::vector<std::vector<double>>;

// won[i][j]: how often i ranked above j (ties half each); met[i][j]: how
// often they met. Both symmetric in their sum: won[i][j] + won[j][i] == met.
struct PairCounts {
  Matrix won;
  Matrix met;
};

PairCounts countPairs(const std::vector<Outcome>& outcomes, const std::vector<std::size_t>& picks,
                      int entrants) {
  const auto count = static_cast<std::size_t>(entrants);
  PairCounts pairs{Matrix(count, std::vector<double>(count, 0)),
                   Matrix(count, std::vector<double>(count, 0))};
  for (const std::size_t pick : picks) {
    const Outcome& game = outcomes[pick];
    for (std::size_t a = 0; a < game.entrants.size(); ++a) {
      for (std::size_t b = 0; b < game.entrants.size(); ++b) {
        if (a == b) continue;
        const auto i = static_cast<std::size_t>(game.entrants[a]);
        const auto j = static_cast<std::size_t>(game.entrants[b]);
        pairs.met[i][j] += 1;
        if (game.ranks[a] < game.ranks[b]) pairs.won[i][j] += 1;
        if (game.ranks[a] == game.ranks[b]) pairs.won[i][j] += 0.5;
      }
    }
  }
  return pairs;
}

std::vector<double> fit(const PairCounts& pairs) {
  const std::size_t count = pairs.won.size();
  std::vector<double> strength(count, 1.0);
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    std::vector<double> next(count);
    double logSum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // The virtual average player, of strength 1 as the strengths' geometric
      // mean is kept at 1: one win, one loss.
      double wins = 1;
      double denominator = 2 / (strength[i] + 1);
      for (std::size_t j = 0; j < count; ++j) {
        if (j == i || pairs.met[i][j] == 0) continue;
        wins += pairs.won[i][j];
        denominator += pairs.met[i][j] / (strength[i] + strength[j]);
      }
      next[i] = wins / denominator;
      logSum += std::log(next[i]);
    }
    // Only ratios of strengths count (the average player moves with them),
    // so the scale is fixed at a geometric mean of 1 in every step.
    const double scale = std::exp(-logSum / static_cast<double>(count));
    for (double& value : next) value *= scale;
    double change = 0;
    for (std::size_t i = 0; i < count; ++i) {
      change = std::max(change, std::abs(std::log(next[i] / strength[i])));
    }
    strength = std::move(next);
    if (change < converged) break;
  }
  std::vector<double> ratings(count);
  for (std::size_t i = 0; i < count; ++i) ratings[i] = eloScale * std::log(strength[i]);
  const double mean =
      std::accumulate(ratings.begin(), ratings.end(), 0.0) / static_cast<double>(count);
  for (double& rating : ratings) rating -= mean;
  return ratings;
}

// Per entrant, the mean of values over its seats in the picked games; NaN
// for an entrant that played none of them.
std::vector<double> perGameMeans(const std::vector<Outcome>& outcomes,
                                 const std::vector<std::size_t>& picks, int entrants,
                                 const std::vector<std::int64_t> Outcome::*values) {
  std::vector<double> sums(static_cast<std::size_t>(entrants), 0);
  std::vector<int> seats(static_cast<std::size_t>(entrants), 0);
  for (const std::size_t pick : picks) {
    const Outcome& game = outcomes[pick];
    for (std::size_t seat = 0; seat < game.entrants.size(); ++seat) {
      const auto entrant = static_cast<std::size_t>(game.entrants[seat]);
      sums[entrant] += static_cast<double>((game.*values)[seat]);
      seats[entrant] += 1;
    }
  }
  for (std::size_t i = 0; i < sums.size(); ++i) {
    sums[i] = seats[i] > 0 ? sums[i] / seats[i] : std::nan("");
  }
  return sums;
}

// The 2.5% and 97.5% points of the samples that are numbers.
Estimate interval(double value, std::vector<double> samples) {
  std::erase_if(samples, [](double sample) { return std::isnan(sample); });
  if (samples.empty()) return {value, value, value};
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double share) {
    const double position = share * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return samples[below] + fraction * (samples[above] - samples[below]);
  };
  return {value, at(0.025), at(0.975)};
}

}  // namespace

std::vector<double> fitStrengths(const std::vector<Outcome>& outcomes, int entrants) {
  std::vector<std::size_t> all(outcomes.size());
  std::iota(all.begin(), all.end(), 0);
  return fit(countPairs(outcomes, all, entrants));
}

Ratings rate(const std::vector<Outcome>& outcomes, int entrants, int rounds, std::uint64_t seed) {
  const auto count = static_cast<std::size_t>(entrants);
  std::vector<std::size_t> all(outcomes.size());
  std::iota(all.begin(), all.end(), 0);
  const PairCounts pairs = countPairs(outcomes, all, entrants);
  const std::vector<double> ratings = fit(pairs);
  const std::vector<double> kills = perGameMeans(outcomes, all, entrants, &Outcome::kills);
  const std::vector<double> deaths = perGameMeans(outcomes, all, entrants, &Outcome::deaths);

  std::vector<std::vector<double>> ratingSamples(count);
  std::vector<std::vector<double>> killSamples(count);
  std::vector<std::vector<double>> deathSamples(count);
  std::uint64_t random = seed;
  for (int round = 0; round < rounds && !outcomes.empty(); ++round) {
    std::vector<std::size_t> picks(outcomes.size());
    for (std::size_t& pick : picks) pick = splitMix64(random) % outcomes.size();
    const std::vector<double> sampled = fit(countPairs(outcomes, picks, entrants));
    const std::vector<double> sampledKills =
        perGameMeans(outcomes, picks, entrants, &Outcome::kills);
    const std::vector<double> sampledDeaths =
        perGameMeans(outcomes, picks, entrants, &Outcome::deaths);
    for (std::size_t i = 0; i < count; ++i) {
      ratingSamples[i].push_back(sampled[i]);
      killSamples[i].push_back(sampledKills[i]);
      deathSamples[i].push_back(sampledDeaths[i]);
    }
  }

  Ratings result;
  result.wins.assign(count, std::vector<double>(count, std::nan("")));
  result.meetings.assign(count, std::vector<int>(count, 0));
  for (std::size_t i = 0; i < count; ++i) {
    EntrantRating entrant;
    entrant.rating = interval(ratings[i], ratingSamples[i]);
    entrant.kills = interval(kills[i], killSamples[i]);
    entrant.deaths = interval(deaths[i], deathSamples[i]);
    for (std::size_t j = 0; j < count; ++j) {
      result.meetings[i][j] = static_cast<int>(pairs.met[i][j]);
      if (pairs.met[i][j] > 0) result.wins[i][j] = pairs.won[i][j] / pairs.met[i][j];
    }
    result.entrants.push_back(entrant);
  }
  for (const Outcome& game : outcomes) {
    for (const int entrant : game.entrants)
      result.entrants[static_cast<std::size_t>(entrant)].games += 1;
  }
  return result;
}

}  // namespace flywild::tournament
