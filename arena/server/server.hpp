// The arena's game server: accepts players over TCP, collects their
// registrations and commands, runs the game one tick at a time on a steady
// timer and sends every player its state after each tick. Everything runs
// on the one thread that runs the io_context; no method may be called from
// another thread (post to the io_context instead).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/game/rules.hpp"
#include "arena/server/reaction_times.hpp"
#include "arena/server/tap.hpp"

namespace flywild::arena {

namespace asio = boost::asio;

struct ServerOptions {
  std::string host = "127.0.0.1";    // address to bind
  std::uint16_t port = defaultPort;  // 0: any free port, see Server::port()
  int tickRate = defaultTickRate;    // ticks per second; 0: only tick() ticks
  std::uint64_t seed = 0;
  std::chrono::milliseconds registrationTimeout = arena::registrationTimeout;
  std::ostream* record = nullptr;  // if set, gets the record of the game but its result line
  // Called once, with the reason, when a write to `record` fails; the
  // record is then no longer written. May be empty.
  std::function<void(const std::string& reason)> recordFailed;
  Taps* taps = nullptr;                       // if set, the tapped players' lines go there
  std::function<void(std::string_view)> log;  // one call per log line; may be empty
  std::int64_t tickLimit = 0;                 // if above 0, ticking stops after this tick
  std::function<void()> lastTick;             // called once the tick limit is reached
  std::function<void()> registered;           // called after each registration; may be empty
  // Another reader of the record's lines besides `record` (the web view):
  // given the header line once, before the first tick (header true), then
  // each tick's line while recordLinesWanted() says someone takes them. Each
  // line is built once for every reader. Both may be empty.
  std::function<void(const std::string& line, bool header)> recordLines;
  std::function<bool()> recordLinesWanted;
};

// Counters since the server started.
struct ServerStats {
  std::int64_t accepted = 0;
  std::int64_t registered = 0;
  std::int64_t clients = 0;           // connections open now
  std::int64_t silentDropped = 0;     // no registration in time
  std::int64_t badRegistrations = 0;  // a first line that is no registration
  std::int64_t oversizeLines = 0;     // disconnected for a line too long
  std::int64_t unknownLines = 0;      // lines after registration that are no command
  std::int64_t droppedStates = 0;     // states replaced unsent by a newer one
};

// What one registered player sent and missed, over its whole stay (one
// connection: a player that comes back is a new ship with figures of its
// own).
struct PlayerTraffic {
  std::string name;                // the name it plays under
  std::int64_t lines = 0;          // lines after registration
  std::int64_t commands = 0;       // commands taken for a tick (a repeat within one is not)
  std::int64_t unknownLines = 0;   // lines that are no command
  std::int64_t droppedStates = 0;  // states replaced unsent by a newer one
  std::int64_t statesSent = 0;     // state lines whose write to its socket began
  // From the start of a state's write to the first command line after it;
  // see ReactionTimes.
  ReactionSummary reaction;

  friend bool operator==(const PlayerTraffic&, const PlayerTraffic&) = default;
};

class Server {
 public:
  // Binds and listens on options.host and options.port; a host name is
  // resolved and the first of its addresses that can be bound is used.
  // Returns null, with error set, when no address can be used. Nothing
  // happens until start().
  static std::unique_ptr<Server> listen(asio::io_context& io, ServerOptions options,
                                        std::string& error);

  // Destroy only once the io_context has stopped running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  Server(Server&&) = delete;
  Server& operator=(Server&&) = delete;

  // The port it listens on (the one chosen when options.port was 0).
  std::uint16_t port() const;

  // The address it listens on, as text ("127.0.0.1", "::1").
  std::string address() const;

  // Address and port as one text: "127.0.0.1:54321", "[::1]:54321".
  std::string endpointText() const;

  // Starts accepting players and, unless the tick rate is 0 or ticking is
  // false, ticking.
  void start(bool ticking = true);

  // Starts ticking after start(false), unless the tick rate is 0. Calling
  // it again does nothing.
  void startTicking();

  // Names the players the arena started, in their order: a player that
  // registers under the i-th of these names (first come) gets ship Id i + 1,
  // any other player an Id after them. So the same players get the same Ids
  // and, when the game starts with all of them in, the same places from the
  // same seed, whatever order they connect in. Call before start().
  void expectPlayers(std::vector<std::string> names);

  // Stops accepting and ticking and closes every connection; the io_context
  // then runs out of work once the aborted operations have completed.
  // Calling it again does nothing.
  void stop();

  // Runs one tick now: applies what arrived since the last tick, records it,
  // and queues every registered player's state.
  void tick();

  const World& world() const { return world_; }
  const ServerStats& stats() const { return stats_; }
  // Per ship Id, every player that registered, also those that left, with
  // its reaction times summed up as of this call.
  const std::map<std::int64_t, PlayerTraffic>& traffic() const;

 private:
  class Connection;

  Server(asio::io_context& io, ServerOptions options);
  void accept();
  void scheduleTick();
  // The Id for a player registering under wanted: its place among the
  // expected players, or the next free one after them.
  std::int64_t shipIdFor(const std::string& wanted);
  void handleLine(Connection& connection, std::string_view line);
  void registerPlayer(Connection& connection, std::string_view line);
  void queueCommand(Connection& connection, std::string_view line);
  void drop(Connection& connection, std::string_view why);
  void lost(Connection& connection);
  void logEvents();
  // Writes text to the record and reports a failed write.
  void writeRecord(const std::string& text);
  // Writes a line of a tapped connection to its tap.
  void tap(const Connection& connection, TapDirection direction, std::string_view line);
  // Writes the record's first line once: the game's settings and players.
  void startRecord(const std::vector<Joining>& players);
  void log(std::string_view line);

  ServerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer tickTimer_;
  asio::steady_timer acceptRetry_;
  std::chrono::steady_clock::time_point nextTick_;
  bool started_ = false;  // start() was called
  bool stopped_ = false;
  bool recordStarted_ = false;
  bool ticking_ = false;
  std::vector<std::string> expected_;  // names of the players the arena started
  std::vector<bool> arrived_;          // per expected player

  World world_;
  TickInput pending_;
  std::int64_t nextShipId_ = 1;
  std::uint64_t nextConnection_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  ServerStats stats_;
  // Summaries are brought up to date from reactions_ when asked for.
  mutable std::map<std::int64_t, PlayerTraffic> traffic_;
  std::map<std::int64_t, ReactionTimes> reactions_;  // by ship Id, beside traffic_
};

// The address a program on this machine reaches a listener bound to
// `bound` at: the address itself, or loopback for a listener on every
// interface ("0.0.0.0", "::"). Takes addresses: a host name is resolved
// before it is bound.
std::string reachableHost(const std::string& bound);

}  // namespace flywild::arena
