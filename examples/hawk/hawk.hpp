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
#include <optional>
#include <vector>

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

// The decision with its working storage, kept between states so that a
// decision allocates nothing once it has grown to the number of bodies.
class Hawk {
 public:
  // The choice for state; reads the state without changing it.
  Choice choose(const GameState& state);

  // choose(), as commands in the order the server applies them.
  void operator()(const GameState& state, Orders& orders);

 private:
  std::vector<std::vector<Player>> othersPaths_;   // each other ship's drift, step by step
  std::vector<std::vector<Missile>> threatPaths_;  // each enemy missile's flight
};

}  // namespace flywild::hawk
