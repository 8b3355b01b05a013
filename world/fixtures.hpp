// Building records in tests and benchmarks with one readable call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "world/records.hpp"

namespace flywild::fixtures {

// A ship at (x, y) with the given velocity, energy, heading and Id.
inline Player ship(double x, double y, double velocityX, double velocityY, double energy,
                   double rotation = 0, std::int64_t id = 0) {
  Player p;
  p.Energy = energy;
  p.Rotation = rotation;
  p.VelocityX = velocityX;
  p.VelocityY = velocityY;
  p.X = x;
  p.Y = y;
  p.Id = id;
  return p;
}

// A missile of the given kind at (x, y) with the given velocity, energy and
// heading.
inline Missile missile(std::string type, double x, double y, double velocityX, double velocityY,
                       double energy, double rotation = 0) {
  Missile m;
  m.Energy = energy;
  m.Rotation = rotation;
  m.VelocityX = velocityX;
  m.VelocityY = velocityY;
  m.X = x;
  m.Y = y;
  m.Type = std::move(type);
  return m;
}

}  // namespace flywild::fixtures
