// hawk's decision: a bot that plays for kills and stays alive.
//   Safety: it flies its own path ahead with the world model, under a few
//   plans (drift, or steer toward one of eight headings and thrust when the
//   nose points there), against the well and every enemy missile's predicted
//   flight; when drifting is unsafe it takes the first step of the safest
//   plan.
//   Aim: it fires only when a missile, flown with the model from where the
//   ship will be, meets a ship's predicted path within the hit distance;
//   otherwise it turns toward the lead point of the ship it can reach first.
//   Energy: thrust and missiles cost energy and a ship dies when it runs dry,
//   so it thrusts only to get safe and fires only at a predicted hit.
#pragma once

#include <array>

#include "bot/bot.hpp"
#include "world/records.hpp"

namespace flywild::hawk {

// What to do for one state.
struct Choice {
  bool accelerate = false;
  int turn = 0;  // +1 LEFT, -1 RIGHT, 0 none
  bool fire = false;
  bool evading = false;  // drifting was unsafe: the turn and thrust are the safety plan's
};

// A position on the field, for predicted paths.
struct Point {
  double x = 0;
  double y = 0;
};

// How many bodies the decision looks at, and how far ahead: the nearest
// ships and the most threatening enemy missiles, so that a state with a
// hundred ships and a thousand missiles costs little more than a small one.
inline constexpr int kMostTargets = 3;
inline constexpr int kTargetSteps = 30;
inline constexpr int kMostThreats = 5;
inline constexpr int kThreatSteps = 30;

// A predicted path: where a body is after each step; `steps` are valid
// (fewer than the array holds when the body is gone before). longestStep
// bounds the distance across the wrap between any two successive positions
// from step 1 on (kept for ships' paths only).
template <int Steps>
struct Path {
  std::array<Point, Steps + 1> at{};
  int steps = 0;
  double longestStep = 0;
  double closingInverse = 0;  // of a shot's and the ship's longest steps together
};

// The decision with its working storage, kept between states; a decision
// allocates nothing.
class Hawk {
 public:
  // The choice for state; reads the state without changing it.
  Choice choose(const GameState& state);

  // choose(), as commands in the order the server applies them.
  void operator()(const GameState& state, Orders& orders);

 private:
  std::array<Path<kTargetSteps>, kMostTargets> targets_;  // the nearest ships' drift
  int targetCount_ = 0;
  std::array<Path<kThreatSteps>, kMostThreats> threats_;  // enemy missiles' flight
  int threatCount_ = 0;
};

}  // namespace flywild::hawk
