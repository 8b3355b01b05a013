// The measuring harness works end to end: a short run of the measuring game
// server against the floor client, the bot and the same-work floor, finishes
// and prints every figure. Only that the figures are there is checked, never their size:
// speed is for the benchmarks to report, not for tests to assert.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

// A run short enough for a sanitizer build: every phase, one small shape.
std::vector<std::string> shortRun() {
  return {"--floor",         FLOORCLIENT_BINARY,
          "--shapes",        "10x50",
          "--rounds",        "40",
          "--warmup",        "5",
          "--blocks",        "2",
          "--gap-us",        "200",
          "--idle-ms",       "300",
          "--flood-ms",      "300",
          "--flood-repeats", "1"};
}

// Runs the measuring server with the given arguments; its standard output.
std::string runGameserver(const std::vector<std::string>& arguments) {
  Child gameserver(GAMESERVER_BINARY, arguments);
  const std::optional<int> status = gameserver.wait(120s);
  EXPECT_EQ(status, 0) << gameserver.standardError();
  return gameserver.standardOutput();
}

// The lines every client must have in a full run, as patterns.
std::vector<std::string> figuresOf(const std::string& client) {
  const std::string number = R"([0-9]+(\.[0-9]+)?)";
  return {
      "reaction shape=ships10_missiles50 bytes=[0-9]+ client=" + client + " rounds=40 p50_us=" +
          number + " p90_us=" + number + " p99_us=" + number + " max_us=" + number,
      "idle when=registered client=" + client + " seconds=0.3 cpu_percent=" + number,
      "idle when=after_states client=" + client + " seconds=0.3 cpu_percent=" + number,
      "flood shape=ships10_missiles50 bytes=[0-9]+ client=" + client +
          " repeats=1 states_per_s=" + number + " commands_per_s=" + number +
          " final_answer_us=" + number + " peak_rss_kb=[1-9][0-9]*",
  };
}

void expectFigures(const std::string& output, const std::string& client) {
  for (const std::string& pattern : figuresOf(client)) {
    EXPECT_TRUE(std::regex_search(output, std::regex(pattern)))
        << "missing: " << pattern << "\nin:\n"
        << output;
  }
}

TEST(PerfHarnessTest, ShortRunAgainstTheFloorClientPrintsEveryFigure) {
  const std::string output = runGameserver(shortRun());
  expectFigures(output, "floorclient");
}

// The bot answers the quiet states without firing and the final flood state
// with MISSILE; if either stopped holding, the run would fail rather than
// print, so this also guards the states the harness sends.
TEST(PerfHarnessTest, ShortRunAgainstTheBotPrintsItsFiguresAndRatios) {
  std::vector<std::string> arguments = shortRun();
  arguments.insert(arguments.end(),
                   {"--bot", std::string(FLYWILD_BINARY) + " -wandl 1 -wandr 1 -thrust 0"});
  const std::string output = runGameserver(arguments);
  expectFigures(output, "floorclient");
  expectFigures(output, "flyWild");
  for (const char* name :
       {"reaction_p50", "reaction_p99", "flood_final_answer", "flood_states_per_s"}) {
    EXPECT_TRUE(std::regex_search(
        output, std::regex(std::string("ratio name=") + name +
                           " shape=ships10_missiles50 client=flyWild value=[0-9]+\\.[0-9]+")))
        << name << "\n"
        << output;
  }
  EXPECT_EQ(output.find("missiles_during_flood=1"), std::string::npos) << output;
}

// The same-work floor decides as the bot does, so the harness's states hold
// for it too: no missile in the quiet states, one at the end of a flood.
TEST(PerfHarnessTest, ShortRunAgainstTheSameWorkFloorPrintsItsFigures) {
  std::vector<std::string> arguments = shortRun();
  arguments.insert(arguments.end(),
                   {"--bot", std::string(SAMEWORKCLIENT_BINARY) + " -wandl 1 -wandr 1 -thrust 0"});
  const std::string output = runGameserver(arguments);
  expectFigures(output, "sameworkclient");
  EXPECT_EQ(output.find("missiles_during_flood=1"), std::string::npos) << output;
}

}  // namespace
}  // namespace flywild::testing
