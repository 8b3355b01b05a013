#include "examples/hawk/hawk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <tuple>
#include <utility>

#include "world/commands.hpp"
#include "world/field.hpp"
#include "world/missile.hpp"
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
constexpr int kSafetySteps = kThreatSteps;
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

// The sine and cosine of a turn.
const double kTurnCos = std::cos(kTurn);
const double kTurnSin = std::sin(kTurn);

// The unit vector along the ship's nose: once a state, so that turned
// noses need no trigonometry.
Point noseVector(const Player& ship) {
  return {std::cos(nose(ship)), std::sin(nose(ship))};
}

// The nose vector after turn (+1 LEFT, -1 RIGHT, 0 none).
Point turned(const Point& nose, int turn) {
  if (turn == 0) return nose;
  const double sign = turn > 0 ? 1 : -1;
  return {nose.x * kTurnCos - nose.y * sign * kTurnSin,
          nose.x * sign * kTurnSin + nose.y * kTurnCos};
}

// The ship after its commands, its nose vector after them given.
Player command(Player ship, bool accelerate, int turn, const Point& turnedNose) {
  ship.Rotation += turn * kTurn;
  if (accelerate) {
    ship.VelocityX += kThrust * turnedNose.x;
    ship.VelocityY += kThrust * turnedNose.y;
    ship.Energy -= kThrustCost;
  }
  return ship;
}

// The turn toward direction (not necessarily a unit vector) from the nose:
// none when the nose is within half a turn of it.
int turnToward(const Point& nose, const Point& direction) {
  static const double kHalfTurnCos = std::cos(kTurn / 2);
  const double along = nose.x * direction.x + nose.y * direction.y;
  const double across = nose.x * direction.y - nose.y * direction.x;
  if (along >= std::sqrt(direction.x * direction.x + direction.y * direction.y) * kHalfTurnCos) {
    return 0;
  }
  return across > 0 ? 1 : -1;
}

// One step of a steering plan: turn toward heading, thrust when the nose
// is close to it.
std::pair<bool, int> steer(const Player& ship, double heading) {
  const double off = angleBetween(nose(ship), heading);
  const int turn = std::abs(off) <= kTurn / 2 ? 0 : (off > 0 ? 1 : -1);
  const bool accelerate = std::abs(off) < kAlignedEnough;
  return {accelerate, turn};
}

// The world model's steps (world/motion.hpp, world/missile.hpp) without
// their trigonometry: the pull of the centre along (-X, -Y) is X / Energy
// for a ship and X / 1000 for a missile, and a NORMAL missile's heading is
// its velocity's direction. Equal to the model's up to rounding, which is
// all a prediction needs, at a fraction of the cost. False when the body is
// gone (the well, or a ship out of energy).
constexpr double kShipSpeedLimit = 0.05;
constexpr double kMissileSpeedLimit = 0.05;
constexpr double kMissileSquaredSpeedLimit = 0.0025;

double limit(double velocity) {
  return std::clamp(velocity, -kShipSpeedLimit, kShipSpeedLimit);
}

bool drift(Player& ship) {
  if (!(ship.Energy > 0) || ship.X * ship.X + ship.Y * ship.Y < kWellRadius * kWellRadius) {
    return false;
  }
  const double pull = 1 / ship.Energy;
  ship.VelocityX = limit(ship.VelocityX - ship.X * pull);
  ship.VelocityY = limit(ship.VelocityY - ship.Y * pull);
  ship.X = wrapAtEdge(ship.X + ship.VelocityX);
  ship.Y = wrapAtEdge(ship.Y + ship.VelocityY);
  ship.Energy -= 1;
  return true;
}

// A NORMAL missile's launch speed and energy (world/missile.hpp).
constexpr double kShotSpeed = 0.05;
constexpr double kShotEnergy = 1000;
// Per step: the centre's pull per unit of distance, the drag's factor without
// fuel, and the thrust per unit of energy of NORMAL and SEEKING missiles.
constexpr double kMissilePull = 1.0 / 1000;
constexpr double kMissileDrag = 1 / 1.01;
constexpr double kNormalThrust = 1.0 / 1000000;
constexpr double kSeekingThrust = 1.0 / 100000;

// A missile in flight, for predictions: the world model's move()
// (world/missile.hpp) without its trigonometry, as for ships: the pull of
// the centre along (-X, -Y) is X / 1000, a missile over the speed limit is
// scaled back to it, a NORMAL missile thrusts along its velocity and the
// other kinds along their fixed heading, whose sine and cosine are worked out
// once per flight. Equal to the model's up to rounding.
struct Flight {
  enum class Kind { normal, seeking, mine, other };

  double x;
  double y;
  double velocityX;
  double velocityY;
  double energy;
  Kind kind;
  double headingCos = 0;
  double headingSin = 0;
  bool atSpeedLimit = false;  // the velocity is at the limit already

  static Flight of(const Missile& missile) {
    Kind kind = Kind::other;
    if (missile.Type == missileKinds::normal) {
      kind = Kind::normal;
    } else if (missile.Type == missileKinds::seeking) {
      kind = Kind::seeking;
    } else if (missile.Type == missileKinds::mine) {
      kind = Kind::mine;
    }
    Flight flight{missile.X, missile.Y, missile.VelocityX, missile.VelocityY, missile.Energy, kind};
    if (kind == Kind::seeking || kind == Kind::mine) {
      flight.headingCos = std::cos(missile.Rotation);
      flight.headingSin = std::sin(missile.Rotation);
    }
    return flight;
  }

  // A NORMAL missile fired by ship, as shoot() (world/missile.hpp) fires it,
  // with the nose's unit vector given.
  static Flight shotFrom(const Player& ship, const Point& nose) {
    return {ship.X, ship.Y, kShotSpeed * nose.x, kShotSpeed * nose.y, kShotEnergy, Kind::normal};
  }

  // One step; false when the missile is gone into the well.
  bool step() {
    if (x * x + y * y < kWellRadius * kWellRadius) return false;
    if (!atSpeedLimit) {
      const double speedSquared = velocityX * velocityX + velocityY * velocityY;
      if (speedSquared > kMissileSquaredSpeedLimit) {
        const double scale = kMissileSpeedLimit / std::sqrt(speedSquared);
        velocityX *= scale;
        velocityY *= scale;
      }
    }
    atSpeedLimit = false;
    velocityX -= x * kMissilePull;
    velocityY -= y * kMissilePull;
    x = wrapAtEdge(x + velocityX);
    y = wrapAtEdge(y + velocityY);
    if (energy < 10) {
      velocityX *= kMissileDrag;
      velocityY *= kMissileDrag;
      return true;
    }
    switch (kind) {
      case Kind::normal: {
        energy -= 50;
        // The thrust lengthens the velocity by energy / 1000000; the next
        // step's speed limit would only scale it back along the same line,
        // so it is applied here at once, with one division for both.
        const double speed = std::sqrt(velocityX * velocityX + velocityY * velocityY);
        if (speed > 0) {
          const double thrusted = speed + energy * kNormalThrust;
          atSpeedLimit = thrusted * thrusted > kMissileSquaredSpeedLimit;
          const double scale = (atSpeedLimit ? kMissileSpeedLimit : thrusted) / speed;
          velocityX *= scale;
          velocityY *= scale;
        }
        break;
      }
      case Kind::seeking: {
        energy -= 50;
        const double thrust = energy * kSeekingThrust;
        velocityX += thrust * headingCos;
        velocityY += thrust * headingSin;
        break;
      }
      case Kind::mine:
        velocityX += 0.0005 * headingCos;
        velocityY += 0.0005 * headingSin;
        energy -= 1;
        energy -= 50;
        break;
      case Kind::other:
        energy -= 50;
        break;
    }
    return true;
  }
};

double squaredGap(const Point& a, double x, double y) {
  const double dx = wrappedDelta(a.x, x);
  const double dy = wrappedDelta(a.y, y);
  return dx * dx + dy * dy;
}

// How far a body can move across the wrap in one step, from its first
// predicted position on (positions on the field): a ship's velocity is held
// to kShipSpeedLimit on each axis; a missile's speed to kMissileSpeedLimit
// before the centre's pull of at most the field's diagonal over 1000 is
// added. Rounded up.
constexpr double kLongestShipStep = 0.0708;
constexpr double kLongestMissileStep = 0.0515;

// The inverse of a closing distance per step for stepsApart(), rounded
// down, so that a product with it never exceeds the quotient.
double closingInverse(double closing) {
  return 1 / (closing * (1 + 1e-9));
}

// For two bodies that are sqrt(gapSquared) apart now and close in on each
// other by at most `closing` a step (given as closingInverse(closing)): how
// many of the next steps they stay farther apart than `bar` for certain (a
// margin covers rounding), so that those steps need no test. 0 when unsure
// (NaN among them).
int stepsApart(double gapSquared, double bar, double inverseOfClosing) {
  const double room = std::sqrt(gapSquared) - bar - 1e-9;
  if (!(room > 0)) return 0;
  return static_cast<int>(std::min(room * inverseOfClosing, 1000.0));
}

// Room from the closest enemy missile beyond this counts no more in a plan's
// score, so a plan's threats need testing only where they might come closer.
constexpr double kRoomCounted = 0.3;

// A plan's score from its closest enemy missile and closest approach to the
// centre (both squared) and its thrusts: larger is better. Never larger for
// a longer flight of the same plan, whose minima only shrink and whose
// thrusts only grow.
double roomScore(double nearestSquared, double wellSquared, int thrusts) {
  return std::min(std::sqrt(nearestSquared), kRoomCounted) + std::min(std::sqrt(wellSquared), 0.4) -
         0.001 * thrusts;
}

struct Outcome {
  int diesAt = std::numeric_limits<int>::max();  // step the well takes the ship
  double nearestSquared = 100;                   // closest enemy missile
  double wellSquared = 100;                      // closest approach to the centre
  int thrusts = 0;

  bool safe() const {
    return diesAt == std::numeric_limits<int>::max() &&
           std::sqrt(nearestSquared) > kSafeMissileDistance &&
           std::sqrt(wellSquared) > kSafeWellDistance;
  }
  // Larger is better: survive longest, then keep the most room, then spend
  // the least.
  double score() const {
    if (diesAt != std::numeric_limits<int>::max()) return -1000.0 + diesAt;
    return roomScore(nearestSquared, wellSquared, thrusts);
  }
};

// Flies the ship under a plan (heading absent: drift) against the threats.
// The nose is carried as an angle and a unit vector (startNose, that of
// the ship's nose, for a steering plan) turned by a fixed rotation, so that
// a step of a plan needs no trigonometry. A threat is
// tested only at steps where it might come closer than the closest so far.
// Absent once the plan's score can no longer exceed `toBeat` (whose default
// never stops a plan).
template <class Threats>
std::optional<Outcome> flyPlan(Player ship, const std::optional<double>& heading,
                               const Point& startNose, const Threats& threats, int threatCount,
                               double toBeat = -std::numeric_limits<double>::infinity()) {
  static const double turnCos = std::cos(kTurn);
  static const double turnSin = std::sin(kTurn);
  Outcome outcome;
  std::array<int, kMostThreats> nextTest{};
  int soonest = 1;  // the first step at which a threat is to be tested
  // The room that still counts: the closest threat so far, at most kRoomCounted.
  double bar = kRoomCounted;
  static const double kClosingInverse = closingInverse(kLongestShipStep + kLongestMissileStep);
  double noseAngle = nose(ship);
  double noseX = startNose.x;
  double noseY = startNose.y;
  for (int step = 1; step <= kSafetySteps; ++step) {
    if (heading) {
      double off = *heading - noseAngle;
      while (off > std::numbers::pi) off -= 2 * std::numbers::pi;
      while (off < -std::numbers::pi) off += 2 * std::numbers::pi;
      if (std::abs(off) > kTurn / 2) {
        const double sign = off > 0 ? 1 : -1;
        noseAngle += sign * kTurn;
        const double x = noseX * turnCos - noseY * sign * turnSin;
        noseY = noseX * sign * turnSin + noseY * turnCos;
        noseX = x;
      }
      if (std::abs(off) < kAlignedEnough && ship.Energy > kThrustCost + 1) {
        ship.VelocityX += kThrust * noseX;
        ship.VelocityY += kThrust * noseY;
        ship.Energy -= kThrustCost;
        ++outcome.thrusts;
      }
    }
    // Running dry is no plan's fault: every ship does in the end.
    if (!(ship.Energy > 1)) break;
    if (!drift(ship)) {
      outcome.diesAt = step;
      break;
    }
    outcome.wellSquared = std::min(outcome.wellSquared, ship.X * ship.X + ship.Y * ship.Y);
    if (step >= soonest) {
      soonest = kSafetySteps + 1;
      for (int i = 0; i < threatCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (threats[at].steps < step) continue;
        if (step >= nextTest[at]) {
          const double gapSquared = squaredGap(threats[at].at[step], ship.X, ship.Y);
          if (gapSquared < outcome.nearestSquared) {
            outcome.nearestSquared = gapSquared;
            bar = std::min(std::sqrt(gapSquared), kRoomCounted);
          }
          nextTest[at] = step + 1 + stepsApart(gapSquared, bar, kClosingInverse);
        }
        soonest = std::min(soonest, nextTest[at]);
      }
    }
    if (toBeat > -std::numeric_limits<double>::infinity() &&
        roomScore(outcome.nearestSquared, outcome.wellSquared, outcome.thrusts) <= toBeat) {
      return std::nullopt;
    }
  }
  return outcome;
}

// How many steps a shot is followed: its hit checks, within the targets'
// paths.
constexpr int kShotSteps = std::min(kMissileLifetime - 1, kTargetSteps);

// A missile fired by the ship (after its commands and move), followed step
// by step until it meets a predicted ship within the tolerance (hit) or can
// no longer meet one (missed). A target is tested only at steps where it
// might be within reach, and the flight ends once no target can be.
struct ShotTest {
  enum class Result { flying, hit, missed };

  Flight missile;
  int turn = 0;
  Result result = Result::flying;
  std::array<int, kMostTargets> nextTest{};
  int soonest = 1;  // the first step at which a target is to be tested

  template <class Targets>
  void advance(int step, const Targets& targets, int targetCount) {
    if (!missile.step()) {
      result = Result::missed;
      return;
    }
    if (step < soonest) return;
    soonest = kShotSteps + 1;
    for (int i = 0; i < targetCount; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (targets[at].steps < step) continue;
      if (step >= nextTest[at]) {
        const double gapSquared = squaredGap(targets[at].at[step], missile.x, missile.y);
        if (gapSquared < kAimTolerance * kAimTolerance) {
          result = Result::hit;
          return;
        }
        nextTest[at] = step + 1 + stepsApart(gapSquared, kAimTolerance, targets[at].closingInverse);
      }
      if (nextTest[at] <= targets[at].steps) soonest = std::min(soonest, nextTest[at]);
    }
    if (soonest > kShotSteps) result = Result::missed;
  }
};

// The first of the shots, in their order, that hits; absent when none does.
// The shots fly side by side, a step of each in turn, so that their
// independent chains of arithmetic overlap, until the first in order that
// is not a miss has hit or all have ended.
template <class Targets>
std::optional<int> firstHit(std::span<ShotTest> shots, const Targets& targets, int targetCount) {
  for (int step = 1; step <= kShotSteps; ++step) {
    for (ShotTest& shot : shots) {
      if (shot.result == ShotTest::Result::flying) shot.advance(step, targets, targetCount);
    }
    for (const ShotTest& shot : shots) {
      if (shot.result == ShotTest::Result::missed) continue;
      if (shot.result == ShotTest::Result::hit) return shot.turn;
      break;
    }
  }
  return std::nullopt;
}

// The direction from `from` to where a missile at about kMissileSpeed meets
// the earliest reachable ship; absent when none can be reached.
template <class Targets>
std::optional<Point> leadDirection(const Player& from, const Targets& targets, int targetCount) {
  std::optional<Point> best;
  int bestStep = std::numeric_limits<int>::max();
  for (int i = 0; i < targetCount; ++i) {
    for (int step = 1; step <= targets[i].steps && step < bestStep; ++step) {
      const double dx = wrappedDelta(from.X, targets[i].at[step].x);
      const double dy = wrappedDelta(from.Y, targets[i].at[step].y);
      const double reach = kMissileSpeed * step + kHitDistance;
      if (dx * dx + dy * dy <= reach * reach) {
        best = Point{dx, dy};
        bestStep = step;
        break;
      }
    }
  }
  return best;
}

// Keeps the `most` entries with the smallest keys, in order of key.
template <std::size_t Most>
struct Nearest {
  std::array<std::pair<double, std::size_t>, Most> entries{};
  std::size_t count = 0;

  void offer(double key, std::size_t index) {
    if (count == Most && key >= entries[Most - 1].first) return;
    std::size_t at = count < Most ? count++ : Most - 1;
    while (at > 0 && entries[at - 1].first > key) {
      entries[at] = entries[at - 1];
      --at;
    }
    entries[at] = {key, index};
  }
};

// Enemy missiles that pass farther than this going straight are left out.
constexpr double kThreatScreen = 0.35;
constexpr double kThreatScreenSquared = kThreatScreen * kThreatScreen;

// How close (squared) an enemy missile comes to the ship within the safety
// horizon if both went straight on: a cheap test of which missiles are
// worth flying. kThreatScreenSquared for one that clearly passes farther,
// found without a division (most missiles of a crowded field are).
double straightMissSquared(const Player& me, const Missile& missile) {
  const double dx = wrappedDelta(me.X, missile.X);
  const double dy = wrappedDelta(me.Y, missile.Y);
  const double vx = missile.VelocityX - me.VelocityX;
  const double vy = missile.VelocityY - me.VelocityY;
  const double speedSquared = vx * vx + vy * vy;
  const double along = dx * vx + dy * vy;
  // Closing within the horizon: the closest approach off the line of
  // flight is (|d|^2 speed^2 - along^2) / speed^2.
  if (along < 0 && -along < kSafetySteps * speedSquared &&
      (dx * dx + dy * dy) * speedSquared - along * along >
          kThreatScreenSquared * speedSquared * 1.0001) {
    return kThreatScreenSquared;
  }
  double t = speedSquared > 0 ? -along / speedSquared : 0;
  t = std::clamp(t, 0.0, static_cast<double>(kSafetySteps));
  const double missX = dx + vx * t;
  const double missY = dy + vy * t;
  return missX * missX + missY * missY;
}

// Flies bodies side by side, a step of each in turn, so that their
// independent chains of arithmetic overlap: paths[i] takes bodies[i]'s
// positions, `steps` of them at most. Step(body) moves a body and says
// whether it is still there; after(i, body) sees each new position.
template <int Steps, class Body, class Step, class After>
void flySideBySide(std::span<Body> bodies, std::span<Path<Steps>> paths, Step step, After after) {
  std::array<bool, 8> flying{};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    flying[i] = true;
    paths[i].steps = 0;
  }
  for (int at = 1; at <= Steps; ++at) {
    bool any = false;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      if (!flying[i]) continue;
      if (!step(bodies[i])) {
        flying[i] = false;
        continue;
      }
      paths[i].steps = at;
      after(i, bodies[i]);
      any = true;
    }
    if (!any) break;
  }
}

// The nearest ships' drift into targets: their paths and longest steps.
void flyTargets(const GameState& state, const Nearest<kMostTargets>& nearest,
                std::array<Path<kTargetSteps>, kMostTargets>& targets) {
  std::array<Player, kMostTargets> ships{};
  std::array<double, kMostTargets> longestSquared{};
  const std::size_t count = nearest.count;
  for (std::size_t t = 0; t < count; ++t) {
    ships[t] = *state.Others[nearest.entries[t].second];
    targets[t].at[0] = {ships[t].X, ships[t].Y};
  }
  flySideBySide<kTargetSteps>(
      std::span(ships.data(), count), std::span(targets.data(), count),
      [](Player& ship) { return drift(ship); },
      [&](std::size_t t, const Player& ship) {
        Path<kTargetSteps>& path = targets[t];
        path.at[static_cast<std::size_t>(path.steps)] = {ship.X, ship.Y};
        // The step from the first predicted position on: that from the
        // state's position may start off the field.
        if (path.steps > 1) {
          longestSquared[t] = std::max(
              longestSquared[t], ship.VelocityX * ship.VelocityX + ship.VelocityY * ship.VelocityY);
        }
      });
  for (std::size_t t = 0; t < count; ++t) {
    targets[t].longestStep = std::sqrt(longestSquared[t]);
    targets[t].closingInverse =
        closingInverse(kLongestMissileStep + targets[t].longestStep * 1.000001);
  }
}

// The most threatening enemy missiles' flights into threats.
void flyThreats(const GameState& state, const Nearest<kMostThreats>& nearest,
                std::array<Path<kThreatSteps>, kMostThreats>& threats) {
  std::array<Flight, kMostThreats> flights{};
  const std::size_t count = nearest.count;
  for (std::size_t t = 0; t < count; ++t) {
    flights[t] = Flight::of(*state.Missiles[nearest.entries[t].second]);
    threats[t].at[0] = {flights[t].x, flights[t].y};
  }
  flySideBySide<kThreatSteps>(
      std::span(flights.data(), count), std::span(threats.data(), count),
      [](Flight& flight) { return flight.step(); },
      [&](std::size_t t, const Flight& flight) {
        Path<kThreatSteps>& path = threats[t];
        path.at[static_cast<std::size_t>(path.steps)] = {flight.x, flight.y};
      });
}

}  // namespace

Choice Hawk::choose(const GameState& state) {
  Choice choice;
  if (!state.You) return choice;
  const Player& me = *state.You;
  const Point facing = noseVector(me);

  Nearest<kMostTargets> nearestShips;
  for (std::size_t i = 0; i < state.Others.size(); ++i) {
    const std::optional<Player>& other = state.Others[i];
    if (!other) continue;
    nearestShips.offer(squaredGap({me.X, me.Y}, other->X, other->Y), i);
  }
  targetCount_ = static_cast<int>(nearestShips.count);
  flyTargets(state, nearestShips, targets_);

  Nearest<kMostThreats> nearestThreats;
  for (std::size_t i = 0; i < state.Missiles.size(); ++i) {
    const std::optional<Missile>& missile = state.Missiles[i];
    if (!missile || missile->Owner == me.Id) continue;
    const double missSquared = straightMissSquared(me, *missile);
    if (missSquared < kThreatScreenSquared) nearestThreats.offer(missSquared, i);
  }
  threatCount_ = static_cast<int>(nearestThreats.count);
  flyThreats(state, nearestThreats, threats_);

  // Safety first: the safest plan when drifting is not safe.
  const Outcome drifting = *flyPlan(me, std::nullopt, {}, threats_, threatCount_);
  if (!drifting.safe()) {
    double bestScore = drifting.score();
    std::optional<double> bestHeading;
    for (int i = 0; i < kHeadings; ++i) {
      const double heading = 2 * std::numbers::pi * i / kHeadings;
      const std::optional<Outcome> outcome =
          flyPlan(me, heading, facing, threats_, threatCount_, bestScore);
      if (outcome && outcome->score() > bestScore) {
        bestScore = outcome->score();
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
  std::array<ShotTest, turns.size()> shots{};
  std::size_t shotCount = 0;
  for (const int turn : turns) {
    if (choice.evading && turn != choice.turn) continue;
    const Point turnedNose = turned(facing, turn);
    Player moved = command(me, choice.accelerate, turn, turnedNose);
    if (!drift(moved) || moved.Energy <= 20) continue;  // keep the last of it for flying
    shots[shotCount++] = {Flight::shotFrom(moved, turnedNose), turn};
  }
  if (const std::optional<int> turn =
          firstHit(std::span(shots.data(), shotCount), targets_, targetCount_)) {
    choice.turn = *turn;
    choice.fire = true;
    return choice;
  }
  if (choice.evading) return choice;

  // Otherwise turn toward the lead point of the nearest reachable ship.
  if (const std::optional<Point> direction = leadDirection(me, targets_, targetCount_)) {
    choice.turn = turnToward(facing, *direction);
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
