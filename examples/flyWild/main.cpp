// flyWild: an autonomous player for the networked space-combat game, built on
// the bot library (bot/bot.hpp): the library connects, registers and runs the
// receiver, the mailbox, the pilot and the dispatcher as fibers on two system
// threads; flyWild adds its three odds options, its greeting and its decision
// (pilot/decision.hpp). main returns with status 2 (bad command line) or 1 (no
// connection); once connected only the receiver ends the process, with
// status 0, once the link is lost (link/receiver.hpp).
#include "bot/bot.hpp"
#include "examples/flyWild/bot_options.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"

int main(int argc, char** argv) {
  using namespace flywild;
  BotProgram program{botOptions(argc > 0 ? argv[0] : "flyWild"), "okay - let's do this",
                     [](const OptionSet& options) -> Decide {
                       const Odds odds{options.integer("wandl"), options.integer("wandr"),
                                       options.integer("thrust")};
                       return [odds, prediction = Prediction{}](const GameState& state,
                                                                Orders& orders) mutable {
                         const Decision decision = decide(&state, odds, pilotRandom(), prediction);
                         for (const std::string_view command : decision.commands) {
                           orders.add(command);
                         }
                       };
                     }};
  return runBot(argc, argv, std::move(program));
}
