// sameworkclient: flyWild's work without flyWild's architecture, as the
// yardstick for what the architecture costs. One thread and blocking reads:
// it connects and registers as flyWild does, then reads each line with the
// bot's line reader, decodes it with the bot's decoder, decides with the
// pilot's decision and the same odds, writes the same log lines
// ("dlvrd state" per state, the command queue's identity per command, one
// write each) and answers with one write per command, in order. No queues,
// no fibers, no mailbox: it decides every state, however late.
//
// It takes flyWild's options (-host -port -name -wandl -wandr -thrust) with
// the same defaults, so that a measuring harness starts both the same way.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "examples/flyWild/bot_options.hpp"
#include "link/connection.hpp"
#include "link/line_reader.hpp"
#include "link/parse.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "support/log/log.hpp"

namespace {

// Reads, decodes, decides and answers until the connection ends; returns the
// reader's reason ("EOF" or the error).
std::string answerEveryState(int conn, const flywild::Odds& odds) {
  using namespace flywild;
  LineReader reader(conn);
  Random& random = pilotRandom();
  Prediction prediction;
  // The bot logs the identity of its command queue per command; this is a
  // text of the same length, made once.
  const std::string commandIdentity = fmt::format("{}", fmt::ptr(&reader));
  std::string line;
  std::string wire;
  LineReader::Piece piece;
  std::string error;
  for (;;) {
    if (!reader.read(piece, error)) return error;
    line.append(piece.part);
    if (piece.prefix) continue;
    Message message = parse(line);
    line.clear();
    if (!message.Gamestate) continue;
    logLine("dlvrd state");
    const Decision decision = decide(message.Gamestate.get(), odds, random, prediction);
    for (const std::string_view command : decision.commands) {
      logLine(commandIdentity);
      wire.assign(command);
      wire += '\n';
      writeAll(conn, wire);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace flywild;
  OptionSet options = botOptions(argc > 0 ? argv[0] : "sameworkclient");
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto outcome = options.parse(arguments); !outcome.ok) {
    std::fputs(outcome.message.c_str(), stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  const std::string address = serverAddress(options.text("host"), options.integer("port"));
  std::string error;
  const std::optional<int> conn = dial(address, error);
  if (!conn) {
    logf("cannot connect to {}: {}", address, error);
    return 1;
  }
  writeAll(*conn, fmt::format("NAME {}\n", options.text("name")));
  const Odds odds{options.integer("wandl"), options.integer("wandr"), options.integer("thrust")};
  logLine(answerEveryState(*conn, odds));
  return 0;
}
