/*
 * Turns the ranks, kills and deaths of played games into ratings, intervals and a verdict in
 * words. Each game is split into pairs of seats; the weighted pair wins go to the posterior fit,
 * whose mode is then handed to one profile interval per entrant and one per pair, while the plain
 * counts give the win matrix. Kills and deaths take a separate path, a bootstrap that redraws
 * whole games. The fit works in natural log units, and results are scaled to Elo on the way out.
 */
#include "tools/tournament/ratings.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

#include "support/random/splitmix.hpp"
#include "tools/tournament/posterior.hpp"

namespace flywild::tournament {

namespace {

// About 173.7. Multiplying takes a strength to Elo, so a gap of ln 10 (odds of 10 to 1) becomes
// 400; dividing takes the prior's 400 Elo to 2.30 natural units for the fit.
constexpr double eloScale = 400 / 2.302585092994046;  // 400 / ln 10
// Used for the profile intervals. The bootstrap's points in interval() and the wording of
// ratingsMethod() and verdict() state 95% on their own, so a change here has to be made there too.
constexpr double confidence = 0.95;

using Matrix = std::vector<std::vector<double>>;

// won[i][j]: how often i ranked above j (ties half each); met[i][j]: how
// often they met. Both symmetric in their sum: won[i][j] + won[j][i] == met.
// weights: the same wins, each game's pairs weighing 3/(k+1) for k players.
struct PairCounts {
  Matrix won;
  Matrix met;
  // This matrix feeds the fit; won and met stay unweighted for the win shares and meeting counts
  // that are shown.
  PairWeights weights;
};

// Entrant numbers index the matrices directly, so each must lie in 0 to entrants - 1. A pair that
// never met keeps 0 in all three.
PairCounts countPairs(const std::vector<Outcome>& outcomes, int entrants) {
  const auto count = static_cast<std::size_t>(entrants);
  PairCounts pairs{Matrix(count, std::vector<double>(count, 0)),
                   Matrix(count, std::vector<double>(count, 0)),
                   {Matrix(count, std::vector<double>(count, 0))}};
  for (const Outcome& game : outcomes) {
    // A duel weighs 3/3 = 1 and each pair of a four-player game 3/5 = 0.6, so that game's six
    // pairs count as 3.6 meetings rather than 6.
    const double weight = 3.0 / (static_cast<double>(game.entrants.size()) + 1);
    for (std::size_t a = 0; a < game.entrants.size(); ++a) {
      // Both orders of each pair of seats are visited, so one meeting raises met[i][j] and
      // met[j][i] by 1 each and its two shares add up to 1.
      for (std::size_t b = 0; b < game.entrants.size(); ++b) {
        if (a == b) continue;
        const auto i = static_cast<std::size_t>(game.entrants[a]);
        const auto j = static_cast<std::size_t>(game.entrants[b]);
        pairs.met[i][j] += 1;
        const double share = game.ranks[a] < game.ranks[b]    ? 1
                             : game.ranks[a] == game.ranks[b] ? 0.5
                                                              : 0;
        pairs.won[i][j] += share;
        pairs.weights.won[i][j] += weight * share;
      }
    }
  }
  return pairs;
}

// Subtracting the mean before scaling makes the ratings average 0. The mean divides by the number
// of strengths, so the list must not be empty.
std::vector<double> centredElo(const std::vector<double>& strength) {
  const double mean =
      std::accumulate(strength.begin(), strength.end(), 0.0) / static_cast<double>(strength.size());
  std::vector<double> ratings;
  ratings.reserve(strength.size());
  for (const double value : strength) ratings.push_back(eloScale * (value - mean));
  return ratings;
}

Estimate toElo(const ProfileInterval& interval) {
  return {eloScale * interval.value, eloScale * interval.low, eloScale * interval.high};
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
      // values is a pointer to a member of Outcome, which lets one function serve kills and
      // deaths. A game picked twice is added twice, to the sum and to the seats alike.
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
  // NaN comes from resamples in which the entrant had no seat. It must go before the sort, because
  // comparing with NaN breaks the ordering std::sort relies on.
  std::erase_if(samples, [](double sample) { return std::isnan(sample); });
  // With rounds 0, or an entrant that never played, there is nothing to spread, so both ends equal
  // the value.
  if (samples.empty()) return {value, value, value};
  std::sort(samples.begin(), samples.end());
  // Interpolates between neighbouring sorted samples. With 5 samples the 0.025 point is at
  // position 0.1, a tenth of the way from the first to the second; the min keeps the upper
  // neighbour inside the list when the position is the last one.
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
  return centredElo(
      posteriorMode(countPairs(outcomes, entrants).weights, ratingPriorDeviation / eloScale));
}

Ratings rate(const std::vector<Outcome>& outcomes, int entrants, int rounds, std::uint64_t seed) {
  const auto count = static_cast<std::size_t>(entrants);
  std::vector<std::size_t> all(outcomes.size());
  std::iota(all.begin(), all.end(), 0);
  const PairCounts pairs = countPairs(outcomes, entrants);
  const double prior = ratingPriorDeviation / eloScale;
  const std::vector<double> mode = posteriorMode(pairs.weights, prior);
  const std::vector<double> kills = perGameMeans(outcomes, all, entrants, &Outcome::kills);
  const std::vector<double> deaths = perGameMeans(outcomes, all, entrants, &Outcome::deaths);

  std::vector<std::vector<double>> killSamples(count);
  std::vector<std::vector<double>> deathSamples(count);
  std::uint64_t random = seed;
  // Each round draws as many games as were played, with replacement. Drawing games rather than
  // seats keeps the results of one game together, and kills and deaths share the same picks.
  for (int round = 0; round < rounds && !outcomes.empty(); ++round) {
    std::vector<std::size_t> picks(outcomes.size());
    for (std::size_t& pick : picks) pick = splitMix64(random) % outcomes.size();
    const std::vector<double> sampledKills =
        perGameMeans(outcomes, picks, entrants, &Outcome::kills);
    const std::vector<double> sampledDeaths =
        perGameMeans(outcomes, picks, entrants, &Outcome::deaths);
    for (std::size_t i = 0; i < count; ++i) {
      killSamples[i].push_back(sampledKills[i]);
      deathSamples[i].push_back(sampledDeaths[i]);
    }
  }

  Ratings result;
  // NaN marks pairs that never met, so that they differ from a share of 0, which means that i lost
  // every meeting.
  result.wins.assign(count, std::vector<double>(count, std::nan("")));
  result.meetings.assign(count, std::vector<int>(count, 0));
  result.differences.assign(count, std::vector<Estimate>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // The rating is the strength less the mean of all strengths.
    std::vector<double> againstMean(count, -1.0 / static_cast<double>(count));
    // With four entrants the coefficients are 0.75 for this one and -0.25 for the others. They sum
    // to 0, so adding a constant to all strengths changes nothing.
    againstMean[i] += 1;
    EntrantRating entrant;
    entrant.rating = toElo(profileInterval(pairs.weights, prior, mode, againstMean, confidence));
    entrant.kills = interval(kills[i], killSamples[i]);
    entrant.deaths = interval(deaths[i], deathSamples[i]);
    for (std::size_t j = 0; j < count; ++j) {
      result.meetings[i][j] = static_cast<int>(pairs.met[i][j]);
      if (pairs.met[i][j] > 0) result.wins[i][j] = pairs.won[i][j] / pairs.met[i][j];
      // The counts above are needed for every j, but each difference is computed once, for j above
      // i, since its profile interval is the costly part.
      if (j <= i) continue;
      std::vector<double> difference(count, 0);
      difference[i] = 1;
      difference[j] = -1;
      const Estimate estimate =
          toElo(profileInterval(pairs.weights, prior, mode, difference, confidence));
      result.differences[i][j] = estimate;
      // Turning the difference round negates it and swaps its ends: {190, -20, 400} becomes {-190,
      // -400, 20}, which keeps low below high.
      result.differences[j][i] = {-estimate.value, -estimate.high, -estimate.low};
    }
    result.entrants.push_back(entrant);
  }
  // Counts seats, and runs after the loop above because result.entrants is filled there.
  for (const Outcome& game : outcomes) {
    for (const int entrant : game.entrants)
      result.entrants[static_cast<std::size_t>(entrant)].games += 1;
  }
  return result;
}

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

// This text repeats numbers that the code sets elsewhere: the weight in countPairs,
// ratingPriorDeviation, the confidence and the bootstrap. The 1.92 is half of 3.84, the 95%
// quantile of chi-squared with one degree of freedom.
std::string ratingsMethod() {
  return "Ratings: a Bradley-Terry model fitted to every pair of players in every game (the "
         "better rank wins the pair, a tie is half a win each; in a game of k players each pair "
         "weighs 3/(k+1) of a meeting, as a player's pairs in one game are not independent), on "
         "the Elo scale (400 more: 10 to 1 to rank above), mean 0. Prior: every rating normal "
         "with mean 0 and standard deviation 400, which matters only where the games say little "
         "(few games, or an entrant that always wins). Values are the posterior's maximum; the "
         "95% intervals are the posterior's profile intervals (where its log falls by 1.92 from "
         "the top), for each rating and for each difference of two, which the verdict uses. "
         "Kills and deaths per game have 95% intervals by bootstrap over games.";
}

// Takes the entrants from the best rating down and compares each with those after it, so every
// pair is looked at once, from its higher-rated side. A pair whose interval reaches 0 or below
// goes to the unclear list.
std::string verdict(const Ratings& ratings, const std::vector<std::string>& names) {
  // Entrants without a rating (they never played) are left out.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < ratings.entrants.size(); ++i) {
    if (!std::isnan(ratings.entrants[i].rating.value)) order.push_back(i);
  }
  // The NaN ratings are gone by now, so a plain comparison is a valid ordering. Equal ratings stay
  // in index order, which keeps the text the same from run to run.
  std::stable_sort(order.begin(), order.end(), [&ratings](std::size_t a, std::size_t b) {
    return ratings.entrants[a].rating.value > ratings.entrants[b].rating.value;
  });
  if (order.size() < 2) return "Fewer than two entrants played: there is nothing to rank.";
  std::vector<std::string> above;
  std::vector<std::string> apart;
  for (std::size_t place = 0; place < order.size(); ++place) {
    const std::size_t i = order[place];
    std::vector<std::string> below;
    std::vector<std::string> unclear;
    for (std::size_t later = place + 1; later < order.size(); ++later) {
      const std::size_t j = order[later];
      (ratings.differences[i][j].low > 0 ? below : unclear).push_back(names[j]);
    }
    if (!below.empty()) above.push_back(names[i] + " ranks above " + listed(below));
    if (!unclear.empty()) apart.push_back(names[i] + " from " + listed(unclear));
  }
  // Each sentence has a form for its empty list, so the text has two sentences whatever the
  // results.
  std::string text = above.empty() ? "No entrant ranks above another with 95% confidence."
                                   : "With 95% confidence: " + joined(above, "; ") + ".";
  text += apart.empty() ? " Every pair is told apart."
                        : " It cannot tell apart " + joined(apart, "; ") + ".";
  return text;
}

}  // namespace flywild::tournament
