// Hostile servers and lost links, against the real bot: whatever the other
// side sends or does, the bot must neither crash nor hang, and must end the
// way a lost link ends (status 0, "!!!", "::" and the reason in the log).
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

using ::testing::ElementsAre;

// A state on which the bot always fires: another ship at rest straight
// ahead of its missile's path. With all odds 0, "MISSILE" is the only
// command it can send, so it proves the bot is alive and decoding.
constexpr std::string_view kFiringState =
    R"({"Messagetype":"gamestate","Gamestate":{"Missiles":[],"Others":[)"
    R"({"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":-0.5,"Y":0.5,"Id":2}],)"
    R"("You":{"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":0.5,"Y":0.5,"Id":1}}})"
    "\n";

struct Bot {
  LoopbackServer server;
  std::optional<Child> process;

  // receiveBuffer, when given, makes the server's side of the link buffer
  // little of what the bot writes.
  explicit Bot(int receiveBuffer = 0) : server("127.0.0.1", 0, receiveBuffer) {
    process.emplace(FLYWILD_BINARY,
                    std::vector<std::string>{"-port", std::to_string(server.port()), "-wandl", "0",
                                             "-wandr", "0", "-thrust", "0"});
  }
  bool connect() { return server.accept() && server.readLine() == "NAME revevuru"; }

  // The log after the greeting line, without the time prefixes.
  std::vector<std::string> log() const {
    std::vector<std::string> lines = logLines(process->standardError());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
};

// Whether the log shows a lost link: "!!!", "::" and the reason, in this
// order and last but for the line of the thread that took the kill token.
bool endsTheLinkInOrder(const std::vector<std::string>& logged) {
  const std::vector<std::string> log = withoutKillTakerLine(logged);
  return log.size() >= 3 && log[log.size() - 3] == "!!!" && log[log.size() - 2] == "::";
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BotFaults, HostileLinesAreDroppedAndTheBotPlaysOn) {
  const std::vector<std::string> lines = {
      std::string("{\"Messagetype\":\"a\0b\",\"Gamestate\":\0}", 33),
      std::string(1000, '\0'),
      "{\"Messagetype\":\"\xff\xfe\xc0\xaf\",\"Gamestate\":null}",
      nested(1000000),
      "{\"Gamestate\":" + nested(1000000) + "}",
      R"({"Gamestate":{"You":{"X":1e400,"Id":99999999999999999999,"Energy":-1e999}}})",
      R"([{"Gamestate":{}}])",
      "",
      "\r",
      "{\"Gamestate\":{\"Others\":[" + std::string(200000, '{'),
      R"({"Gamestate":{"Others":[null,1,"x",[],{"X":"0.5"}],"You":{"Energy":0}}} trailing)",
  };
  Bot bot;
  ASSERT_TRUE(bot.connect());
  for (const std::string& line : lines) {
    ASSERT_TRUE(bot.server.write(line + "\n"));
    ASSERT_TRUE(bot.server.write(kFiringState));
    EXPECT_EQ(bot.server.readLine(), "MISSILE") << line.substr(0, 60);
  }
  bot.server.close();
  EXPECT_EQ(bot.process->wait(), 0);
}

// A line of 100 MB is assembled whole and decoded: its state, at the very
// end, makes the bot fire.
TEST(BotFaults, AHundredMegabyteLineIsReadWhole) {
  std::string line(kFiringState);
  const std::string type = R"("Messagetype":")";
  line.insert(line.find(type) + type.size(), std::string(100'000'000, 'x'));
  Bot bot;
  ASSERT_TRUE(bot.connect());
  std::thread writer([&] { bot.server.write(line); });
  EXPECT_EQ(bot.server.readLine(120s), "MISSILE");
  writer.join();
  bot.server.close();
  EXPECT_EQ(bot.process->wait(), 0);
}

TEST(BotFaults, EveryWayOfLosingTheLinkEndsWithStatusZero) {
  struct Case {
    std::string name;
    void (*fault)(LoopbackServer&);
  };
  const std::vector<Case> cases = {
      {"close mid-line",
       [](LoopbackServer& server) {
         server.write(R"({"Messagetype":"gamestate","Gamestate":{"Oth)");
         server.close();
       }},
      {"reset", [](LoopbackServer& server) { server.reset(); }},
      {"silence, then close",
       [](LoopbackServer& server) {
         std::this_thread::sleep_for(1500ms);
         server.close();
       }},
  };
  for (const Case& c : cases) {
    Bot bot;
    ASSERT_TRUE(bot.connect()) << c.name;
    c.fault(bot.server);
    EXPECT_EQ(bot.process->wait(), 0) << c.name;
    EXPECT_TRUE(endsTheLinkInOrder(bot.log())) << c.name << "\n" << bot.process->standardError();
  }
}

TEST(BotFaults, ServerThatClosesBeforeReadingTheRegistration) {
  LoopbackServer server;
  Child bot(FLYWILD_BINARY, {"-port", std::to_string(server.port())});
  ASSERT_TRUE(server.accept());
  server.reset();  // unread registration: the close is a reset
  EXPECT_EQ(bot.wait(), 0);
  EXPECT_THAT(bot.standardError(), ::testing::HasSubstr(" !!!\n"));
}

TEST(BotFaults, AServerThatStopsReadingBlocksCommandsButNotTheEnd) {
  Bot bot(4096);
  ASSERT_TRUE(bot.connect());
  // Every state makes the bot answer; the server reads none of it, until
  // the bot's writes block and, behind them, its reads: then our own writes
  // stall too.
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += kFiringState;
  int stalls = 0;
  for (int round = 0; round < 20000 && stalls == 0; ++round) {
    if (!bot.server.writeFor(burst, 500ms)) ++stalls;
  }
  EXPECT_EQ(stalls, 1) << "the bot never stopped reading";
  bot.server.reset();
  EXPECT_EQ(bot.process->wait(30s), 0);
}

}  // namespace
}  // namespace flywild::testing
