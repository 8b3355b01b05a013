// Plays what two arena clients send, as arbitrary bytes cut into arbitrary
// reads: their lines are split with the line limit, registered, read as
// commands and played through the game's ticks. Checks that no input can
// break the world: every living ship and every missile stays on the field
// with finite values, and the line limit holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "arena/server/client_lines.hpp"
#include "arena/game/game.hpp"
#include "arena/server/registration.hpp"
#include "arena/game/rules.hpp"

namespace {

using namespace flywild;
using namespace flywild::arena;

void requireOnField(const Entity& body) {
  for (const double value : {body.Energy, body.Rotation, body.VelocityX, body.VelocityY}) {
    if (!std::isfinite(value)) std::abort();
  }
  if (!(body.X >= -1 && body.X <= 1 && body.Y >= -1 && body.Y <= 1)) std::abort();
}

struct Client {
  ClientLines lines;
  std::int64_t ship = 0;  // 0 until registered
  bool dropped = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world = newWorld(size);
  Client clients[2];
  std::int64_t nextShip = 1;
  TickInput input;
  std::size_t at = 0;
  // Each chunk: one byte picks the client (low bit), whether a tick follows
  // (next bit) and the chunk's length (the rest); then the chunk's bytes.
  while (at < size) {
    const std::uint8_t control = data[at++];
    Client& client = clients[control & 1u];
    const std::size_t length = std::min<std::size_t>(size - at, control >> 2u);
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (!client.dropped) {
      const bool within = client.lines.feed(bytes, [&](std::string_view line) {
        if (line.size() > maxLineBytes) std::abort();
        if (client.ship == 0) {
          const std::optional<std::string> name = registrationName(line);
          if (!name) {
            client.dropped = true;
            return false;
          }
          client.ship = nextShip++;
          input.joined.push_back({client.ship, *name});
        } else if (const std::optional<Command> command = commandFromWord(line)) {
          input.commands.push_back({client.ship, *command});
        }
        return true;
      });
      if (!within) {
        client.dropped = true;
        if (client.ship != 0) input.left.push_back(client.ship);
      }
    }
    if (control & 2u) {
      world = step(std::move(world), input);
      input = TickInput{};
      for (const Ship& ship : world.ships) {
        if (ship.state == ShipState::alive) requireOnField(ship.body);
      }
      for (const FlyingMissile& missile : world.missiles) requireOnField(missile.body);
    }
  }
  return 0;
}
