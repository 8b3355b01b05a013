#include "bot/bot.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "bot/dispatcher.hpp"
#include "delivery/decoupler.hpp"
#include "link/connection.hpp"
#include "link/line_reader.hpp"
#include "link/receiver.hpp"
#include "support/channel/channel.hpp"
#include "support/fibers/fibers.hpp"
#include "support/log/log.hpp"

namespace flywild {
namespace {

// The queues live as long as the process and are never destroyed: the
// process ends while its threads still use them.
struct Queues {
  Channel<GameStatePtr> world;
  Channel<bool> kill;
  Channel<std::string_view> cmd;
  Channel<Line> data;
  Channel<GameStatePtr> dcworld;  // from the mailbox to the pilot
};

// The fibers' system threads: one runs what a state needs while the other
// keeps reading when the decision takes long.
constexpr int kSystemThreads = 2;

// A decoded state of many missiles is a block of 100 KB or more, made on the
// dispatcher's system thread and freed by the mailbox or the pilot, often on
// the other one. With glibc's default thresholds the heap's top is given back
// to the kernel as such blocks are freed and faulted in again for the next
// state, and the arena's lock is held through those calls; fixed thresholds
// keep the freed blocks in the heap for the next states. Blocks of
// kMappedFrom bytes or more still get a mapping of their own, and a heap
// gives back its top once kTrimmedFrom bytes of it are free.
void keepFreedMemory() {
  constexpr int kMappedFrom = 4 << 20;
  constexpr int kTrimmedFrom = 16 << 20;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimmedFrom);
}

void writeToStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The pilot thread's body: waits on kill and the mailbox at once. On the
// kill token logs "pilotgone" and returns; on a state calls decide, releases
// the state and sends each command on cmd in order, each send waiting until
// the dispatcher takes it.
void pilot(Channel<GameStatePtr>& world, Channel<std::string_view>& cmd, Channel<bool>& kill,
           const Decide& decide) {
  Orders orders;
  for (;;) {
    bool token = false;
    GameStatePtr state;
    if (select(onReceive(kill, token), onReceive(world, state)) == 0) {
      logLine("pilotgone");
      return;
    }
    orders.clear();
    decide(*state, orders);
    state.reset();
    for (const std::string_view command : orders) cmd.send(command);
  }
}

}  // namespace

OptionSet standardOptions(std::string programName, std::string defaultName, std::string nameHelp) {
  OptionSet options(std::move(programName));
  options.addText("host", "127.0.0.1", "the host to connect to");
  options.addInteger("port", 54321, "the port to connect to");
  options.addText("name", std::move(defaultName), std::move(nameHelp));
  return options;
}

int runBot(int argc, char** argv, BotProgram program) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const OptionSet::Outcome outcome = program.options.parse(arguments); !outcome.ok) {
    writeToStandardError(outcome.message);
    return 2;
  }
  // Made once, from the parsed options, and kept for the process's life.
  static const BotProgram* const bot = new BotProgram(std::move(program));
  static const Decide* const decide =
      new Decide(bot->runPilot ? Decide{} : bot->makeDecide(bot->options));

  keepFreedMemory();

  // A write to a broken connection must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  logLine(describeTime(now));
  if (!bot->greeting.empty()) {
    std::fputs(bot->greeting.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  static Queues* const queues = new Queues;

  const std::string address =
      serverAddress(bot->options.text("host"), bot->options.integer("port"));
  std::string error;
  const std::optional<int> conn = dial(address, error);
  if (!conn) {
    logf("cannot connect to {}: {}", address, error);
    return 1;
  }
  writeAll(*conn, fmt::format("NAME {}\n", bot->options.text("name")));

  // The receiver's reads park its fiber while the connection has nothing.
  static FiberInput* const input = new FiberInput(*conn);
  static LineReader* const reader =
      new LineReader(&FiberInput::source, input, LineReader::kDefaultCapacity);

  // Never destroyed, like the queues: the process ends while it runs.
  static FiberScheduler* const scheduler = new FiberScheduler(kSystemThreads);
  scheduler->start([] { worldDecoupler(queues->world, queues->dcworld, queues->kill); });
  scheduler->start([] { receiveNshit(*reader, queues->data, queues->kill); });
  scheduler->start([] {
    if (bot->runPilot) {
      bot->runPilot(bot->options, queues->dcworld, queues->cmd, queues->kill);
    } else {
      pilot(queues->dcworld, queues->cmd, queues->kill, *decide);
    }
  });
  scheduler->start([connection = *conn] {
    dispatch(connection, queues->cmd, queues->data, queues->world, queues->kill);
    // The dispatcher took the kill token from the receiver, which ends the
    // process now; runBot must not return under the running fibers.
    awaitProcessEnd();
  });
  scheduler->run();  // never returns: the receiver ends the process
  awaitProcessEnd();
}

int runBot(int argc, char** argv, std::string defaultName, Decide decide) {
  BotProgram program{standardOptions(argc > 0 ? argv[0] : "bot", std::move(defaultName)),
                     {},
                     [&decide](const OptionSet&) { return std::move(decide); }};
  return runBot(argc, argv, std::move(program));
}

}  // namespace flywild
