// gameserver: plays the game server's side over loopback to measure a game
// client as its users meet it, beside the floor client in the same run.
//
// It starts each client itself, measures reaction time to one state in
// flight, cost while idle and behaviour under a flood of states, and prints
// one line of key=value figures per measurement and client, then the ratios
// of the bot's figures to the floor's. Clients take turns in alternating
// blocks, so noise from the machine falls on both alike.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness/gameserver_measure.hpp"
#include "bench/harness/gameserver_peer.hpp"
#include "bench/harness/gameserver_states.hpp"

namespace bench = flywild::bench;
using namespace std::chrono_literals;

namespace {

// Defaults stand for every option the command line leaves out. main fills this once through CLI11,
// and the phases then read it as const. rounds, blocks and floodRepeats must be positive, which
// the parser checks: blocks is a divisor, and a client without a single round or flood would have
// no figures to print.
struct Options {
  std::string floorCommand;
  std::vector<std::string> botCommands;
  // Paired with botCommands by position. A shorter list leaves the remaining bots on /dev/null.
  std::vector<std::string> botErrorPaths;
  std::vector<std::string> phases{"reaction", "idle", "flood"};
  std::vector<std::string> shapes{"10x50", "100x1000"};
  int rounds = 5000;
  int warmup = 500;
  // With the defaults each client gets 100 blocks of 5000 / 100 = 50 rounds, taking turns block by
  // block.
  int blocks = 100;
  int gapMicroseconds = 1000;
  int idleMilliseconds = 5000;
  int floodMilliseconds = 5000;
  int floodRepeats = 2;
  // Empty means no sample files are written.
  std::string samplesDirectory;
};

// A client as the run knows it: label, command and how it answers.
struct ClientSpec {
  // Identifies the client in each printed line and in the name of its samples file.
  std::string label;
  std::vector<std::string> command;
  std::string errorPath;
  // Which states the client is expected to answer. Only the flood phase reads it; the reaction and
  // idle phases treat all clients alike.
  bench::Answering answering;
};

// Splits at whitespace, and a run of blanks counts as one separator. Quotes have no special
// meaning, so an argument containing a space cannot be expressed. Blank text gives an empty
// vector, which main rejects for a bot.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// "10x50" gives 10 ships and 50 missiles. Zero missiles is a valid shape, zero ships is not. The
// shape may already be partly overwritten when this returns false, so a caller must not use it
// then.
bool parseShape(const std::string& text, bench::StateShape& shape) {
  return std::sscanf(text.c_str(), "%dx%d", &shape.ships, &shape.missiles) == 2 &&
         shape.ships > 0 && shape.missiles >= 0;
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double fraction) {
  // Besides giving an empty set a value, this keeps the clamp below valid, since its upper bound
  // must not be less than 1.
  if (sorted.empty()) return 0;
  // Ranks count from 1. For 10 values, fraction 0.50 gives rank 5 and so index 4, while 0.99 gives
  // ceil(9.9) = 10 and so index 9, the largest value.
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // The lower bound of 1 matters for a fraction of 0: rank 0 minus 1 would wrap around to a huge
  // unsigned index.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Takes its argument by value because it sorts it; the caller's order stays as it was. An even
// count averages the two middle values, so the default two floods of 10 and 30 give 20.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Flushes stdout first, so figures printed so far come out ahead of the error. Since it never
// returns, callers may use a result straight after the check that calls this, as measureReaction
// does with its usage readings.
[[noreturn]] void fail(const std::string& error) {
  std::fflush(stdout);
  std::fprintf(stderr, "gameserver: %s\n", error.c_str());
  std::exit(1);
}

// Starts one peer per client, in order, each connected and registered.
std::vector<std::unique_ptr<bench::Peer>> startPeers(const std::vector<ClientSpec>& clients,
                                                     flywild::Listener& listener) {
  // The result keeps the order of clients, so one index names the same client in both vectors and
  // index 0 is the floor client. The phases depend on this when they look up clients[i].answering
  // or divide by the floor's figure.
  std::vector<std::unique_ptr<bench::Peer>> peers;
  for (const ClientSpec& client : clients) {
    // Each Peer has its own heap allocation, so growing the vector does not move it, and plain
    // pointers to it hold as long as the vector lives.
    peers.push_back(std::make_unique<bench::Peer>(client.label, client.command, client.errorPath));
    std::string error;
    if (!peers.back()->start(listener, error)) fail(error);
  }
  return peers;
}

// The state lines of one shape, built once for every phase.
struct ShapeLines {
  std::string name;
  // The reaction rounds, the states before the second idle window and the flood all send this
  // line; firing is used only in the flood phase.
  std::string quiet;
  std::string firing;
};

// Prints bot divided by floor: 30 against 20 gives 1.500. For times and CPU a lower value favours
// the bot, for states per second a higher one. A floor of zero prints 0.000 instead of dividing by
// zero.
void ratio(const std::string& name, const std::string& shape, const std::string& client, double bot,
           double floor) {
  std::printf("ratio name=%s shape=%s client=%s value=%.3f\n", name.c_str(), shape.c_str(),
              client.c_str(), floor > 0 ? bot / floor : 0.0);
}

// The clients are started once and stay up for all shapes, while samples and usage start afresh
// with each shape. All warm-up rounds finish before the first usage reading, so their cost is in
// none of the figures.
void measureReaction(const Options& options, const std::vector<ClientSpec>& clients,
                     const std::vector<ShapeLines>& shapes, flywild::Listener& listener) {
  auto peers = startPeers(clients, listener);
  const auto gap = std::chrono::microseconds(options.gapMicroseconds);
  for (const ShapeLines& shape : shapes) {
    const std::string& state = shape.quiet;
    const std::string& name = shape.name;
    std::string error;
    for (auto& peer : peers) {
      if (!bench::reactionRounds(*peer, state, options.warmup, gap, nullptr, error)) fail(error);
    }
    std::vector<std::vector<double>> samples(peers.size());
    // What each client spent over its measured rounds: CPU time and context
    // switches summed over its threads, read around each block.
    std::vector<bench::Usage> spent(peers.size());
    // Rounds up, so every block has the same length and at least the requested rounds are run:
    // 5010 rounds in 100 blocks become 51 per block, 5100 in all. The averages below therefore
    // divide by the number of samples, not by options.rounds.
    const int perBlock = (options.rounds + options.blocks - 1) / options.blocks;
    for (int block = 0; block < options.blocks; ++block) {
      for (std::size_t turn = 0; turn < peers.size(); ++turn) {
        // Every other block starts with the other client.
        const std::size_t i = block % 2 == 0 ? turn : peers.size() - 1 - turn;
        // Reading usage right around this client's own block leaves out what it spends while
        // another client has its turn.
        const std::optional<bench::Usage> before = bench::readUsage(peers[i]->pid());
        if (!bench::reactionRounds(*peers[i], state, perBlock, gap, &samples[i], error)) {
          fail(error);
        }
        const std::optional<bench::Usage> after = bench::readUsage(peers[i]->pid());
        // Must come before the subtractions, which dereference both readings. A missing reading is
        // taken to mean that the client's process is gone.
        if (!before || !after) fail(peers[i]->label() + " ended during the reaction rounds");
        spent[i].cpuNanoseconds += after->cpuNanoseconds - before->cpuNanoseconds;
        spent[i].voluntarySwitches += after->voluntarySwitches - before->voluntarySwitches;
        spent[i].involuntarySwitches += after->involuntarySwitches - before->involuntarySwitches;
      }
    }
    std::vector<double> p50(peers.size()), p99(peers.size()), cpu(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (!options.samplesDirectory.empty()) {
        // The stream does not create directories, so the samples directory must exist beforehand.
        std::ofstream out(options.samplesDirectory + "/reaction_" + name + "_" + peers[i]->label() +
                          ".txt");
        for (const double value : samples[i]) out << fmt::format("{:.2f}\n", value);
      }
      // Sorts a copy; samples[i] keeps the order in which the rounds were measured, which is also
      // the order in the file.
      std::vector<double> sorted = samples[i];
      std::sort(sorted.begin(), sorted.end());
      double sum = 0;
      for (const double value : sorted) sum += value;
      p50[i] = percentile(sorted, 0.50);
      p99[i] = percentile(sorted, 0.99);
      const auto rounds = static_cast<double>(sorted.size());
      // Nanoseconds to microseconds, then per round: 150,000,000 ns over 5000 rounds is 30 us per
      // state.
      cpu[i] = static_cast<double>(spent[i].cpuNanoseconds) / 1000 / rounds;
      std::printf(
          "reaction shape=%s bytes=%zu client=%s rounds=%zu p50_us=%.1f p90_us=%.1f p99_us=%.1f "
          "max_us=%.1f mean_us=%.1f cpu_us_per_state=%.1f switches_per_state=%.2f\n",
          name.c_str(), state.size(), peers[i]->label().c_str(), sorted.size(), p50[i],
          percentile(sorted, 0.90), p99[i], sorted.back(), sum / rounds, cpu[i],
          static_cast<double>(spent[i].voluntarySwitches + spent[i].involuntarySwitches) / rounds);
    }
    // Starts at 1 because index 0 is the floor client, the divisor of every ratio. Without a bot
    // no ratio is printed.
    for (std::size_t i = 1; i < peers.size(); ++i) {
      ratio("reaction_p50", name, peers[i]->label(), p50[i], p50[0]);
      ratio("reaction_p99", name, peers[i]->label(), p99[i], p99[0]);
      ratio("reaction_cpu", name, peers[i]->label(), cpu[i], cpu[0]);
    }
    std::fflush(stdout);
  }
}

// figures[i] must belong to peers[i]. The seconds printed are the requested window length, not a
// measured one.
void printIdle(const std::string& when, const std::vector<std::unique_ptr<bench::Peer>>& peers,
               const std::vector<bench::IdleFigures>& figures, double seconds) {
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const bench::IdleFigures& idle = figures[i];
    std::printf(
        "idle when=%s client=%s seconds=%.1f cpu_percent=%.4f context_switches=%lld "
        "switches_per_s=%.2f rss_kb=%lld threads=%d\n",
        when.c_str(), peers[i]->label().c_str(), seconds, idle.cpuPercent,
        static_cast<long long>(idle.contextSwitches), idle.contextSwitchesPerSecond,
        static_cast<long long>(idle.residentKilobytes), idle.threads);
  }
  std::fflush(stdout);
}

// Idle twice: right after registering, and after answering some states (when
// any spinning after a handoff would show).
void measureIdle(const Options& options, const std::vector<ClientSpec>& clients,
                 const std::vector<ShapeLines>& shapes, flywild::Listener& listener) {
  auto peers = startPeers(clients, listener);
  std::vector<bench::Peer*> all;
  // Borrowed pointers; peers keeps ownership and outlives them. The clients share each idle window
  // instead of taking turns as in the other phases.
  for (auto& peer : peers) all.push_back(peer.get());
  const auto window = std::chrono::milliseconds(options.idleMilliseconds);
  const double seconds = static_cast<double>(options.idleMilliseconds) / 1000;
  std::vector<bench::IdleFigures> figures;
  std::string error;
  // Keeps the first moments after registration out of the first window.
  std::this_thread::sleep_for(200ms);
  if (!bench::idleWindow(all, window, figures, error)) fail(error);
  printIdle("registered", peers, figures, seconds);

  // One shape is enough to get the clients working, so only the first one listed is used here.
  const std::string& state = shapes.front().quiet;
  for (auto& peer : peers) {
    if (!bench::reactionRounds(*peer, state, 200, 100us, nullptr, error)) fail(error);
    // Done for every client before the second window opens, so neither the 200 rounds nor the
    // draining falls inside it.
    peer->drain(50ms);
  }
  if (!bench::idleWindow(all, window, figures, error)) fail(error);
  printIdle("after_states", peers, figures, seconds);
}

// Unlike the reaction phase, this starts new client processes for each shape, so memory a client
// took up under one shape does not raise the peak reported for the next.
void measureFlood(const Options& options, const std::vector<ClientSpec>& clients,
                  const std::vector<ShapeLines>& shapes, flywild::Listener& listener) {
  for (const ShapeLines& shape : shapes) {
    const std::string& quiet = shape.quiet;
    const std::string& firing = shape.firing;
    const std::string& name = shape.name;
    auto peers = startPeers(clients, listener);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      std::string error;
      // Checks before any flood that each client answers a firing state in the way its spec says,
      // so a client that does not ends the run here.
      if (!bench::answersFiring(*peers[i], firing, clients[i].answering, error)) fail(error);
      peers[i]->drain(100ms);
    }
    std::vector<std::vector<bench::FloodFigures>> runs(peers.size());
    for (int repeat = 0; repeat < options.floodRepeats; ++repeat) {
      for (std::size_t turn = 0; turn < peers.size(); ++turn) {
        // Odd repeats run in reverse: three clients go 0, 1, 2 and then 2, 1, 0, so over two
        // repeats none has an earlier place on average.
        const std::size_t i = repeat % 2 == 0 ? turn : peers.size() - 1 - turn;
        bench::FloodFigures figures;
        std::string error;
        if (!bench::flood(*peers[i], quiet, firing,
                          std::chrono::milliseconds(options.floodMilliseconds),
                          clients[i].answering, figures, error)) {
          fail(error);
        }
        peers[i]->drain(100ms);
        runs[i].push_back(figures);
        std::printf(
            "flood_run shape=%s client=%s repeat=%d states_written=%lld seconds=%.3f "
            "states_per_s=%.0f commands_per_s=%.0f final_answer_us=%.1f peak_rss_kb=%lld "
            "missiles_during_flood=%lld\n",
            name.c_str(), peers[i]->label().c_str(), repeat,
            static_cast<long long>(figures.statesWritten), figures.seconds, figures.statesPerSecond,
            figures.commandsPerSecond, figures.finalAnswerMicroseconds,
            static_cast<long long>(figures.peakResidentKilobytes),
            static_cast<long long>(figures.missilesDuringFlood));
        // Shows each flood's line as soon as it ends, even when stdout is a file or a pipe and
        // would be buffered.
        std::fflush(stdout);
      }
    }
    std::vector<double> rate(peers.size()), answer(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
      std::vector<double> rates, answers, commands;
      long long peak = 0;
      for (const bench::FloodFigures& run : runs[i]) {
        rates.push_back(run.statesPerSecond);
        answers.push_back(run.finalAnswerMicroseconds);
        commands.push_back(run.commandsPerSecond);
        // The peak is the maximum over the repeats, whereas the other figures are medians, so one
        // repeat with high memory use stays visible.
        peak = std::max<long long>(peak, run.peakResidentKilobytes);
      }
      rate[i] = median(rates);
      answer[i] = median(answers);
      std::printf(
          "flood shape=%s bytes=%zu client=%s repeats=%zu states_per_s=%.0f commands_per_s=%.0f "
          "final_answer_us=%.1f peak_rss_kb=%lld\n",
          name.c_str(), quiet.size(), peers[i]->label().c_str(), runs[i].size(), rate[i],
          median(commands), answer[i], peak);
    }
    for (std::size_t i = 1; i < peers.size(); ++i) {
      ratio("flood_final_answer", name, peers[i]->label(), answer[i], answer[0]);
      ratio("flood_states_per_s", name, peers[i]->label(), rate[i], rate[0]);
    }
    std::fflush(stdout);
  }
}

}  // namespace

// Options, shapes and bot commands are checked before the listener opens, and no client process
// starts until a phase runs.
int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Measures a game client over loopback beside the floor client."};
  app.add_option("--floor", options.floorCommand, "the floor client's command line")->required();
  // Optional: without it only the floor client is measured.
  app.add_option("--bot", options.botCommands,
                 "a bot's command line, measured against the floor; may be given again to "
                 "compare builds (each is labelled with its program's file name)");
  app.add_option("--bot-stderr", options.botErrorPaths,
                 "where each bot's log goes, in the order of --bot (default /dev/null)");
  app.add_option("--phases", options.phases, "reaction, idle, flood")
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--shapes", options.shapes, "state shapes as SHIPSxMISSILES")
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--rounds", options.rounds, "measured reaction rounds per client and shape")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--warmup", options.warmup, "unmeasured rounds first")->capture_default_str();
  app.add_option("--blocks", options.blocks, "alternating blocks the rounds are split into")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--gap-us", options.gapMicroseconds, "pause before each round")
      ->capture_default_str();
  app.add_option("--idle-ms", options.idleMilliseconds, "length of an idle window")
      ->capture_default_str();
  app.add_option("--flood-ms", options.floodMilliseconds, "length of a flood")
      ->capture_default_str();
  app.add_option("--flood-repeats", options.floodRepeats, "floods per client and shape")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--samples-dir", options.samplesDirectory,
                 "write each client's reaction times there, one per line");
  // Returns from main at this point on a parse error or a request for help.
  CLI11_PARSE(app, argc, argv);

  std::vector<bench::StateShape> shapes;
  for (const std::string& text : options.shapes) {
    bench::StateShape shape;
    if (!parseShape(text, shape)) fail("bad shape: " + text);
    shapes.push_back(shape);
  }
  // The floor client has to be first, since the phases take index 0 as the divisor of their
  // ratios.
  std::vector<ClientSpec> clients{
      {"floorclient", words(options.floorCommand), "/dev/null", bench::Answering::everyLine}};
  for (const std::string& command : options.botCommands) {
    std::vector<std::string> program = words(command);
    if (program.empty()) fail("empty --bot command");
    // The label is the file name of the program that is not a wrapper such as
    // perf: the first word without a leading dash after the last path-like one.
    std::string label = program[0].substr(program[0].rfind('/') + 1);
    for (const std::string& word : program) {
      // The last word containing a slash wins: "perf stat build/bot" gives "bot". If no word has
      // one, the first word stays the label.
      if (word.find('/') != std::string::npos) label = word.substr(word.rfind('/') + 1);
    }
    for (const ClientSpec& other : clients) {
      // Tells apart builds whose programs share a file name. With the floor client and one "bot"
      // already listed, the next "bot" becomes "bot_2".
      if (other.label == label) label += "_" + std::to_string(clients.size());
    }
    // The floor client takes one place in the list, so the first bot gets 1 - 1 = 0, its position
    // in botErrorPaths.
    const std::size_t bot = clients.size() - 1;
    const std::string errorPath =
        bot < options.botErrorPaths.size() ? options.botErrorPaths[bot] : "/dev/null";
    clients.push_back({label, program, errorPath, bench::Answering::firingOnly});
  }
  // One listener serves all phases; each phase starts its own clients against it.
  flywild::Listener listener;
  if (!listener.ok()) fail("cannot listen on 127.0.0.1");

  std::vector<ShapeLines> lines;
  for (const bench::StateShape& shape : shapes) {
    lines.push_back({bench::shapeName(shape), bench::quietState(shape), bench::firingState(shape)});
    std::printf("lines shape=%s quiet_bytes=%zu firing_bytes=%zu\n", lines.back().name.c_str(),
                lines.back().quiet.size(), lines.back().firing.size());
  }
  // Phases run in the order given, and one named twice runs twice. A name is checked when its turn
  // comes, after the earlier phases have printed their figures.
  for (const std::string& phase : options.phases) {
    if (phase == "reaction") {
      measureReaction(options, clients, lines, listener);
    } else if (phase == "idle") {
      measureIdle(options, clients, lines, listener);
    } else if (phase == "flood") {
      measureFlood(options, clients, lines, listener);
    } else {
      fail("unknown phase: " + phase);
    }
  }
  return 0;
}
