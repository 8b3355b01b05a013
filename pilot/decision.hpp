// The pilot's answer to one state: predict a NORMAL shot from the own ship's
// next position against the predicted other ships; fire if it would pass
// close to one, otherwise turn toward the side of its nearest approach and
// thrust, each at random odds.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pilot/random.hpp"
#include "world/records.hpp"

namespace flywild {

// The odds from the command line: a command is sent when a draw below the
// odds gives 0; odds of 0 or less never draw and never send.
struct Odds {
  std::int64_t wandl = 0;   // LEFT
  std::int64_t wandr = 0;   // RIGHT
  std::int64_t thrust = 0;  // ACCELERATE
};

// The commands for one state, in the order they are to be sent: nothing,
// "MISSILE" alone, or up to one "ACCELERATE" followed by up to one "LEFT" or
// "RIGHT". The texts are the constants of world/commands.hpp. Holds at most
// two; a third add() is a programming error.
class Commands {
 public:
  const std::string_view* begin() const { return words_.data(); }
  const std::string_view* end() const { return words_.data() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  void add(std::string_view command) {
    assert(count_ < words_.size());
    words_[count_++] = command;
  }

 private:
  std::array<std::string_view, 2> words_{};
  std::size_t count_ = 0;
};

// What decide() found for one state.
struct Decision {
  Commands commands;
  // How many steps of the prediction loop were begun (0 to 42); lets tests
  // and benchmarks see how far the prediction ran.
  int steps = 0;
};

// Working storage of decide(), kept from one state to the next so that, once
// it has grown to the number of ships, a decision allocates nothing. Holds no
// result: every state starts afresh.
struct Prediction {
  std::vector<std::optional<Player>> others;  // the predicted other ships
};

// Decides the commands for state (which may be null) with the given odds.
// Draws from random only as the rules allow: none when no decision is made,
// none after "MISSILE", none for odds of 0 or less, the thrust draw before
// the turn draw. Reads state without changing it; uses prediction as scratch.
Decision decide(const GameState* state, const Odds& odds, Random& random, Prediction& prediction);

}  // namespace flywild
