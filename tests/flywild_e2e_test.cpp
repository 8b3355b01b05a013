// The bot as a user runs it: the real binary against a loopback server.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A small valid state: the bot's ship far from everything.
constexpr std::string_view kState =
    R"({"Messagetype":"gamestate","Gamestate":{"Missiles":[],"Others":[],)"
    R"("You":{"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":0.5,"Y":0.5,"Id":1}}})"
    "\n";

// One server and the bot that connects to it. The bot is optional because its arguments need the
// server's port, and it is declared last so that it is destroyed before the server.
struct Session {
  LoopbackServer server;
  std::optional<Child> bot;

  // Starts the bot against the server with the given extra options, accepts
  // its connection and reads the registration line.
  std::string start(std::vector<std::string> options) {
    // The port goes in front of the test's own options: {"-name", "tester one"} becomes -port, the
    // number, -name, tester one.
    options.insert(options.begin(), {"-port", std::to_string(server.port())});
    bot.emplace(FLYWILD_BINARY, options);
    // Failures come back as text, so the caller's comparison with the expected NAME line fails and
    // shows what went wrong.
    if (!server.accept()) return "no connection";
    return server.readLine().value_or("no registration");
  }
};

TEST(FlyWildEndToEnd, RegistersGreetsAndEndsCleanlyWhenTheServerCloses) {
  Session session;
  ASSERT_TRUE(session.server.listening());
  EXPECT_EQ(session.start({"-name", "tester one"}), "NAME tester one");
  // start has already read the registration, so nothing unread is left to turn this close into a
  // reset, and the bot logs EOF as the reason.
  session.server.close();
  ASSERT_EQ(session.bot->wait(), 0);
  EXPECT_EQ(session.bot->standardOutput(), "okay - let's do this\n");
  const std::vector<std::string> log = withoutKillTakerLine(logLines(session.bot->standardError()));
  // The four lines are the greeting, "!!!", "::" and the reason. This must be an ASSERT, because
  // the checks below index into the log.
  ASSERT_EQ(log.size(), 4u) << session.bot->standardError();
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S+)")))
      << log[0];
  EXPECT_THAT(std::vector<std::string>(log.begin() + 1, log.end()),
              ElementsAre("!!!", "::", "EOF"));
}

// Unlike an orderly close, the reason for a reset is not pinned down here, only that a line
// follows "::". The thread line is not filtered out, so the log may be longer than four lines.
TEST(FlyWildEndToEnd, ResetConnectionEndsWithStatusZero) {
  Session session;
  EXPECT_EQ(session.start({}), "NAME revevuru");
  session.server.reset();
  ASSERT_EQ(session.bot->wait(), 0);
  const std::vector<std::string> log = logLines(session.bot->standardError());
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], "!!!");
  EXPECT_EQ(log[2], "::");
}

TEST(FlyWildEndToEnd, StatesAreDecodedAndHandedToTheMailbox) {
  Session session;
  ASSERT_EQ(session.start({"-wandl", "0", "-wandr", "0", "-thrust", "0"}), "NAME revevuru");
  // A line that is not JSON, one without a state, and then a state.
  ASSERT_TRUE(session.server.write("not json\n{\"Messagetype\":\"hello\"}\n"));
  ASSERT_TRUE(session.server.write(kState));
  // This wait also proves that the text occurs at least once. The comparison of find and rfind
  // below would hold for no occurrence too, and by itself shows only that there is no second one.
  ASSERT_TRUE(session.bot->waitForError("dlvrd state"));
  session.server.close();
  ASSERT_EQ(session.bot->wait(), 0);
  const std::string log = session.bot->standardError();
  // Only the one state reaches the mailbox, and with odds of 0 and no other
  // ship the pilot sends nothing.
  EXPECT_EQ(log.find("dlvrd state"), log.rfind("dlvrd state"));
  EXPECT_EQ(session.server.readLine(1s), std::nullopt);
}

// A state in which the bot's own ship at (0.5, 0.5) faces +X, so that its
// missiles fly toward -X, and other ships stand still at the given places.
std::string stateWithShips(double ownX, double ownY, std::vector<std::pair<double, double>> ships) {
  // Stays empty without ships, which gives "Others":[]; a comma is added only between two ships.
  // The other ships all get Id 7, while the bot's own has Id 1.
  std::string others;
  for (const auto& [x, y] : ships) {
    if (!others.empty()) others += ',';
    others += fmt::format(
        R"({{"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":{},"Y":{},"Id":7}})", x, y);
  }
  // Doubled braces print as single ones, so the six at the end close You, Gamestate and the whole
  // message. The newline is part of the state, since the bot reads line by line.
  return fmt::format(
      R"({{"Messagetype":"gamestate","Gamestate":{{"Missiles":[],"Others":[{}],)"
      R"("You":{{"Energy":1000,"Rotation":0,"VelocityX":0,"VelocityY":0,"X":{},"Y":{},"Id":1}}}}}})"
      "\n",
      others, ownX, ownY);
}

TEST(FlyWildEndToEnd, PilotCommandGoesOutAfterALogLineWithTheQueueAddress) {
  Session session;
  ASSERT_EQ(session.start({"-wandl", "0", "-wandr", "0", "-thrust", "0"}), "NAME revevuru");
  // The other ship has the same Y and lies toward -X, straight in the missile's path. With odds of
  // 0 there are no random commands, so MISSILE is the only answer.
  ASSERT_TRUE(session.server.write(stateWithShips(0.5, 0.5, {{-0.5, 0.5}})));
  EXPECT_EQ(session.server.readLine(), "MISSILE");
  // The second state is sent only after the first answer was read, so each state has its own
  // command and its own address line.
  ASSERT_TRUE(session.server.write(stateWithShips(0.5, 0.5, {{-0.5, 0.5}})));
  EXPECT_EQ(session.server.readLine(), "MISSILE");
  session.server.close();
  ASSERT_EQ(session.bot->wait(), 0);
  std::vector<std::string> addresses;
  for (const std::string& line : logLines(session.bot->standardError())) {
    // regex_match needs the whole line to be an address, so a line that merely contains one is not
    // counted.
    if (std::regex_match(line, std::regex("0x[0-9a-f]+"))) addresses.push_back(line);
  }
  ASSERT_EQ(addresses.size(), 2u) << session.bot->standardError();
  EXPECT_EQ(addresses[0], addresses[1]);  // the same queue for every command
}

// With every odds at 1 each draw is 0: the commands follow from the
// prediction alone.
TEST(FlyWildEndToEnd, EveryStateGetsExactlyThePredictedCommands) {
  struct Case {
    std::string state;
    std::vector<std::string> commands;
  };
  // Commands are listed in the order they must arrive. The last two cases have no other ship and
  // differ only in the sign of the own ship's Y, which swaps LEFT for RIGHT.
  const std::vector<Case> cases = {
      {stateWithShips(0.5, 0.5, {{0.5, -0.5}}), {"ACCELERATE", "LEFT"}},
      {stateWithShips(0.5, 0.5, {{0.3, 0.7}}), {"ACCELERATE", "RIGHT"}},
      {stateWithShips(0.5, 0.5, {{-0.5, 0.5}}), {"MISSILE"}},
      {stateWithShips(0.5, 0.5, {}), {"ACCELERATE", "LEFT"}},
      {stateWithShips(0.5, -0.5, {}), {"ACCELERATE", "RIGHT"}},
  };
  // All cases share one link, so a surplus command from one case shows up as a mismatch in the
  // next; only the last case needs the separate check after the loop.
  Session session;
  ASSERT_EQ(session.start({"-wandl", "1", "-wandr", "1", "-thrust", "1"}), "NAME revevuru");
  for (const Case& c : cases) {
    ASSERT_TRUE(session.server.write(c.state));
    for (const std::string& command : c.commands) {
      EXPECT_EQ(session.server.readLine(), command) << c.state;
    }
  }
  // Nothing more than predicted.
  EXPECT_EQ(session.server.readLine(500ms), std::nullopt);
  session.server.close();
  EXPECT_EQ(session.bot->wait(), 0);
}

TEST(FlyWildEndToEnd, PortIsReadInHexadecimalAndOctal) {
  // Port 54321, for example, is passed as 0xd431 and then as 0152061. The bot is started directly,
  // since start would add the port in decimal.
  for (const char* format : {"0x{:x}", "0{:o}"}) {
    Session session;
    // The format comes from a loop variable and is no compile-time constant, so fmt needs it
    // wrapped in runtime.
    session.bot.emplace(FLYWILD_BINARY,
                        std::vector<std::string>{
                            "-port", fmt::format(fmt::runtime(format), session.server.port())});
    ASSERT_TRUE(session.server.accept()) << format;
    EXPECT_EQ(session.server.readLine(), "NAME revevuru");
    session.server.close();
    EXPECT_EQ(session.bot->wait(), 0);
  }
}

// The address contains colons itself, so this covers a host that cannot simply be joined to its
// port with another colon.
TEST(FlyWildEndToEnd, ConnectsToAnUnbracketedIpv6Host) {
  LoopbackServer server("::1");
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  Child bot(FLYWILD_BINARY, {"-host", "::1", "-port", std::to_string(server.port())});
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.readLine(), "NAME revevuru");
  server.close();
  EXPECT_EQ(bot.wait(), 0);
}

// The bot gets no options at all, so the server has to hold exactly the default port; where that
// is taken, the test is skipped rather than failed.
TEST(FlyWildEndToEnd, DefaultsConnectTo127001Port54321) {
  LoopbackServer server("127.0.0.1", 54321);
  if (!server.listening()) GTEST_SKIP() << "port 54321 is taken here";
  Child bot(FLYWILD_BINARY, {});
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.readLine(), "NAME revevuru");
  server.close();
  EXPECT_EQ(bot.wait(), 0);
}

TEST(FlyWildEndToEnd, ConnectionFailuresAreReportedWithStatusOne) {
  // A port that nobody listens on: bind one, note it, close it.
  int freePort = 0;
  {
    // The probe lives only in this block, so its port is closed again before any bot starts.
    LoopbackServer probe;
    freePort = probe.port();
  }
  struct Case {
    std::vector<std::string> options;
    std::string logged;
  };
  // Each text is searched for within standard error, so time prefixes do not matter. The lookup
  // case stops at "lookup" and leaves the rest of the message open. Ports 70000 and -1 lie on
  // either side of the valid range, which ends at 65535, yet both pass as integers on the command
  // line.
  const std::vector<Case> cases = {
      {{"-port", std::to_string(freePort)},
       fmt::format("cannot connect to 127.0.0.1:{}: Connection refused", freePort)},
      {{"-host", "no-such-host.invalid"}, "cannot connect to no-such-host.invalid:54321: lookup"},
      {{"-port", "70000"}, "cannot connect to 127.0.0.1:70000: port out of range"},
      {{"-port", "-1"}, "cannot connect to 127.0.0.1:-1: port out of range"},
  };
  for (const Case& c : cases) {
    Child bot(FLYWILD_BINARY, c.options);
    EXPECT_EQ(bot.wait(), 1) << c.logged;
    EXPECT_THAT(bot.standardError(), HasSubstr(c.logged));
    // The greeting is printed even so, which shows that the options were accepted and the failure
    // came later, at the connection.
    EXPECT_EQ(bot.standardOutput(), "okay - let's do this\n");
  }
}

TEST(FlyWildEndToEnd, BadCommandLinesShowTheFaultAndUsage) {
  // The whole of standard error is compared with this, so a changed default, help text, option
  // order or tab in the bot has to be repeated here.
  const std::string usage = fmt::format(
      "Usage of {}:\n"
      "  -host string\n    \tthe host to connect to (default \"127.0.0.1\")\n"
      "  -name string\n    \ti can hear voices (default \"revevuru\")\n"
      "  -port int\n    \tthe port to connect to (default 54321)\n"
      "  -thrust int\n    \tdo random thrusting - sometimes (default 50)\n"
      "  -wandl int\n    \tdo random turning - sometimes (default 23)\n"
      "  -wandr int\n    \tdo random turning - sometimes (default 23)\n",
      FLYWILD_BINARY);
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // A fault is named on one line before the usage, while -h and -help give the usage alone; they
  // too end with status 2. In "--=x" the name before the equals sign is empty.
  const std::vector<Case> cases = {
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error\n" + usage},
      {{"-nope"}, "flag provided but not defined: -nope\n" + usage},
      {{"-thrust"}, "flag needs an argument: -thrust\n" + usage},
      {{"--=x"}, "bad flag syntax: --=x\n" + usage},
      {{"-h"}, usage},
      {{"-help"}, usage},
  };
  for (const Case& c : cases) {
    Child bot(FLYWILD_BINARY, c.arguments);
    EXPECT_EQ(bot.wait(), 2);
    EXPECT_EQ(bot.standardError(), c.expected);
    // No greeting here, unlike after a failed connection: the bot stops before it prints one.
    EXPECT_EQ(bot.standardOutput(), "");
  }
}

}  // namespace
}  // namespace flywild::testing
