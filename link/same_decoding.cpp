/*
 * Tells whether two decoded messages agree exactly, descending from message to game state to lists
 * and records and stopping at the first difference.
 */
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/parse_detail.hpp"

namespace flywild::parse_detail {
namespace {

// Comparing bits makes a NaN match an identical NaN, and keeps 0.0 apart from -0.0; == would do
// neither.
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameEntity(const Entity& a, const Entity& b) {
  return sameBits(a.Energy, b.Energy) && sameBits(a.Rotation, b.Rotation) &&
         sameBits(a.VelocityX, b.VelocityX) && sameBits(a.VelocityY, b.VelocityY) &&
         sameBits(a.X, b.X) && sameBits(a.Y, b.Y) && a.Id == b.Id;
}

bool sameRecord(const Player& a, const Player& b) {
  return sameEntity(a, b);
}

bool sameRecord(const Missile& a, const Missile& b) {
  return sameEntity(a, b) && a.Owner == b.Owner && a.Type == b.Type;
}

template <class Record>
bool sameEntry(const std::optional<Record>& a, const std::optional<Record>& b) {
  // Two absent entries match. Once presence agrees, testing a alone guards both dereferences.
  return a.has_value() == b.has_value() && (!a || sameRecord(*a, *b));
}

// Order and gaps count: {absent, p} differs from {p, absent} and from {p}.
template <class Record>
bool sameList(const std::vector<std::optional<Record>>& a,
              const std::vector<std::optional<Record>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameEntry(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool sameDecoding(const Message& a, const Message& b) {
  if (a.Messagetype != b.Messagetype) return false;
  // After this line both states are null or neither is, so checking a alone also covers b.
  if ((a.Gamestate == nullptr) != (b.Gamestate == nullptr)) return false;
  if (!a.Gamestate) return true;
  const GameState& x = *a.Gamestate;
  const GameState& y = *b.Gamestate;
  return sameList(x.Missiles, y.Missiles) && sameList(x.Others, y.Others) &&
         sameEntry(x.You, y.You);
}

}  // namespace flywild::parse_detail
