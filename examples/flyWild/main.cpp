// flyWild: an autonomous player for the networked space-combat game, built on
// the bot library (bot/bot.hpp): the library connects, registers and runs the
// receiver, the mailbox and the dispatcher as fibers on two system threads,
// and runs flyWild's own pilot thread (pilot/pilot.hpp) beside them; flyWild
// adds its three odds options and its greeting. main returns with status 2
// (bad command line) or 1 (no connection); once connected only the receiver
// ends the process, with status 0, once the link is lost (link/receiver.hpp).
#include "bot/bot.hpp"
#include "examples/flyWild/bot_options.hpp"
#include "pilot/pilot.hpp"

int main(int argc, char** argv) {
  using namespace flywild;
  BotProgram program{botOptions(argc > 0 ? argv[0] : "flyWild"),
                     "okay - let's do this",
                     {},
                     [](const OptionSet& options, Channel<GameStatePtr>& dcworld,
                        Channel<std::string_view>& cmd, Channel<bool>& kill) {
                       flyWild(dcworld, cmd, kill, options.integer("wandl"),
                               options.integer("wandr"), options.integer("thrust"));
                     }};
  return runBot(argc, argv, std::move(program));
}
