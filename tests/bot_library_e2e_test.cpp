// The bot library (bot/bot.hpp) through a small decision (gated_bot.cpp),
// against a loopback server: registration, commands, the newest state only
// while the decision is busy, and the end on a lost link.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

// A state whose own ship has the given Id, far from the well.
std::string state(int id) {
  return fmt::format(
      R"({{"Messagetype":"gamestate","Gamestate":{{"Missiles":[],"Others":[],)"
      R"("You":{{"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":0.5,"Y":0.5,"Id":{}}}}}}})"
      "\n",
      id);
}

std::size_t count(const std::string& text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Waits until standard error holds `word` at least n times; bounded.
bool waitForCount(const Child& bot, std::string_view word, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count(bot.standardError(), word) >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(BotLibrary, RegistersSendsTheDecisionsCommandsAndEndsWithStatusZeroOnALostLink) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  Child bot(GATED_BOT_BINARY, {"-port", std::to_string(server.port()), "-name", "small one"});
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.readLine(), "NAME small one");
  ASSERT_TRUE(server.write(state(7)));
  EXPECT_EQ(server.readLine(), "ACCELERATE");
  ASSERT_TRUE(server.write(state(8)));
  EXPECT_EQ(server.readLine(), "ACCELERATE");
  server.close();
  ASSERT_EQ(bot.wait(), 0) << bot.standardError();
  EXPECT_EQ(bot.standardOutput(), "");
  const std::string log = bot.standardError();
  EXPECT_NE(log.find("deciding 7"), std::string::npos) << log;
  EXPECT_NE(log.find("EOF"), std::string::npos) << log;
}

TEST(BotLibrary, AResetLinkEndsWithStatusZero) {
  LoopbackServer server;
  Child bot(GATED_BOT_BINARY, {"-port", std::to_string(server.port())});
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.readLine(), "NAME gated");
  server.reset();
  EXPECT_EQ(bot.wait(), 0) << bot.standardError();
}

// While the decision works on one state the reader goes on: the states that
// arrive meanwhile replace each other, and the next decision sees the newest.
TEST(BotLibrary, ABusyDecisionNextSeesOnlyTheNewestState) {
  char folder[] = "/tmp/gated_bot_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string gate = std::string(folder) + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);

  LoopbackServer server;
  Child bot(GATED_BOT_BINARY, {"-port", std::to_string(server.port()), "-gate", gate});
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.readLine(), "NAME gated");
  ASSERT_TRUE(server.write(state(1)));
  ASSERT_TRUE(bot.waitForError("deciding 1"));
  // The decision now waits on the gate; four more states arrive.
  for (int id = 2; id <= 5; ++id) ASSERT_TRUE(server.write(state(id)));
  ASSERT_TRUE(waitForCount(bot, "stateskip", 4)) << bot.standardError();

  const int writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "x", 1), 1);
  ::close(writer);

  EXPECT_EQ(server.readLine(), "ACCELERATE");  // for state 1
  EXPECT_EQ(server.readLine(), "ACCELERATE");  // for state 5
  ASSERT_TRUE(bot.waitForError("deciding 5"));
  server.close();
  ASSERT_EQ(bot.wait(), 0);
  const std::string log = bot.standardError();
  for (const char* skipped : {"deciding 2", "deciding 3", "deciding 4"}) {
    EXPECT_EQ(log.find(skipped), std::string::npos) << log;
  }
  ::unlink(gate.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace flywild::testing
