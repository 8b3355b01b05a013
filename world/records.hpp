// The records of one state of the game. Field names are also the keys of the
// server's JSON. Records are plain values: the motion rules take a copy and
// return fresh records, and a decoded GameState is never changed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flywild {

// The part every body shares. A record made by the decoder starts all zero,
// so a key missing from the JSON leaves its field at zero.
struct Entity {
  double Energy = 0;     // fuel; motion and firing spend it
  double Rotation = 0;   // heading; radians for missiles after decoding
  double VelocityX = 0;  // displacement along X per step
  double VelocityY = 0;  // displacement along Y per step
  double X = 0;          // position along X, -1 to 1, wrapping
  double Y = 0;          // position along Y, -1 to 1, wrapping
  std::int64_t Id = 0;   // given by the server; carried, never interpreted

  friend bool operator==(const Entity&, const Entity&) = default;
};

// A ship: the common part and nothing else. It embeds Entity (no virtual
// functions) so that a ship's fields read as ship.X, as the server names them.
struct Player : Entity {
  friend bool operator==(const Player&, const Player&) = default;
};

// A missile: the common part, its owner and its kind ("NORMAL", "SEEKING",
// "MINE" or any other text the server sends).
struct Missile : Entity {
  std::int64_t Owner = 0;
  std::string Type;

  friend bool operator==(const Missile&, const Missile&) = default;
};

// One state of the game. Any entry of the lists, and You, may be absent;
// every reader skips absent entries.
struct GameState {
  std::vector<std::optional<Missile>> Missiles;
  std::vector<std::optional<Player>> Others;
  std::optional<Player> You;

  friend bool operator==(const GameState&, const GameState&) = default;
};

// A GameState travels between threads as a unique owner: the sender gives it
// up when the send completes, and nobody changes it after decoding.
using GameStatePtr = std::unique_ptr<const GameState>;

// One decoded line from the server. Gamestate is null when the line carried
// none (or did not decode); Messagetype is carried, not acted on.
struct Message {
  std::unique_ptr<GameState> Gamestate;
  std::string Messagetype;
};

}  // namespace flywild
