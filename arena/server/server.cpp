/*
 * Runs the game over TCP on a single io_context thread. accept() makes a Connection for each
 * client, whose reads pass whole lines to handleLine(): a valid first line registers a player,
 * later ones queue commands. Both only add to pending_, which tick() takes whole, steps the world
 * with, records, and answers with a state line per registered connection. A Connection is owned by
 * connections_ and by its own outstanding handlers, so closing one clears its server pointer,
 * which handlers check before calling the server. listen() comes first, then expectPlayers() if
 * used, then start(); stop() ends everything.
 */
#include "arena/server/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <array>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "arena/game/event_text.hpp"
#include "arena/server/client_lines.hpp"
#include "arena/server/latest_line.hpp"
#include "arena/server/registration.hpp"
#include "arena/server/state_json.hpp"

namespace flywild::arena {

using asio::ip::tcp;

namespace {

constexpr int sendBufferBytes = 64 * 1024;

}  // namespace

// One client. Reads lines and hands them to the server; writes the states
// the server gives it, one at a time, keeping only the newest unsent one.
// Handlers hold the connection alive; once closed it never calls the server
// again.
class Server::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, std::uint64_t number)
      : server_(&server),
        socket_(std::move(socket)),
        registrationTimer_(socket_.get_executor()),
        number_(number) {
    // The peer may already be gone, so its address is asked for with an error code instead of an
    // exception; the label then has the number alone.
    boost::system::error_code error;
    const tcp::endpoint peer = socket_.remote_endpoint(error);
    label_ =
        error ? fmt::format("client {}", number)
              : fmt::format("client {} ({}:{})", number, peer.address().to_string(), peer.port());
  }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start(std::chrono::milliseconds registrationTimeout) {
    registrationTimer_.expires_after(registrationTimeout);
    registrationTimer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      // Cancelling does not recall a timer that is already due: its handler still runs without an
      // error, so the closed and registered cases are tested here too.
      if (error || !self->server_ || self->registered()) return;
      self->server_->stats_.silentDropped += 1;
      self->server_->drop(*self, "sent no registration in time");
    });
    read();
  }

  // Queues line for sending; a line still waiting unsent is replaced.
  void send(std::string line) {
    if (!server_) return;
    switch (outgoing_.offer(std::move(line))) {
      case LatestLine::Offered::write:
        write();
        return;
      case LatestLine::Offered::replaced:
        server_->stats_.droppedStates += 1;
        // traffic is set here because tick() sends only to registered connections.
        traffic->droppedStates += 1;
        return;
      case LatestLine::Offered::waits:
        return;
    }
  }

  // Closes the socket; no handler calls the server after this.
  void close() {
    // Cleared first, so that the handlers of the operations aborted below find no server and
    // return. They still hold the connection, which is freed when the last of them is done.
    server_ = nullptr;
    registrationTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  bool registered() const { return ship != 0; }
  std::uint64_t number() const { return number_; }
  const std::string& label() const { return label_; }

  void registerAs(std::int64_t id, std::string chosen, PlayerTraffic& itsTraffic,
                  ReactionTimes& itsReactions) {
    ship = id;
    name = std::move(chosen);
    traffic = &itsTraffic;
    reactions = &itsReactions;
    label_ = fmt::format("{} (client {})", name, number_);
    registrationTimer_.cancel();
  }

  // Ids start at 1, which leaves 0 free to mean unregistered.
  std::int64_t ship = 0;  // 0 until registered
  // Empty until registered. A registration never asks for an empty name, so unregistered
  // connections do not get in the way of the search for a free one.
  std::string name;
  bool tapped = false;  // its lines go to a tap
  // The server's entries for its ship once registered (map nodes stay put).
  PlayerTraffic* traffic = nullptr;
  ReactionTimes* reactions = nullptr;
  unsigned queuedCommands = 0;  // bit per Command queued since the last tick

 private:
  // One read is outstanding at a time: received() calls this again only after it has used up the
  // bytes, since the next read overwrites buffer_.
  void read() {
    socket_.async_read_some(
        asio::buffer(buffer_),
        [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
          if (!self->server_) return;
          if (error) {
            self->server_->lost(*self);
            return;
          }
          self->received(std::string_view(self->buffer_.data(), size));
        });
  }

  // Splits what arrived into lines; the last piece waits for its line feed.
  void received(std::string_view bytes) {
    const bool withinLimit = lines_.feed(bytes, [this](std::string_view line) {
      server_->handleLine(*this, line);
      return server_ != nullptr;  // a dropped connection reads no further
    });
    // handleLine() may have dropped this connection, and then server_ is null. This has to be
    // tested before the line limit, whose branch uses the server.
    if (!server_) return;
    if (!withinLimit) {
      server_->stats_.oversizeLines += 1;
      server_->drop(*this, fmt::format("sent a line longer than {} bytes", maxLineBytes));
      return;
    }
    read();
  }

  // The state's clock starts as its write begins: a line that waits
  // behind another starts later, one replaced unsent never.
  void write() {
    if (traffic) {
      traffic->statesSent += 1;
      reactions->stateWritten(std::chrono::steady_clock::now());
    }
    // The tap gets the line without its line feed, while the socket gets it whole.
    if (tapped) {
      std::string_view sent = outgoing_.inFlight();
      if (sent.ends_with('\n')) sent.remove_suffix(1);
      server_->tap(*this, TapDirection::toPlayer, sent);
    }
    // asio does not copy the bytes, so the line in flight must stay unchanged in outgoing_ until
    // written() runs. The handler's self keeps that storage alive.
    asio::async_write(socket_, asio::buffer(outgoing_.inFlight()),
                      [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                        self->written(error);
                      });
  }

  void written(boost::system::error_code error) {
    // Ends the line in flight before anything else is decided; the result says whether another
    // line is to be written now.
    const bool more = outgoing_.finished();
    if (!server_) return;
    if (error) {
      server_->lost(*this);
      return;
    }
    if (more) write();
  }

  Server* server_;
  tcp::socket socket_;
  asio::steady_timer registrationTimer_;
  std::uint64_t number_;
  std::string label_;
  std::array<char, 8192> buffer_{};
  ClientLines lines_;
  LatestLine outgoing_;
};

// Tries the resolved addresses in turn. Each step runs only if the one before it left code clear,
// so after the loop code is either clear, with the acceptor listening, or holds the error of the
// last address tried.
std::unique_ptr<Server> Server::listen(asio::io_context& io, ServerOptions options,
                                       std::string& error) {
  boost::system::error_code code;
  tcp::resolver resolver(io);
  const tcp::resolver::results_type addresses =
      resolver.resolve(options.host, std::to_string(options.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, code);
  if (code || addresses.empty()) {
    error =
        fmt::format("cannot listen on {}: {}", options.host, code ? code.message() : "no address");
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Server> server(new Server(io, std::move(options)));
  tcp::acceptor& acceptor = server->acceptor_;
  for (const auto& entry : addresses) {
    const tcp::endpoint endpoint = entry.endpoint();
    acceptor.open(endpoint.protocol(), code);
    if (!code) acceptor.set_option(tcp::acceptor::reuse_address(true), code);
    if (!code) acceptor.bind(endpoint, code);
    if (!code) acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (!code) break;
    boost::system::error_code ignored;
    // An acceptor that is still open cannot be opened again, so it is closed before the next
    // address, which may be of the other protocol. The separate error variable keeps the reason in
    // code.
    acceptor.close(ignored);
  }
  if (code) {
    error = fmt::format("cannot listen on {} port {}: {}", server->options_.host,
                        server->options_.port, code.message());
    if (code == asio::error::address_in_use) error += " (--port 0 takes any free port)";
    return nullptr;
  }
  // Programs the arena starts must not inherit the listening socket.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  return server;
}

Server::Server(asio::io_context& io, ServerOptions options)
    : options_(std::move(options)),
      acceptor_(io),
      tickTimer_(io),
      acceptRetry_(io),
      world_(newWorld(options_.seed)) {}

Server::~Server() {
  stop();
}

// Once the acceptor is closed there is no local endpoint, and the result is 0 rather than an
// exception.
std::uint16_t Server::port() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored).port();
}

std::string Server::address() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored).address().to_string();
}

std::string reachableHost(const std::string& bound) {
  if (bound == "0.0.0.0") return "127.0.0.1";
  if (bound == "::") return "::1";
  return bound;
}

std::string Server::endpointText() const {
  boost::system::error_code ignored;
  const tcp::endpoint endpoint = acceptor_.local_endpoint(ignored);
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

void Server::start(bool ticking) {
  started_ = true;
  accept();
  if (ticking) startTicking();
}

void Server::startTicking() {
  if (ticking_ || stopped_ || options_.tickRate <= 0) return;
  ticking_ = true;
  // scheduleTick() adds a period to this, so the first tick comes one period after the start, not
  // at once.
  nextTick_ = std::chrono::steady_clock::now();
  scheduleTick();
}

void Server::expectPlayers(std::vector<std::string> names) {
  expected_ = std::move(names);
  arrived_.assign(expected_.size(), false);
  // With two expected names, Ids 1 and 2 are set aside for them and the first other player gets 3.
  nextShipId_ = static_cast<std::int64_t>(expected_.size()) + 1;
}

std::int64_t Server::shipIdFor(const std::string& wanted) {
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    // An expected place is given out once. A player that leaves and returns under the same name
    // gets a fresh Id, so its new stay does not share the traffic entry of the old one.
    if (arrived_[i] || expected_[i] != wanted) continue;
    arrived_[i] = true;
    return static_cast<std::int64_t>(i) + 1;
  }
  return nextShipId_++;
}

void Server::stop() {
  if (stopped_) return;
  // Set before anything is cancelled, because accept and timer handlers that have already
  // completed may still run and look at it.
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  tickTimer_.cancel();
  acceptRetry_.cancel();
  // close() leaves connections_ alone, which makes it fit for this loop; lost() would erase from
  // the map being walked.
  for (auto& [number, connection] : connections_) connection->close();
  connections_.clear();
  stats_.clients = 0;
  // A game stopped before its first tick still has a record, if it started.
  if (started_ && world_.tick == 0) startRecord(pending_.joined);
  if (options_.record && recordStarted_) {
    // The flush may be the first point at which buffered text fails to be written. Empty text
    // makes writeRecord() only check the stream, without clearing errno, so it is cleared here to
    // keep the flush's own reason.
    errno = 0;
    options_.record->flush();
    writeRecord({});
  }
  if (options_.taps) options_.taps->flush();
}

void Server::accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || stopped_) return;
    if (error) {
      // Out of descriptors or a similar fault: wait a moment rather than spin.
      log(fmt::format("accept failed: {}", error.message()));
      acceptRetry_.expires_after(std::chrono::milliseconds(50));
      acceptRetry_.async_wait([this](boost::system::error_code waited) {
        if (!waited && !stopped_) accept();
      });
      return;
    }
    // A small send buffer keeps a slow reader's backlog short, so that what
    // it reads next is recent; the newest state waits in the connection.
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(sendBufferBytes), ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t number = nextConnection_++;
    // The map entry keeps the connection reachable for ticks and names, while start() makes the
    // handlers that share its ownership.
    auto connection = std::make_shared<Connection>(*this, std::move(socket), number);
    connections_.emplace(number, connection);
    stats_.accepted += 1;
    stats_.clients += 1;
    connection->start(options_.registrationTimeout);
    accept();
  });
}

// Ticks keep to a fixed schedule; after a stall the schedule restarts from
// now instead of running the missed ticks back to back.
void Server::scheduleTick() {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / options_.tickRate));
  nextTick_ += period;
  const auto now = std::chrono::steady_clock::now();
  // At 20 ticks per second the period is 50 ms. If the next tick was planned for 100 ms and it is
  // now 120, the tick runs at once and the following one stays at 150. If it is already 160, more
  // than a period late, the schedule restarts at 160.
  if (nextTick_ + period < now) nextTick_ = now;
  tickTimer_.expires_at(nextTick_);
  tickTimer_.async_wait([this](boost::system::error_code error) {
    // A tick already due when stop() cancelled the timer completes without
    // an error; stopped_ ends it.
    if (error || stopped_) return;
    tick();
    if (options_.tickLimit > 0 && world_.tick >= options_.tickLimit) {
      if (options_.lastTick) options_.lastTick();
      return;
    }
    scheduleTick();
  });
}

void Server::tick() {
  // Takes the whole input and leaves pending_ empty, so that whatever arrives later belongs to the
  // next tick.
  const TickInput input = std::exchange(pending_, {});
  // The header lists the players of the first tick, so it has to be written before step() and
  // before that tick's own line.
  if (world_.tick == 0) startRecord(input.joined);
  // Goes with the emptied pending_: each command may be queued once more for the coming tick.
  for (auto& [number, connection] : connections_) connection->queuedCommands = 0;
  world_ = step(std::move(world_), input);
  const bool readerWants =
      options_.recordLines && (!options_.recordLinesWanted || options_.recordLinesWanted());
  // The line is built only if someone takes it, and only once when both readers do.
  if (options_.record || readerWants) {
    const std::string line = recordLine(world_, input);
    if (options_.record) writeRecord(line);
    if (readerWants) options_.recordLines(line, false);
  }
  logEvents();
  StateWriter states(world_);
  // Sending only begins a write. asio does not run its handler from within the call, so a failed
  // write cannot erase from connections_ during this loop.
  for (auto& [number, connection] : connections_) {
    if (connection->registered()) connection->send(states.lineFor(connection->ship));
  }
}

void Server::startRecord(const std::vector<Joining>& players) {
  // Called from both tick() and stop(); recordStarted_ keeps the header from being written twice.
  if (recordStarted_ || (!options_.record && !options_.recordLines)) return;
  recordStarted_ = true;
  const std::string header = recordHeader(options_.seed, options_.tickRate, players);
  if (options_.record) writeRecord(header);
  if (options_.recordLines) options_.recordLines(header, true);
}

void Server::handleLine(Connection& connection, std::string_view line) {
  if (connection.registered()) {
    queueCommand(connection, line);
  } else {
    registerPlayer(connection, line);
  }
}

void Server::registerPlayer(Connection& connection, std::string_view line) {
  const std::optional<std::string> wanted = registrationName(line);
  if (!wanted) {
    stats_.badRegistrations += 1;
    drop(connection, "sent no valid registration");
    return;
  }
  // Only open connections count, so a name is free again once its player has left.
  std::string name = uniqueName(*wanted, [this](const std::string& candidate) {
    for (const auto& [number, other] : connections_) {
      if (other->name == candidate) return true;
    }
    return false;
  });
  const std::int64_t id = shipIdFor(name);
  // Logged before registerAs(), which replaces the label, so the line still shows the client as it
  // was known until now.
  log(fmt::format("{} registers as {}, ship {}", connection.label(), name, id));
  connection.tapped = options_.taps && options_.taps->taps(name);
  pending_.joined.push_back({id, name});
  PlayerTraffic& traffic = traffic_[id];
  traffic.name = name;
  // Creates the reactions_ entry beside the traffic_ one. The connection keeps pointers to both,
  // so entries must not be erased from either map while it is open. name is moved from here and
  // must not be used below.
  connection.registerAs(id, std::move(name), traffic, reactions_[id]);
  // Comes after registerAs() because tap() writes under the connection's name.
  if (connection.tapped) tap(connection, TapDirection::fromPlayer, line);
  stats_.registered += 1;
  if (options_.registered) options_.registered();
}

void Server::queueCommand(Connection& connection, std::string_view line) {
  PlayerTraffic& traffic = *connection.traffic;
  traffic.lines += 1;
  if (connection.tapped) tap(connection, TapDirection::fromPlayer, line);
  const std::optional<Command> command = commandFromWord(line);
  if (!command) {
    stats_.unknownLines += 1;
    traffic.unknownLines += 1;
    return;
  }
  // Stands before the test for repeats, so a repeated command also ends the wait for a reaction,
  // while an unknown word does not.
  if (connection.reactions->waiting()) {
    connection.reactions->commandReceived(std::chrono::steady_clock::now());
  }
  // A command with the value 2 uses the bit 1 << 2 = 4. Sent twice between two ticks, it counts as
  // two lines but one command, and the game gets it once.
  const unsigned bit = 1u << static_cast<unsigned>(*command);
  if (connection.queuedCommands & bit) return;
  connection.queuedCommands |= bit;
  traffic.commands += 1;
  pending_.commands.push_back({connection.ship, *command});
}

const std::map<std::int64_t, PlayerTraffic>& Server::traffic() const {
  for (const auto& [id, reactions] : reactions_) {
    // registerPlayer() fills both maps under the same Id, so this finds an existing entry and adds
    // none.
    traffic_[id].reaction = reactions.histogram().summary();
  }
  return traffic_;
}

void Server::drop(Connection& connection, std::string_view why) {
  log(fmt::format("{} {}, disconnecting", connection.label(), why));
  lost(connection);
}

void Server::lost(Connection& connection) {
  // Erasing from connections_ may release the last other owner, so this keeps the connection alive
  // until the function returns.
  const auto keep = connection.shared_from_this();
  if (connection.registered()) {
    log(fmt::format("{} leaves", connection.label()));
    // The ship leaves the game with the next tick. A player that registers and leaves between two
    // ticks is in both the joined and the left list.
    pending_.left.push_back(connection.ship);
  }
  connection.close();
  connections_.erase(connection.number());
  stats_.clients -= 1;
}

void Server::logEvents() {
  if (!options_.log) return;
  for (const TickEvent& event : world_.events) log(eventText(world_, event));
}

void Server::writeRecord(const std::string& text) {
  // errno is cleared first so that a failure is told by the system call
  // that failed, not by an older one.
  if (!text.empty()) {
    errno = 0;
    *options_.record << text;
  }
  if (*options_.record) return;
  const std::string reason = errno != 0 ? std::strerror(errno) : "the write failed";
  // Cleared before the callback, so that the failure is reported once. Callers test
  // options_.record before each write for this reason.
  options_.record = nullptr;
  if (options_.recordFailed) options_.recordFailed(reason);
}

void Server::tap(const Connection& connection, TapDirection direction, std::string_view line) {
  options_.taps->write(connection.name, world_.tick, direction, line);
}

void Server::log(std::string_view line) {
  if (options_.log) options_.log(line);
}

}  // namespace flywild::arena
