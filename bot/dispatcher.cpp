/*
 * Joins the bot's queues to the server connection in a single loop, so commands and incoming lines
 * are handled strictly one at a time.
 */
#include "bot/dispatcher.hpp"

#include <fmt/format.h>

#include "link/connection.hpp"
#include "link/parse.hpp"
#include "support/log/log.hpp"

namespace flywild {

void dispatch(int conn, Channel<std::string_view>& cmd, Channel<Line>& data,
              Channel<GameStatePtr>& world, Channel<bool>& kill) {
  const std::string cmdIdentity = fmt::format("{}", fmt::ptr(&cmd));
  std::string_view command;
  Line line;
  bool token = false;
  std::string wire;
  for (;;) {
    // The case numbers follow the argument order: 0 is cmd, 1 is data, and the kill token falls to
    // default.
    switch (select(onReceive(cmd, command), onReceive(data, line), onReceive(kill, token))) {
      case 0:
        logLine(cmdIdentity);
        wire.assign(command);
        wire += '\n';
        writeAll(conn, wire);
        break;
      case 1: {
        Message message = parse(line.text);
        if (message.Gamestate) world.send(GameStatePtr(std::move(message.Gamestate)));
        break;
      }
      default:
        logLine("main rcvd kill");
        return;
    }
  }
}

}  // namespace flywild
