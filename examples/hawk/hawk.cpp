#include "examples/hawk/hawk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "world/commands.hpp"
#include "world/field.hpp"
#include "world/missile.hpp"
#include "world/motion.hpp"
#include "world/wrap.hpp"

namespace flywild::hawk {
namespace {

// The arena's rules this decision plays by.
constexpr double kThrust = 0.003;       // velocity per ACCELERATE along the nose
constexpr double kThrustCost = 1;       // energy per ACCELERATE
constexpr double kTurn = 0.15;          // radians per LEFT (+) or RIGHT (-)
constexpr double kHitDistance = 0.05;   // a missile this close to a ship destroys it
constexpr int kMissileLifetime = 60;    // hit checks of one missile
constexpr double kMissileSpeed = 0.05;  // about, for the lead point

// How sure a shot must be: the predicted miss distance it accepts.
constexpr double kAimTolerance = 0.04;
// How far ahead the safety plans look, and what counts as safe.
constexpr int kSafetySteps = 40;
constexpr double kSafeMissileDistance = 0.09;
constexpr double kSafeWellDistance = 0.2;
// The headings the steering plans aim for.
constexpr int kHeadings = 8;
// A plan's nose counts as pointing at its heading within this angle.
constexpr double kAlignedEnough = 0.6;

double angleBetween(double from, double to) {
  return std::remainder(to - from, 2 * std::numbers::pi);
}

double nose(const Player& ship) {
  return ship.Rotation + std::numbers::pi;
}

Player command(Player ship, bool accelerate, int turn) {
  ship.Rotation += turn * kTurn;
  if (accelerate) {
    ship.VelocityX += kThrust * std::cos(nose(ship));
    ship.VelocityY += kThrust * std::sin(nose(ship));
    ship.Energy -= kThrustCost;
  }
  return ship;
}

// One step of a steering plan: turn toward heading, thrust when the nose
// is close to it.
std::pair<bool, int> steer(const Player& ship, double heading) {
  const double off = angleBetween(nose(ship), heading);
  const int turn = std::abs(off) <= kTurn / 2 ? 0 : (off > 0 ? 1 : -1);
  const bool accelerate = std::abs(off) < kAlignedEnough;
  return {accelerate, turn};
}

struct Outcome {
  int diesAt = std::numeric_limits<int>::max();  // step the well takes the ship
  double missileDistance = 10;                   // closest enemy missile
  double wellDistance = 10;                      // closest approach to the centre
  int thrusts = 0;

  bool safe() const {
    return diesAt == std::numeric_limits<int>::max() && missileDistance > kSafeMissileDistance &&
           wellDistance > kSafeWellDistance;
  }
  // Larger is better: survive longest, then keep the most room, then spend
  // the least.
  double score() const {
    if (diesAt != std::numeric_limits<int>::max()) return -1000.0 + diesAt;
    return std::min(missileDistance, 0.3) + std::min(wellDistance, 0.4) - 0.001 * thrusts;
  }
};

// Flies me under a plan (heading absent: drift) against the threats.
Outcome fly(Player ship, const std::optional<double>& heading,
            const std::vector<std::vector<Missile>>& threats) {
  Outcome outcome;
  for (int step = 1; step <= kSafetySteps; ++step) {
    if (heading) {
      const auto [accelerate, turn] = steer(ship, *heading);
      ship = command(ship, accelerate && ship.Energy > kThrustCost + 1, turn);
      outcome.thrusts += accelerate ? 1 : 0;
    }
    // Running dry is no plan's fault: every ship does in the end.
    if (!(ship.Energy > 1)) break;
    std::optional<Player> next = move(ship);
    if (!next) {
      outcome.diesAt = step;
      break;
    }
    ship = *next;
    outcome.wellDistance = std::min(outcome.wellDistance, std::hypot(ship.X, ship.Y));
    for (const std::vector<Missile>& path : threats) {
      if (static_cast<int>(path.size()) <= step) continue;
      const Missile& m = path[static_cast<std::size_t>(step)];
      outcome.missileDistance =
          std::min(outcome.missileDistance, wrappedDistance(ship.X, ship.Y, m.X, m.Y));
    }
  }
  return outcome;
}

// Whether a missile fired by ship (after its commands and move) meets a
// predicted ship within the tolerance.
bool hits(const Player& moved, const std::vector<std::vector<Player>>& others) {
  Missile missile = shoot(moved, missileKinds::normal).missile;
  for (int step = 1; step < kMissileLifetime; ++step) {
    std::optional<Missile> next = move(std::move(missile));
    if (!next) return false;
    missile = std::move(*next);
    for (const std::vector<Player>& path : others) {
      if (static_cast<int>(path.size()) <= step) continue;
      const Player& o = path[static_cast<std::size_t>(step)];
      if (wrappedDistance(missile.X, missile.Y, o.X, o.Y) < kAimTolerance) return true;
    }
  }
  return false;
}

// The heading from `from` to where a missile at about kMissileSpeed meets
// the earliest reachable ship; absent when none can be reached.
std::optional<double> leadHeading(const Player& from,
                                  const std::vector<std::vector<Player>>& others) {
  std::optional<double> best;
  int bestStep = std::numeric_limits<int>::max();
  for (const std::vector<Player>& path : others) {
    for (std::size_t step = 1; step < path.size() && static_cast<int>(step) < bestStep; ++step) {
      const double dx = wrappedDelta(from.X, path[step].X);
      const double dy = wrappedDelta(from.Y, path[step].Y);
      if (std::hypot(dx, dy) <= kMissileSpeed * static_cast<double>(step) + kHitDistance) {
        best = std::atan2(dy, dx);
        bestStep = static_cast<int>(step);
        break;
      }
    }
  }
  return best;
}

}  // namespace

Choice Hawk::choose(const GameState& state) {
  Choice choice;
  if (!state.You) return choice;
  const Player& me = *state.You;

  othersPaths_.clear();
  for (const std::optional<Player>& other : state.Others) {
    if (!other) continue;
    std::vector<Player>& path = othersPaths_.emplace_back();
    std::optional<Player> ship = other;
    for (int step = 0; step <= kMissileLifetime && ship; ++step) {
      path.push_back(*ship);
      ship = move(*ship);
    }
  }
  threatPaths_.clear();
  for (const std::optional<Missile>& missile : state.Missiles) {
    if (!missile || missile->Owner == me.Id) continue;
    std::vector<Missile>& path = threatPaths_.emplace_back();
    std::optional<Missile> flying = missile;
    for (int step = 0; step <= kSafetySteps && flying; ++step) {
      path.push_back(*flying);
      flying = move(std::move(*flying));
    }
  }

  // Safety first: the safest plan when drifting is not safe.
  const Outcome drift = fly(me, std::nullopt, threatPaths_);
  if (!drift.safe()) {
    Outcome best = drift;
    std::optional<double> bestHeading;
    for (int i = 0; i < kHeadings; ++i) {
      const double heading = 2 * std::numbers::pi * i / kHeadings;
      const Outcome outcome = fly(me, heading, threatPaths_);
      if (outcome.score() > best.score()) {
        best = outcome;
        bestHeading = heading;
      }
    }
    if (bestHeading) {
      std::tie(choice.accelerate, choice.turn) = steer(me, *bestHeading);
      choice.evading = true;
    }
  }

  // Fire when a shot from where the ship will be meets a ship.
  const std::array<int, 3> turns{0, 1, -1};
  for (const int turn : turns) {
    if (choice.evading && turn != choice.turn) continue;
    const std::optional<Player> moved = move(command(me, choice.accelerate, turn));
    if (!moved || moved->Energy <= 20) continue;  // keep the last of it for flying
    if (hits(*moved, othersPaths_)) {
      choice.turn = turn;
      choice.fire = true;
      return choice;
    }
  }
  if (choice.evading) return choice;

  // Otherwise turn toward the lead point of the nearest reachable ship.
  if (const std::optional<double> heading = leadHeading(me, othersPaths_)) {
    const double off = angleBetween(nose(me), *heading);
    if (std::abs(off) > kTurn / 2) choice.turn = off > 0 ? 1 : -1;
  }
  return choice;
}

void Hawk::operator()(const GameState& state, Orders& orders) {
  const Choice choice = choose(state);
  if (choice.accelerate) orders.add(commands::accelerate);
  if (choice.turn > 0) orders.add(commands::left);
  if (choice.turn < 0) orders.add(commands::right);
  if (choice.fire) orders.add(commands::missile);
}

}  // namespace flywild::hawk
