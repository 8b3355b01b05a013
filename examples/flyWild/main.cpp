// flyWild: an autonomous player for the networked space-combat game.
// Connects, registers, and then runs four threads that meet only through
// rendezvous queues: the dispatcher (this thread), the receiver, the mailbox
// and the pilot. Before the threads start, main returns with status 2 (bad
// command line) or 1 (no connection); afterwards only the receiver ends the
// process, with status 0, once the link is lost (link/receiver.hpp).
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "delivery/decoupler.hpp"
#include "examples/flyWild/bot_options.hpp"
#include "examples/flyWild/dispatcher.hpp"
#include "link/connection.hpp"
#include "link/line_reader.hpp"
#include "link/receiver.hpp"
#include "pilot/pilot.hpp"
#include "support/channel.hpp"
#include "support/log.hpp"
#include "support/options.hpp"

namespace {

using namespace flywild;

// The queues live as long as the process and are never destroyed: the
// process ends while its threads still use them.
struct Queues {
  Channel<GameStatePtr> world;
  Channel<bool> kill;
  Channel<std::string_view> cmd;
  Channel<std::string> data;
};

void writeToStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  OptionSet options = botOptions(argc > 0 ? argv[0] : "flyWild");
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const OptionSet::Outcome outcome = options.parse(arguments); !outcome.ok) {
    writeToStandardError(outcome.message);
    return 2;
  }

  // A write to a broken connection must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  logLine(describeTime(now));
  std::fputs("okay - let's do this\n", stdout);
  std::fflush(stdout);

  static Queues* const queues = new Queues;

  const std::string address = serverAddress(options.text("host"), options.integer("port"));
  std::string error;
  const std::optional<int> conn = dial(address, error);
  if (!conn) {
    logf("cannot connect to {}: {}", address, error);
    return 1;
  }
  writeAll(*conn, fmt::format("NAME {}\n", options.text("name")));

  static Channel<GameStatePtr>* const dcworld = new Channel<GameStatePtr>;
  static LineReader* const reader = new LineReader(*conn);

  std::thread(worldDecoupler, std::ref(queues->world), std::ref(*dcworld), std::ref(queues->kill))
      .detach();
  std::thread(receiveNshit, std::ref(*reader), std::ref(queues->data), std::ref(queues->kill))
      .detach();
  std::thread(flyWild, std::ref(*dcworld), std::ref(queues->cmd), std::ref(queues->kill),
              options.integer("wandl"), options.integer("wandr"), options.integer("thrust"))
      .detach();

  dispatch(*conn, queues->cmd, queues->data, queues->world, queues->kill);
  // The dispatcher took the kill token from the receiver, which ends the
  // process now; main must not return under the running threads.
  awaitProcessEnd();
}
