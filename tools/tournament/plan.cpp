#include "tools/tournament/plan.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <tuple>

#include "support/random/splitmix.hpp"

namespace flywild::tournament {

namespace {

constexpr std::string_view sweptOptions[] = {"wandl", "wandr", "thrust", "wand"};

// Greedy draws tried per plan; the most even one is kept.
constexpr int drawAttempts = 4;

// In the evenness the local search minimises, an entrant's games weigh this
// much more than its meetings, so that no entrant plays more to even out
// the pairs.
constexpr long gamesWeight = 64;

struct Draw {
  std::vector<PlannedGame> games;
  int pairSpread = 0;  // most minus fewest meetings of a pair
  int playSpread = 0;  // most minus fewest games of an entrant
};

// Meetings of each pair and games of each entrant of a draw.
class Tally {
 public:
  explicit Tally(int entrants)
      : count_(static_cast<std::size_t>(entrants)), played_(count_, 0), met_(count_ * count_, 0) {}

  int& met(int a, int b) {
    return met_[static_cast<std::size_t>(a) * count_ + static_cast<std::size_t>(b)];
  }
  int& played(int entrant) { return played_[static_cast<std::size_t>(entrant)]; }

  // Adds (by +1) or removes (by -1) entrant's seat in a game among others.
  void seat(int entrant, const std::vector<int>& others, int by) {
    for (const int other : others) {
      if (other == entrant) continue;
      met(entrant, other) += by;
      met(other, entrant) += by;
    }
    played(entrant) += by;
  }

  int pairSpread() {
    int most = 0;
    int fewest = std::numeric_limits<int>::max();
    for (std::size_t a = 0; a < count_; ++a) {
      for (std::size_t b = a + 1; b < count_; ++b) {
        most = std::max(most, met_[a * count_ + b]);
        fewest = std::min(fewest, met_[a * count_ + b]);
      }
    }
    return count_ > 1 ? most - fewest : 0;
  }

  int playSpread() const {
    const auto [least, most] = std::minmax_element(played_.begin(), played_.end());
    return *most - *least;
  }

 private:
  std::size_t count_;
  std::vector<int> played_;
  std::vector<int> met_;
};

// One greedy draw: each game starts with an entrant that has played least,
// then adds the one that has met those chosen least (then played least);
// ties go to the generator.
std::vector<PlannedGame> greedyDraw(int entrants, int players, int games, Tally& tally,
                                    std::uint64_t& random) {
  std::vector<PlannedGame> drawn;
  for (int index = 0; index < games; ++index) {
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < players) {
      std::tuple<int, int, std::uint64_t> best{};
      int pick = -1;
      for (int candidate = 0; candidate < entrants; ++candidate) {
        if (std::find(chosen.begin(), chosen.end(), candidate) != chosen.end()) continue;
        int meetings = 0;
        for (const int other : chosen) meetings += tally.met(candidate, other);
        const std::tuple<int, int, std::uint64_t> key{meetings, tally.played(candidate),
                                                      splitMix64(random)};
        if (pick < 0 || key < best) {
          best = key;
          pick = candidate;
        }
      }
      tally.seat(pick, chosen, +1);
      chosen.push_back(pick);
    }
    drawn.push_back({index, 0, std::move(chosen)});
  }
  return drawn;
}

// Local search: replaces a seat's entrant by one not in that game while
// that lowers the sum of squared meetings and (weighted) squared games,
// which is least when they are as even as they can be.
void evenOut(std::vector<PlannedGame>& games, int entrants, Tally& tally) {
  bool improved = true;
  while (improved) {
    improved = false;
    for (PlannedGame& game : games) {
      for (int& seat : game.entrants) {
        const int current = seat;
        for (int candidate = 0; candidate < entrants; ++candidate) {
          if (std::find(game.entrants.begin(), game.entrants.end(), candidate) !=
              game.entrants.end()) {
            continue;
          }
          long change = gamesWeight * 2 * (tally.played(candidate) - tally.played(current) + 1);
          for (const int other : game.entrants) {
            if (other == current) continue;
            change += 2L * (tally.met(candidate, other) - tally.met(current, other) + 1);
          }
          if (change >= 0) continue;
          tally.seat(current, game.entrants, -1);
          seat = candidate;
          tally.seat(candidate, game.entrants, +1);
          improved = true;
          break;
        }
      }
    }
  }
}

// The sum of the squared meetings of entrant a and b with everyone in
// either game.
long squaredMeetings(Tally& tally, int a, int b, const std::vector<int>& one,
                     const std::vector<int>& other) {
  long sum = 0;
  for (const std::vector<int>* game : {&one, &other}) {
    for (const int seat : *game) {
      if (seat != a) sum += static_cast<long>(tally.met(a, seat)) * tally.met(a, seat);
      if (seat != b) sum += static_cast<long>(tally.met(b, seat)) * tally.met(b, seat);
    }
  }
  return sum;
}

// Simulated annealing over swaps of two entrants between two games (which
// keeps every entrant's number of games): a swap that evens the meetings
// out is kept, one that makes them less even sometimes, less often as the
// search cools. Ends with the most even draw it saw.
void anneal(std::vector<PlannedGame>& games, Tally& tally, std::uint64_t& random) {
  if (games.size() < 2) return;
  const std::size_t steps = std::min<std::size_t>(400'000, games.size() * 4000);
  double temperature = 2.0;
  const double cooling = std::pow(0.005 / temperature, 1.0 / static_cast<double>(steps));
  int bestSpread = tally.pairSpread();
  std::vector<PlannedGame> best = games;
  for (std::size_t step = 0; step < steps && bestSpread > 1; ++step, temperature *= cooling) {
    PlannedGame& one = games[splitMix64(random) % games.size()];
    PlannedGame& other = games[splitMix64(random) % games.size()];
    int& a = one.entrants[splitMix64(random) % one.entrants.size()];
    int& b = other.entrants[splitMix64(random) % other.entrants.size()];
    const auto contains = [](const PlannedGame& game, int entrant) {
      return std::find(game.entrants.begin(), game.entrants.end(), entrant) != game.entrants.end();
    };
    if (&one == &other || contains(other, a) || contains(one, b)) continue;
    // Puts inOne in a's seat in one and inOther in b's seat in other.
    const auto reseat = [&](int inOne, int inOther) {
      tally.seat(a, one.entrants, -1);
      tally.seat(b, other.entrants, -1);
      a = inOne;
      b = inOther;
      tally.seat(a, one.entrants, +1);
      tally.seat(b, other.entrants, +1);
    };
    const int first = a;
    const int second = b;
    const long before = squaredMeetings(tally, first, second, one.entrants, other.entrants);
    reseat(second, first);
    const long change =
        squaredMeetings(tally, first, second, one.entrants, other.entrants) - before;
    if (change <= 0 ||
        unitInterval(splitMix64(random)) < std::exp(-static_cast<double>(change) / temperature)) {
      if (change < 0 && tally.pairSpread() < bestSpread) {
        bestSpread = tally.pairSpread();
        best = games;
      }
      continue;
    }
    reseat(first, second);
  }
  games = std::move(best);
}

Draw drawFreeForAll(int entrants, int players, int games, std::uint64_t& random) {
  Tally tally(entrants);
  Draw draw;
  draw.games = greedyDraw(entrants, players, games, tally, random);
  evenOut(draw.games, entrants, tally);
  anneal(draw.games, tally, random);
  tally = Tally(entrants);
  for (const PlannedGame& game : draw.games) {
    std::vector<int> seated;
    for (const int entrant : game.entrants) {
      tally.seat(entrant, seated, +1);
      seated.push_back(entrant);
    }
  }
  draw.pairSpread = tally.pairSpread();
  draw.playSpread = tally.playSpread();
  return draw;
}

// The round-robin by the circle method: in each round every entrant plays
// once (one sits out when their number is odd), and every pair meets once
// in a cycle of rounds; games follow round after round.
std::vector<PlannedGame> duels(int entrants, int games) {
  const int seats = entrants + entrants % 2;  // the last seat is a bye when odd
  std::vector<std::pair<int, int>> order;
  for (int round = 0; round < seats - 1; ++round) {
    for (int pair = 0; pair < seats / 2; ++pair) {
      const int a = pair == 0 ? seats - 1 : (round + pair) % (seats - 1);
      const int b = (round + seats - 1 - pair) % (seats - 1);
      if (a < entrants && b < entrants) order.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  std::vector<PlannedGame> planned;
  for (int index = 0; index < games; ++index) {
    const auto& [a, b] = order[static_cast<std::size_t>(index) % order.size()];
    planned.push_back({index, 0, {a, b}});
  }
  return planned;
}

}  // namespace

std::optional<Entrant> parseEntrant(std::string_view text, std::string& error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    error = fmt::format("an entrant is NAME=COMMAND: '{}'", text);
    return std::nullopt;
  }
  const std::string command(text.substr(equals + 1));
  return Entrant{std::string(text.substr(0, equals)), command, command};
}

std::optional<Sweep> parseSweep(std::string_view text, std::string& error) {
  const std::size_t equals = text.find('=');
  Sweep sweep;
  sweep.option = std::string(text.substr(0, std::min(equals, text.size())));
  if (std::find(std::begin(sweptOptions), std::end(sweptOptions), sweep.option) ==
      std::end(sweptOptions)) {
    error = fmt::format(
        "a sweep is OPTION=V1,V2,... with OPTION wandl, wandr, wand or thrust: '{}'", text);
    return std::nullopt;
  }
  std::string_view values = equals == std::string_view::npos ? "" : text.substr(equals + 1);
  while (!values.empty()) {
    const std::size_t comma = std::min(values.find(','), values.size());
    const std::string_view value = values.substr(0, comma);
    int number = 0;
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (failed != std::errc() || end != value.data() + value.size()) {
      error = fmt::format("sweep {}: '{}' is not an integer", sweep.option, value);
      return std::nullopt;
    }
    sweep.values.push_back(number);
    values.remove_prefix(std::min(comma + 1, values.size()));
  }
  if (sweep.values.empty()) {
    error = fmt::format("sweep {} has no values", sweep.option);
    return std::nullopt;
  }
  return sweep;
}

std::vector<Entrant> sweepEntrants(const std::vector<Sweep>& sweeps, const std::string& flyWild) {
  std::vector<Entrant> entrants = {{"", flyWild, "flyWild"}};
  for (const Sweep& sweep : sweeps) {
    std::vector<Entrant> grown;
    for (const Entrant& entrant : entrants) {
      for (const int value : sweep.values) {
        Entrant next = entrant;
        next.name += fmt::format("{}{}{}", next.name.empty() ? "" : "-", sweep.option, value);
        const std::string words = sweep.option == "wand"
                                      ? fmt::format(" -wandl {0} -wandr {0}", value)
                                      : fmt::format(" -{} {}", sweep.option, value);
        next.command += words;
        next.written += words;
        grown.push_back(std::move(next));
      }
    }
    entrants = std::move(grown);
  }
  return sweeps.empty() ? std::vector<Entrant>{} : entrants;
}

std::uint64_t gameSeed(std::uint64_t tournamentSeed, int index) {
  std::uint64_t state = tournamentSeed ^ (static_cast<std::uint64_t>(index) * 0xD1B54A32D192ED03u);
  return splitMix64(state);
}

std::vector<PlannedGame> planGames(int entrants, Format format, int players, int games,
                                   std::uint64_t seed) {
  std::vector<PlannedGame> planned;
  if (entrants < 2 || games <= 0) return planned;
  if (format == Format::duels) {
    planned = duels(entrants, games);
  } else {
    std::uint64_t random = seed;
    Draw best;
    for (int attempt = 0; attempt < drawAttempts; ++attempt) {
      Draw draw = drawFreeForAll(entrants, std::min(players, entrants), games, random);
      if (attempt == 0 ||
          std::tie(draw.pairSpread, draw.playSpread) < std::tie(best.pairSpread, best.playSpread)) {
        best = std::move(draw);
      }
    }
    planned = std::move(best.games);
  }
  for (PlannedGame& game : planned) game.seed = gameSeed(seed, game.index);
  return planned;
}

}  // namespace flywild::tournament
