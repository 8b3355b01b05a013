// A bot in a few lines: it circles, thrusts away from the well when its
// predicted path would fall in, and fires at every chance. Build it against
// the installed library: cmake -S . -B build && cmake --build build.
#include "bot/bot.hpp"
#include "world/motion.hpp"

using namespace flywild;

int main(int argc, char** argv) {
  return runBot(argc, argv, "starter", [](const GameState& state, Orders& orders) {
    if (!state.You) return;
    // Drift 30 steps ahead with the world model: absent means the well.
    std::optional<Player> ship = state.You;
    for (int step = 0; step < 30 && ship; ++step) ship = move(*ship);
    if (!ship) orders.add(commands::accelerate);
    orders.add(commands::left);
    orders.add(commands::missile);
  });
}
