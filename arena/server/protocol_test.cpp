// The server over loopback: real sockets, the arena on its own I/O thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <sstream>
#include <thread>

#include "arena/server/server.hpp"
#include "arena/server/state_json.hpp"
#include "link/connection.hpp"
#include "link/parse.hpp"

namespace flywild::arena {
namespace {

using namespace std::chrono_literals;

// Bounds each single wait, not a whole test: query() waits this long for its answer, and every
// recv() of a Client starts the time afresh.
constexpr auto clientTimeout = 5s;

// The arena on a free loopback port, running on a thread of its own. Its
// world and counters are read on that thread.
class ArenaServer {
 public:
  // expected: the players numbered first; ticking: whether ticks start at
  // once (else on startTicking()).
  explicit ArenaServer(int tickRate, std::ostream* record = nullptr,
                       std::vector<std::string> expected = {}, bool ticking = true) {
    ServerOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests can run side by side; the number it chose
    // is read back below.
    options.port = 0;
    options.tickRate = tickRate;
    options.seed = 5;
    // Far shorter than clientTimeout, so a test that waits for a nameless client to be dropped
    // sees it happen before its own read gives up.
    options.registrationTimeout = 300ms;
    options.record = record;
    options.log = [this](std::string_view line) { log_.emplace_back(line); };
    std::string error;
    server_ = Server::listen(io_, options, error);
    if (!server_) throw std::runtime_error(error);
    server_->expectPlayers(std::move(expected));
    server_->start(ticking);
    port_ = server_->port();
    // No handler runs before this line, so everything above can use the server from the
    // constructing thread without going through query().
    thread_ = std::thread([this] { io_.run(); });
  }

  // Also runs when a failed ASSERT leaves a test early. The thread uses the members, so it must be
  // joined before they go, and destroying a joinable std::thread would end the process.
  ~ArenaServer() { stop(); }

  std::uint16_t port() const { return port_; }

  // Calls read on the server's thread and returns what it returned.
  template <class Read>
  auto query(Read read) {
    // The handler shares the promise, so if the wait below gives up, a late answer still finds it
    // alive. read must return a value, as set_value() cannot take a void expression. After stop()
    // no thread runs the handler, and a call would only time out.
    auto answer = std::make_shared<std::promise<decltype(read(*server_))>>();
    asio::post(io_, [answer, read, this] { answer->set_value(read(*server_)); });
    auto future = answer->get_future();
    if (future.wait_for(clientTimeout) != std::future_status::ready) {
      throw std::runtime_error("the arena does not answer");
    }
    return future.get();
  }

  ServerStats stats() {
    return query([](Server& server) { return server.stats(); });
  }

  // Stops the server and its thread; afterwards world() and log() are safe.
  void stop() {
    // Lets the destructor follow a test's own stop(): the thread is already joined then and
    // nothing is left to do.
    if (!thread_.joinable()) return;
    asio::post(io_, [this] { server_->stop(); });
    // Returns only when io_.run() does, so it relies on Server::stop() leaving the io_context
    // without work.
    thread_.join();
  }

  const World& world() const { return server_->world(); }
  const std::vector<std::string>& log() const { return log_; }

 private:
  // Declared before server_, which is built on it, so that it is destroyed after it.
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::vector<std::string> log_;
  std::thread thread_;
};

// One decoded state line: its tick number beside the game that the bot's parser makes of it. A
// default one has tick 0.
struct State {
  std::int64_t tick = 0;
  GameState game;
};

// A player on a blocking loopback socket; every read gives up after
// clientTimeout.
class Client {
 public:
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // 0 keeps the system's default. The size is set before connect() because the TCP window is
    // negotiated in the handshake; a small one makes the server's writes back up sooner.
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // count() goes in as whole seconds, so clientTimeout has to stay a duration in seconds:
    // written as 5000ms it would become 5000 seconds here.
    timeval timeout{static_cast<time_t>(clientTimeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~Client() { close(); }

  void send(std::string_view text) { writeAll(fd_, text); }

  // The next line, or absent at the end of the stream or after the timeout.
  std::optional<std::string> line() {
    for (;;) {
      // One recv() may bring several lines or only part of one. With "a\nb" buffered, this call
      // returns "a" and keeps "b" until a later read brings its newline.
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // 0 is the end of the stream and a negative value an error or the timeout. Text still
      // without its newline is not returned as a line.
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The next state line, decoded as the bot decodes it.
  std::optional<State> state() {
    const std::optional<std::string> text = line();
    if (!text) return std::nullopt;
    Message message = parse(*text);
    // A line of another kind is not skipped but gives absent too, just like a timeout, so
    // stateWhere() stops at it.
    if (!message.Gamestate || message.Messagetype != "gamestate") return std::nullopt;
    // The tick is taken from the raw JSON. at() and as_int64() throw when it is missing or no
    // signed integer, so such a line ends the test instead of passing for absent.
    return State{boost::json::parse(*text).at("Tick").as_int64(), *message.Gamestate};
  }

  // Whether the server closes the connection within the timeout; whatever
  // it sent before is skipped.
  bool closed() {
    for (;;) {
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // A reset counts as closing: TCP sends one instead of an orderly end when a socket is closed
      // with input still unread, as can happen to a client that floods the server.
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }

  // Whether the server closes the connection within the timeout without
  // sending anything.
  bool closedSilently() {
    char byte;
    // Only an orderly end gives 0; a byte, a timeout or a reset all answer false. The buffer check
    // covers bytes that an earlier line() took in.
    return ::recv(fd_, &byte, 1, 0) == 0 && buffer_.empty();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close(), such as the destructor's, harmless; the old number may by then
    // belong to another socket.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Reads states until one satisfies done; fails after a bounded number.
template <class Done>
State stateWhere(Client& client, Done done) {
  for (int i = 0; i < 500; ++i) {
    std::optional<State> state = client.state();
    if (!state) break;
    if (done(*state)) return *state;
  }
  // Records the failure but does not leave the test, so the caller goes on with a default State
  // and should assert what it needs from it.
  ADD_FAILURE() << "no such state arrived";
  return {};
}

TEST(ArenaProtocol, EveryPlayerSeesItselfAsYouAndTheOthersAsOthers) {
  ArenaServer arena(100);
  Client alice(arena.port());
  Client bob(arena.port());
  alice.send("NAME alice\n");
  // The same name on purpose: the server has to tell the two players apart, which the ship names
  // at the end show.
  bob.send("NAME alice\n");
  const auto seesOne = [](const State& s) { return s.game.You && s.game.Others.size() == 1; };
  const State fromAlice = stateWhere(alice, seesOne);
  const State fromBob = stateWhere(bob, seesOne);
  ASSERT_TRUE(fromAlice.game.You && fromBob.game.You);
  EXPECT_NE(fromAlice.game.You->Id, fromBob.game.You->Id);
  EXPECT_EQ(fromAlice.game.Others[0]->Id, fromBob.game.You->Id);
  EXPECT_EQ(fromBob.game.Others[0]->Id, fromAlice.game.You->Id);

  std::int64_t tick = alice.state()->tick;
  // Exactly one more each time: a client that keeps reading misses no tick.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(alice.state()->tick, ++tick);

  arena.stop();
  ASSERT_EQ(arena.world().ships.size(), 2u);
  EXPECT_EQ(arena.world().ships[0].name, "alice");
  // Whoever registers second gets the suffix; which of the two sockets that was is left open.
  EXPECT_EQ(arena.world().ships[1].name, "alice#2");
}

TEST(ArenaProtocol, CommandsTakeEffectInTheNextTick) {
  // Ten ticks a second leave about 100 ms between a state's arrival and the next tick, time enough
  // for the commands to get there. A much faster rate would make the tick + 1 below a race.
  ArenaServer arena(10);
  Client alice(arena.port());
  alice.send("NAME alice\n");
  const State before = stateWhere(alice, [](const State& s) { return s.game.You.has_value(); });
  alice.send("LEFT\nMISSILE\n");
  const std::optional<State> after = alice.state();
  ASSERT_TRUE(after && after->game.You);
  EXPECT_EQ(after->tick, before.tick + 1);
  // Compared exactly, so the rotation must come through the state line without losing a digit.
  EXPECT_EQ(after->game.You->Rotation, before.game.You->Rotation + 0.15);
  ASSERT_EQ(after->game.Missiles.size(), 1u);
  const Missile& missile = *after->game.Missiles[0];
  EXPECT_EQ(missile.Owner, after->game.You->Id);
  EXPECT_EQ(missile.Type, "NORMAL");
  // Sent in degrees, decoded to radians: a normal missile points along its flight.
  double heading = std::atan2(missile.VelocityY, missile.VelocityX);
  // atan2 gives -pi to pi, while the decoded rotation is expected from 0 to 2 pi: -pi/2 becomes 3
  // pi/2.
  if (heading < 0) heading += 2 * std::numbers::pi;
  EXPECT_NEAR(missile.Rotation, heading, 1e-9);
}

TEST(ArenaProtocol, MisbehavingClientsAreDroppedWithoutDisturbingOthers) {
  ArenaServer arena(100);
  Client steady(arena.port());
  steady.send("NAME steady\n");
  std::int64_t lastTick = stateWhere(steady, [](const State&) { return true; }).tick;

  // The log lines checked at the end number clients in connecting order: steady is 1, silent 2,
  // garbage 3, huge 4, joker 5 and ghost 6. Adding or moving a client here changes those numbers.
  Client silent(arena.port());
  Client garbage(arena.port());
  garbage.send("HELLO\n");
  Client huge(arena.port());
  huge.send("NAME huge\n");
  // 1 MiB without a newline: the server has to give up at its limit of 4096 bytes instead of
  // waiting for the line's end.
  huge.send(std::string(1 << 20, 'x'));
  Client joker(arena.port());
  // Three unknown lines after the name, the empty one included, which is what unknownLines counts
  // below. They do not cost joker its connection.
  joker.send("NAME joker\nFIRE\nhello\n\n");
  {
    Client ghost(arena.port());
    // LEF never gets its newline before the socket closes, so it is no line and adds nothing to
    // unknownLines.
    ghost.send("NAME ghost\nLEF");
  }

  EXPECT_TRUE(silent.closedSilently());
  EXPECT_TRUE(garbage.closedSilently());
  EXPECT_TRUE(huge.closed());
  for (int i = 0; i < 100; ++i) {
    const std::optional<State> state = steady.state();
    ASSERT_TRUE(state);
    // Later, not the very next: steady read nothing while the others were being dropped, so states
    // may have been replaced in the meantime.
    EXPECT_GT(state->tick, lastTick);
    lastTick = state->tick;
  }
  EXPECT_TRUE(joker.state().has_value());

  const ServerStats stats = arena.stats();
  EXPECT_EQ(stats.silentDropped, 1);
  EXPECT_EQ(stats.badRegistrations, 1);
  EXPECT_EQ(stats.oversizeLines, 1);
  EXPECT_EQ(stats.unknownLines, 3);
  // steady and joker are left.
  EXPECT_EQ(stats.clients, 2);
  arena.stop();
  const auto logged = [&](std::string_view text) {
    return std::any_of(arena.log().begin(), arena.log().end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("huge (client 4) sent a line longer than 4096 bytes, disconnecting"));
  EXPECT_TRUE(logged("ghost (client 6) leaves"));
}

TEST(ArenaProtocol, ClientsThatNeverReadLoseOldStatesNotTheGame) {
  // A thousand ticks a second, with tiny receive buffers at the other end, fill the sockets
  // quickly.
  ArenaServer arena(1000);
  std::vector<std::unique_ptr<Client>> deaf;
  for (int i = 0; i < 8; ++i) {
    deaf.push_back(std::make_unique<Client>(arena.port(), 1024));
    deaf.back()->send("NAME deaf\n");
  }
  ServerStats stats;
  // Polls for up to about a minute, as the time until the first dropped state depends on the
  // system's socket buffers.
  for (int i = 0; i < 6000 && stats.droppedStates == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    stats = arena.stats();
  }
  EXPECT_GT(stats.droppedStates, 0);
  const auto tick = [&] { return arena.query([](Server& server) { return server.world().tick; }); };
  // The world must still advance once states are being dropped; if a full socket blocked the
  // server's thread, the tick would stay where it is.
  const std::int64_t before = tick();
  std::int64_t after = before;
  for (int i = 0; i < 6000 && after == before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = tick();
  }
  EXPECT_GT(after, before);
  // What a late reader finds after the backlog is the newest state.
  Client late(arena.port());
  late.send("NAME late\n");
  EXPECT_TRUE(late.state());
}

TEST(ArenaProtocol, HundredsOfPassingClientsLeaveTheGameRunning) {
  ArenaServer arena(200);
  Client steady(arena.port());
  steady.send("NAME steady\n");
  std::int64_t lastTick = stateWhere(steady, [](const State&) { return true; }).tick;
  for (int i = 0; i < 300; ++i) {
    Client passing(arena.port());
    // The rounds take turns: one client leaves without a word, the next registers, and the third
    // breaks off in the middle of its name line.
    if (i % 3 == 1) passing.send("NAME passing\n");
    if (i % 3 == 2) passing.send("NAME half");
    // steady reads just one state in ten rounds, so it may fall behind; its ticks must still only
    // go up.
    if (i % 10 == 0) {
      const std::optional<State> state = steady.state();
      ASSERT_TRUE(state);
      EXPECT_GT(state->tick, lastTick);
      lastTick = state->tick;
    }
  }
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(steady.state());
  // The last passing clients may still be on their way out.
  for (int i = 0; i < 6000 && arena.stats().clients != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(arena.stats().clients, 1);
}

// Players the arena started get their Ids by their order in its list, not
// by the order they connect in; others come after them.
TEST(ArenaServer, NumbersTheStartedPlayersInTheirOrder) {
  std::ostringstream record;
  // Ticks are held back, so all three players can register before tick 1.
  ArenaServer arena(200, &record, {"alice", "bob"}, false);
  Client bob(arena.port());
  Client carol(arena.port());
  bob.send("NAME bob\n");
  carol.send("NAME carol\n");
  // bob and carol must be in before alice connects, or the connecting order would not differ from
  // the list's.
  for (int i = 0; i < 6000 && arena.stats().registered < 2; ++i) std::this_thread::sleep_for(10ms);
  Client alice(arena.port());
  alice.send("NAME alice\n");
  for (int i = 0; i < 6000 && arena.stats().registered < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(arena.stats().registered, 3);
  // The 0 is there only because query() needs a value to return.
  arena.query([](Server& server) {
    server.startTicking();
    return 0;
  });
  for (auto [client, id] : {std::pair{&alice, 1}, {&bob, 2}, {&carol, 3}}) {
    const std::optional<State> state = client->state();
    ASSERT_TRUE(state && state->game.You) << id;
    // Ticking began after the last registration, so everyone's first state is that of tick 1.
    EXPECT_EQ(state->tick, 1);
    EXPECT_EQ(state->game.You->Id, id);
  }
  arena.stop();
  const boost::json::value header =
      boost::json::parse(record.str().substr(0, record.str().find('\n')));
  // The header lists players as they registered, alice last, while the Ids follow the expected
  // list: alice 1, bob 2, and carol, who is not on it, 3.
  EXPECT_EQ(header.at("Players"),
            boost::json::parse(
                R"([{"Id":2,"Name":"bob"},{"Id":3,"Name":"carol"},{"Id":1,"Name":"alice"}])"));
}

// The record's input of one tick, read back.
TickInput recordedInput(const boost::json::object& input) {
  TickInput decoded;
  for (const auto& joined : input.at("Joined").as_array()) {
    decoded.joined.push_back(
        {joined.at("Id").as_int64(), std::string(joined.at("Name").as_string())});
  }
  for (const auto& id : input.at("Left").as_array()) decoded.left.push_back(id.as_int64());
  for (const auto& order : input.at("Commands").as_array()) {
    const auto& pair = order.as_array();
    // A recorded command is a pair of the player's Id and the command's word, which has to be one
    // that commandFromWord() knows.
    decoded.commands.push_back({pair.at(0).as_int64(), *commandFromWord(pair.at(1).as_string())});
  }
  return decoded;
}

TEST(ArenaRecord, ReplayingTheRecordedInputsGivesTheSameTicks) {
  std::ostringstream record;
  ArenaServer arena(200, &record);
  Client alice(arena.port());
  Client bob(arena.port());
  alice.send("NAME alice\n");
  bob.send("NAME bob\n");
  const char* orders[] = {"LEFT\nMISSILE\n", "ACCELERATE\n", "RIGHT\nACCELERATE\nMISSILE\n"};
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(alice.state());
    alice.send(orders[i % 3]);
    // bob leaves in mid-game, so the record also holds a departure to replay.
    if (i == 100) bob.close();
  }
  arena.stop();

  std::istringstream lines(record.str());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The replay starts from the header's seed alone; from here on only the recorded inputs drive
  // it.
  World world = newWorld(boost::json::parse(line).at("Seed").to_number<std::uint64_t>());
  int ticks = 0;
  while (std::getline(lines, line)) {
    const TickInput input = recordedInput(boost::json::parse(line).at("Input").as_object());
    world = step(world, input);
    // Comparing the whole line checks everything it records, not just the ships. getline() took
    // the newline off, so it is put back.
    ASSERT_EQ(recordLine(world, input), line + "\n") << "tick " << world.tick;
    ++ticks;
  }
  // alice read 150 states, each of a tick of its own, so at least as many lines were recorded.
  EXPECT_GE(ticks, 150);
  EXPECT_GT(world.totals.shots, 0);
  const Ship* bobsShip = findShip(world, 2);
  EXPECT_TRUE(!bobsShip || bobsShip->state == ShipState::gone);
}

}  // namespace
}  // namespace flywild::arena
