// The rules of the arena's game and the limits of its protocol, in one place.
// Every number the arena plays by is named here; the motion of ships and
// missiles between commands is the bot's own model (world/motion.hpp,
// world/missile.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "world/field.hpp"
#include "world/missile.hpp"

namespace flywild::arena {

// Commands. ACCELERATE adds thrustPerCommand to the velocity along the nose
// (the direction missiles fly, Rotation + pi) and costs thrustEnergyCost;
// LEFT adds turnPerCommand to Rotation, RIGHT subtracts it. Each command
// counts at most once per ship per tick.
inline constexpr double thrustPerCommand = 0.003;
inline constexpr double thrustEnergyCost = 1;
inline constexpr double turnPerCommand = 0.15;

// Firing: the kind every MISSILE command fires, and the fewest ticks between
// two shots of one ship.
inline constexpr std::string_view missileType = missileKinds::normal;
inline constexpr std::int64_t fireCooldownTicks = 5;

// A missile within this distance of a ship other than its owner (measured to
// the nearest image across the wrap) destroys both.
inline constexpr double hitDistance = 0.05;

// A missile fired at tick t is removed at tick t + missileLifetimeTicks; the
// state of tick t + missileLifetimeTicks - 1 is the last that shows it.
inline constexpr std::int64_t missileLifetimeTicks = 60;

// Respawning: a dead ship comes back respawnDelayTicks after its death, at
// rest, with a random rotation and spawnEnergy, at a random position at
// least spawnMinCentreDistance from the centre and spawnMinShipDistance from
// every living ship. After spawnAttempts draws without such a place, the
// drawn place farthest from the other ships is taken.
inline constexpr std::int64_t respawnDelayTicks = 60;
inline constexpr double spawnEnergy = 1000;
inline constexpr double spawnMinCentreDistance = 0.3;
inline constexpr double spawnMinShipDistance = 0.2;
inline constexpr int spawnAttempts = 1000;

// The field runs from -kFieldEdge to kFieldEdge on each axis and wraps.
inline constexpr double fieldWidth = 2 * kFieldEdge;

// Protocol limits. A line longer than maxLineBytes (without its line feed)
// disconnects its client; a registration name has 1 to maxNameBytes
// printable bytes; a client that has not registered within
// registrationTimeout is disconnected without a word.
inline constexpr std::size_t maxLineBytes = 4096;
inline constexpr std::size_t maxNameBytes = 32;
inline constexpr std::chrono::milliseconds registrationTimeout{5000};

// Program defaults and limits.
inline constexpr std::uint16_t defaultPort = 54321;
inline constexpr int defaultTickRate = 30;
inline constexpr int maxTickRate = 1000;
inline constexpr int defaultDurationSeconds = 60;
inline constexpr int maxFramesPerSecond = 30;

}  // namespace flywild::arena
