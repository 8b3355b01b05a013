#include "pilot/decision.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "world/commands.hpp"
#include "world/missile.hpp"
#include "world/motion.hpp"

namespace flywild {
namespace {

// The prediction flies the missile for at most this many steps.
constexpr int kMostSteps = 42;

// Starting value of neardist and nearfirst: farther than any two points of
// the field can be.
constexpr double kNoApproach = 10;

// Offsets of a ship's images on each axis: the field is 2 wide and wraps, so
// a ship near one edge is also near the opposite one. Compared in this order,
// x outer, y inner.
constexpr std::array<double, 3> kImageOffsets{-2, 0, 2};

// The firing test on the squared distance d2: kFiringFactor * d2 below
// kFiringLimit, i.e. a predicted miss closer than sqrt(0.01 / 1.05).
constexpr double kFiringFactor = 1.05;
constexpr double kFiringLimit = 0.01;

// The closest approach seen so far: neardist, and the position (nx, ny) of
// the ship that gave it, without the image offset.
struct Nearest {
  double neardist = kNoApproach;
  double nx = 0;
  double ny = 0;
};

// What flying the predicted missile found: a hit, or the side of the nearest
// approach as judged from the missile before the last step attempted.
struct Flight {
  bool hit = false;
  double dir = 0;
  int steps = 0;
};

// Compares the missile with the nine images of ship o. Returns true as soon
// as one is within firing distance; otherwise records any closer approach.
bool imageInFiringDistance(const Missile& rkt, const Player& o, Nearest& nearest) {
  // The images in a column share dx, those in a row dy: each square is
  // computed once.
  std::array<double, kImageOffsets.size()> dx2{};
  std::array<double, kImageOffsets.size()> dy2{};
  for (std::size_t i = 0; i < kImageOffsets.size(); ++i) {
    const double dx = o.X + kImageOffsets[i] - rkt.X;
    const double dy = o.Y + kImageOffsets[i] - rkt.Y;
    dx2[i] = dx * dx;
    dy2[i] = dy * dy;
  }
  for (const double dxSquared : dx2) {
    for (const double dySquared : dy2) {
      const double d2 = dxSquared + dySquared;
      if (kFiringFactor * d2 < kFiringLimit) return true;
      if (d2 < nearest.neardist) {
        nearest.neardist = d2;
        nearest.nx = o.X;
        nearest.ny = o.Y;
      }
    }
  }
  return false;
}

// Moves every present ship of others one step; a ship gone stays absent.
void predictOthers(const std::vector<std::optional<Player>>& others,
                   std::vector<std::optional<Player>>& oth) {
  oth.clear();
  for (const std::optional<Player>& o : others) {
    if (o) {
      oth.push_back(move(*o));
    } else {
      oth.emplace_back();
    }
  }
}

// Moves every present ship of oth one step further.
void moveOthers(std::vector<std::optional<Player>>& oth) {
  for (std::optional<Player>& o : oth) {
    if (o) o = move(*o);
  }
}

// Flies rkt step by step against the ships of oth, for as long as every step
// brings a new closest approach. At each step the missile moves, then is
// compared with every ship, and then every ship moves. The ships' moves of a
// step are made at the start of the next one, once the missile has survived
// its own move there: the moves after the last step would never be looked at.
Flight fly(Missile rkt, std::vector<std::optional<Player>>& oth) {
  Flight flight;
  Nearest nearest;
  double nearfirst = kNoApproach;
  // lrkt is the missile before the last step attempted; the missile as fired
  // when the first step already finds it gone.
  Missile lrkt;
  for (int j = 0; j < kMostSteps; ++j) {
    ++flight.steps;
    std::optional<Missile> next = move(rkt);
    lrkt = std::move(rkt);
    if (!next) break;
    rkt = std::move(*next);
    if (j > 0) moveOthers(oth);
    for (const std::optional<Player>& o : oth) {
      if (o && imageInFiringDistance(rkt, *o, nearest)) {
        flight.hit = true;
        return flight;
      }
    }
    if (!(nearest.neardist < nearfirst)) break;
    nearfirst = nearest.neardist;
  }
  // The cross product of the vector from lrkt to (nx, ny) with lrkt's
  // velocity: positive when the point lies clockwise of the flight.
  flight.dir = lrkt.VelocityX * (lrkt.Y - nearest.ny) + lrkt.VelocityY * (nearest.nx - lrkt.X);
  return flight;
}

// A draw that gives 0 sends the command; odds of 0 or less never draw.
bool drawn(std::int64_t odds, Random& random) {
  return odds > 0 && random.below(odds) == 0;
}

}  // namespace

Decision decide(const GameState* state, const Odds& odds, Random& random, Prediction& prediction) {
  Decision decision;
  if (state == nullptr || !state->You) return decision;
  const std::optional<Player> me = move(*state->You);
  if (!me) return decision;

  Missile rkt = shoot(*me, missileKinds::normal).missile;
  predictOthers(state->Others, prediction.others);
  const Flight flight = fly(std::move(rkt), prediction.others);
  decision.steps = flight.steps;
  if (flight.hit) {
    decision.commands.add(commands::missile);
    return decision;
  }

  if (drawn(odds.thrust, random)) decision.commands.add(commands::accelerate);
  // A dir of 0 or NaN takes the left branch.
  if (flight.dir > 0) {
    if (drawn(odds.wandr, random)) decision.commands.add(commands::right);
  } else {
    if (drawn(odds.wandl, random)) decision.commands.add(commands::left);
  }
  return decision;
}

}  // namespace flywild
