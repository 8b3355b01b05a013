// A bot on the installed form of the bot library, for its end-to-end tests.
// Its decision logs "deciding N" (N the own ship's Id) and sends ACCELERATE;
// for the ship Id 1 it first waits until a byte can be read from the FIFO
// named by -gate, so that a test can hold the pilot while states arrive.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bot/bot.hpp"
#include "support/log/log.hpp"

int main(int argc, char** argv) {
  using namespace flywild;
  OptionSet options = standardOptions(argc > 0 ? argv[0] : "gated_bot", "gated");
  options.addText("gate", "", "a FIFO the decision on ship 1 waits on");
  BotProgram program{std::move(options), "", [](const OptionSet& parsed) -> Decide {
                       return [gate = parsed.text("gate")](const GameState& state, Orders& orders) {
                         if (!state.You) return;
                         logf("deciding {}", state.You->Id);
                         if (state.You->Id == 1 && !gate.empty()) {
                           const int fifo = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
                           char byte = 0;
                           if (fifo >= 0) {
                             [[maybe_unused]] const ssize_t got = ::read(fifo, &byte, 1);
                             ::close(fifo);
                           }
                         }
                         orders.add(commands::accelerate);
                       };
                     }};
  return runBot(argc, argv, std::move(program));
}
