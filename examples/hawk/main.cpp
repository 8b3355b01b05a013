// hawk: a bot on the bot library that plays to win (see hawk.hpp).
#include "bot/bot.hpp"
#include "examples/hawk/hawk.hpp"

int main(int argc, char** argv) {
  return flywild::runBot(argc, argv, "hawk", flywild::hawk::Hawk{});
}
