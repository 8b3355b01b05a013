// The spine of a bot, as a library: write the decision, and runBot() does the
// rest the way flyWild does it. It reads the start-up options (-host, -port,
// -name and any of your own), connects and registers, and then runs four
// threads that meet only through rendezvous queues (support/channel/channel.hpp):
//   the receiver    reads the server's lines (link/receiver.hpp);
//   the dispatcher  decodes them (link/parse.hpp) and writes your commands;
//   the mailbox     keeps only the newest state for the pilot
//                   (delivery/decoupler.hpp);
//   the pilot       calls your decision with each state it is handed.
// They run as fibers on two system threads (support/fibers/fibers.hpp), so a slow
// decision never holds up the reader: states that arrive meanwhile replace
// each other, and the decision next sees the newest one. When the link is
// lost the process ends with status 0.
//
// The smallest bot:
//   #include <flywild/bot.hpp>
//   int main(int argc, char** argv) {
//     return flywild::runBot(argc, argv, "mybot",
//                            [](const flywild::GameState& state, flywild::Orders& orders) {
//                              if (state.You) orders.add(flywild::commands::missile);
//                            });
//   }
//
// The world model for deciding is in world/: the records (records.hpp), the
// field and the well (field.hpp), ship motion (motion.hpp), missiles
// (missile.hpp), distances across the wrap (wrap.hpp) and the command words
// (commands.hpp).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/channel/channel.hpp"
#include "support/options/options.hpp"
#include "world/commands.hpp"
#include "world/records.hpp"

namespace flywild {

// The commands a decision gives for one state, sent to the server in the
// order added, one line each. Each text must stay valid for as long as the
// process runs: use the words of world/commands.hpp (the server accepts
// ACCELERATE, LEFT, RIGHT and MISSILE, each at most once per tick). Holds up
// to kMost; adding more is a programming error.
class Orders {
 public:
  static constexpr std::size_t kMost = 8;

  void add(std::string_view command) {
    assert(count_ < kMost);
    words_[count_++] = command;
  }
  // Forgets every command added so far.
  void clear() { count_ = 0; }

  const std::string_view* begin() const { return words_.data(); }
  const std::string_view* end() const { return words_.data() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<std::string_view, kMost> words_{};
  std::size_t count_ = 0;
};

// A decision: called with each state the pilot is handed (the newest at the
// time it asks), it adds the commands for that state to orders, which starts
// empty. It runs on the pilot's fiber only, one call at a time, so it may keep
// state of its own between calls (a lambda's captures, a class's members)
// without locks. The state is read-only and is released after the call: copy
// what you want to keep. A decision should not wait for I/O; while it runs,
// newer states replace each other in the mailbox.
using Decide = std::function<void(const GameState& state, Orders& orders)>;

// The options every bot has, at their defaults: -host (127.0.0.1), -port
// (54321) and -name (defaultName, with nameHelp as its help text).
// programName heads the usage text. Add your own options to it before
// handing it to runBot().
OptionSet standardOptions(std::string programName, std::string defaultName,
                          std::string nameHelp = "the name to register under");

// What runBot() needs for a bot with options of its own.
struct BotProgram {
  // Defines host, port and name (standardOptions) and any more.
  OptionSet options;
  // Written to standard output as one line once the options are read, before
  // connecting; nothing when empty.
  std::string greeting;
  // Makes the decision from the parsed options; called once, before
  // connecting.
  std::function<Decide(const OptionSet& parsed)> makeDecide;
  // A pilot thread body of your own, run in place of the library's loop
  // around the decision (makeDecide is then not called): it takes states from
  // dcworld, sends each command on cmd and returns once it takes the kill
  // token. For a bot that already has its own pilot loop.
  std::function<void(const OptionSet& parsed, Channel<GameStatePtr>& dcworld,
                     Channel<std::string_view>& cmd, Channel<bool>& kill)>
      runPilot = {};
};

// Runs a bot; call it from main with main's arguments and return what it
// returns. Returns 2 after writing the error and the usage text to standard
// error when the command line is wrong (with -h or -help: the usage text
// alone), and 1 after logging why when the server cannot be reached. Once
// connected it sends "NAME <name>" and never returns: the receiver ends the
// process with status 0 when the link is lost. The log (support/log/log.hpp) goes
// to standard error: the start time, and the lines of the receiver, the
// mailbox and the dispatcher. It also fixes glibc's malloc thresholds for
// the process (blocks under 4 MB come from the heap, and a heap keeps up to
// 16 MB free), so that the states' large blocks are reused rather than given
// back and faulted in again. Call it once per process.
int runBot(int argc, char** argv, BotProgram program);

// runBot() with only the standard options, the given default name, and a
// decision that needs no options.
int runBot(int argc, char** argv, std::string defaultName, Decide decide);

}  // namespace flywild
