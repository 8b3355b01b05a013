// Decodes arbitrary bytes as one server line and checks that what comes out
// is well formed: numbers finite, lists and references consistent, the same
// line always decoding the same way, and the decoder's direct reader of the
// server's form decoding exactly as the general JSON parser does.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/parse.hpp"
#include "link/parse_detail.hpp"

namespace {

using namespace flywild;

void requireFinite(const Entity& entity) {
  for (const double value :
       {entity.Energy, entity.Rotation, entity.VelocityX, entity.VelocityY, entity.X, entity.Y}) {
    if (!std::isfinite(value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const Message message = parse(line);
  if (message.Gamestate) {
    const GameState& state = *message.Gamestate;
    for (const auto& missile : state.Missiles) {
      if (missile) requireFinite(*missile);
    }
    for (const auto& ship : state.Others) {
      if (ship) requireFinite(*ship);
    }
    if (state.You) requireFinite(*state.You);
  }
  // Decoding is a function of the line alone.
  const Message again = parse(line);
  if (again.Messagetype != message.Messagetype) std::abort();
  if ((again.Gamestate == nullptr) != (message.Gamestate == nullptr)) std::abort();
  if (again.Gamestate && !(*again.Gamestate == *message.Gamestate)) std::abort();
  // Whichever way the line went, the general parser decodes it alike, bit
  // for bit.
  if (!parse_detail::sameDecoding(message, parse_detail::parseAnyForm(line))) std::abort();
  return 0;
}
