// flyWild: an autonomous player for the networked space-combat game.
// Connects, registers, and then runs four threads that meet only through
// rendezvous queues: the mailbox, the receiver, the pilot and the dispatcher.
// They run as fibers on two system threads, this one and one more
// (support/fibers.hpp): a state handed from one to the next costs no kernel
// wake, and while the pilot works on a big state the other system thread
// reads, decodes and delivers the newer ones. Before they start, main returns
// with status 2 (bad command line) or 1 (no connection); afterwards only the
// receiver ends the process, with status 0, once the link is lost
// (link/receiver.hpp).
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/decoupler.hpp"
#include "examples/flyWild/bot_options.hpp"
#include "examples/flyWild/dispatcher.hpp"
#include "link/connection.hpp"
#include "link/line_reader.hpp"
#include "link/receiver.hpp"
#include "pilot/pilot.hpp"
#include "support/channel.hpp"
#include "support/fibers.hpp"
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

// The fibers' system threads: one runs what a state needs while the other
// keeps reading when the pilot takes long.
constexpr int kSystemThreads = 2;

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
  // The receiver's reads park its fiber while the connection has nothing.
  static FiberInput* const input = new FiberInput(*conn);
  static LineReader* const reader =
      new LineReader(&FiberInput::source, input, LineReader::kDefaultCapacity);

  // Never destroyed, like the queues: the process ends while it runs.
  static FiberScheduler* const scheduler = new FiberScheduler(kSystemThreads);
  scheduler->start([] { worldDecoupler(queues->world, *dcworld, queues->kill); });
  scheduler->start([] { receiveNshit(*reader, queues->data, queues->kill); });
  scheduler->start([wandl = options.integer("wandl"), wandr = options.integer("wandr"),
                    thrust = options.integer("thrust")] {
    flyWild(*dcworld, queues->cmd, queues->kill, wandl, wandr, thrust);
  });
  scheduler->start([connection = *conn] {
    dispatch(connection, queues->cmd, queues->data, queues->world, queues->kill);
    // The dispatcher took the kill token from the receiver, which ends the
    // process now; main must not return under the running fibers.
    awaitProcessEnd();
  });
  scheduler->run();  // never returns: the receiver ends the process
  awaitProcessEnd();
}
