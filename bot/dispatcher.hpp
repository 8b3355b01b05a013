// The dispatcher: the loop of one of a bot's four threads (run as a fiber,
// see bot/bot.hpp), the only writer to the server connection and the only caller
// of the decoder.
#pragma once

#include <string>
#include <string_view>

#include "link/receiver.hpp"
#include "support/channel/channel.hpp"
#include "world/records.hpp"

namespace flywild {

// Waits on cmd, data and kill at once, until it takes the kill token:
// a command is logged (one line with the cmd queue's address) and written to
// conn followed by a line feed; a line is decoded and, when it carries a
// state, sent on world (waiting until the mailbox takes it); the kill token
// is logged ("main rcvd kill") and ends the loop.
void dispatch(int conn, Channel<std::string_view>& cmd, Channel<Line>& data,
              Channel<GameStatePtr>& world, Channel<bool>& kill);

}  // namespace flywild
