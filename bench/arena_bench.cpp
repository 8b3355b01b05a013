// How many ticks per second the arena sustains: the game loop alone with 8,
// 64 and 512 ships, and a whole served tick (step, state lines, writes) with
// 64 players connected over loopback.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/server/server.hpp"
#include "link/connection.hpp"

namespace {

using flywild::arena::Command;
using flywild::arena::TickInput;
using flywild::arena::World;

// A fixed, varied pattern of commands: every ship fires whenever it may,
// turns and thrusts now and then.
std::vector<TickInput> commandPattern(int ships) {
  // Sixteen ticks of commands that callers repeat with t % 16; the index is the tick and ids run
  // from 1. For example, at t = 1 ship 2 gets left (3 % 3 == 0), right (5 % 5 == 0) and missile. A
  // ship with an even id never accelerates, since t * id is then even and cannot leave 1 modulo 4.
  std::vector<TickInput> pattern(16);
  for (int t = 0; t < 16; ++t) {
    for (int id = 1; id <= ships; ++id) {
      if ((t + id) % 3 == 0) pattern[t].commands.push_back({id, Command::left});
      if ((t + 2 * id) % 5 == 0) pattern[t].commands.push_back({id, Command::right});
      if ((t * id) % 4 == 1) pattern[t].commands.push_back({id, Command::accelerate});
      pattern[t].commands.push_back({id, Command::missile});
    }
  }
  return pattern;
}

// All ships join in a single step, with ids 1 to ships, the same ids that commandPattern
// addresses.
World crowdedWorld(int ships) {
  World world = flywild::arena::newWorld(1);
  TickInput join;
  for (int id = 1; id <= ships; ++id) join.joined.push_back({id, "ship" + std::to_string(id)});
  return flywild::arena::step(std::move(world), join);
}

void GameTick(benchmark::State& state) {
  const int ships = static_cast<int>(state.range(0));
  const std::vector<TickInput> pattern = commandPattern(ships);
  World world = crowdedWorld(ships);
  // Untimed ticks first, so that timing does not start on a world where nobody has fired yet.
  for (int t = 0; t < 200; ++t) world = flywild::arena::step(std::move(world), pattern[t % 16]);
  std::size_t t = 0;
  std::int64_t missiles = 0;
  for (auto _ : state) {
    world = flywild::arena::step(std::move(world), pattern[t++ % 16]);
    missiles += static_cast<std::int64_t>(world.missiles.size());
  }
  state.SetItemsProcessed(state.iterations());
  // The mean number of missiles after a timed tick, which shows how much work a tick held.
  state.counters["missiles"] =
      static_cast<double>(missiles) / static_cast<double>(state.iterations());
}
BENCHMARK(GameTick)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// Players on loopback that read everything the arena sends, on a thread of
// their own.
class Readers {
 public:
  Readers(std::uint16_t port, int count) {
    const std::string address = flywild::serverAddress("127.0.0.1", port);
    for (int i = 0; i < count && error_.empty(); ++i) {
      const std::optional<int> fd = flywild::dial(address, error_);
      if (!fd) break;
      flywild::writeAll(*fd, "NAME reader" + std::to_string(i) + "\nMISSILE\n");
      fds_.push_back({*fd, POLLIN, 0});
    }
    // Started last: drain() walks fds_ without a lock, so the vector must not grow once the thread
    // runs.
    thread_ = std::thread([this] { drain(); });
  }
  ~Readers() {
    // The order matters: drain() sees the flag within about one 50 ms poll timeout, and only after
    // the join can no poll or recv use a descriptor being closed.
    running_ = false;
    thread_.join();
    for (const pollfd& entry : fds_) ::close(entry.fd);
  }

  // Why a reader could not connect; empty when all did.
  const std::string& error() const { return error_; }

 private:
  void drain() {
    std::vector<char> scratch(1 << 16);
    while (running_) {
      if (::poll(fds_.data(), fds_.size(), 50) <= 0) continue;
      for (const pollfd& entry : fds_) {
        // The bytes are thrown away; reading them keeps the socket's receive buffer from filling
        // up. MSG_DONTWAIT keeps one socket from holding up the others.
        if (entry.revents & POLLIN) ::recv(entry.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      }
    }
  }

  std::vector<pollfd> fds_;
  std::string error_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void ServedTick(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  boost::asio::io_context io;
  flywild::arena::ServerOptions options;
  options.port = 0;
  options.tickRate = 0;
  std::string error;
  auto server = flywild::arena::Server::listen(io, options, error);
  if (!server) {
    state.SkipWithError(error.c_str());
    return;
  }
  server->start();
  Readers readers(server->port(), players);
  // Runs the io_context after stop() so that handlers still pending finish while the server
  // exists.
  const auto skip = [&](const std::string& why) {
    state.SkipWithError(why.c_str());
    server->stop();
    io.run();
  };
  if (!readers.error().empty()) return skip("a reader cannot connect: " + readers.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server->stats().registered < players) {
    if (std::chrono::steady_clock::now() > deadline) {
      return skip("the players did not register within 10 s");
    }
    // Registration advances only while this thread runs the io_context; the 100 ms bound lets the
    // loop check its deadline even when nothing arrives.
    io.run_one_for(std::chrono::milliseconds(100));
  }
  for (int t = 0; t < 100; ++t) {
    server->tick();
    io.poll();
  }
  for (auto _ : state) {
    server->tick();
    // Runs only the handlers that are ready, without waiting for slow sockets, so unfinished work
    // carries over into later ticks.
    io.poll();
  }
  state.SetItemsProcessed(state.iterations());
  // A total that also includes drops during the untimed ticks.
  state.counters["dropped"] = static_cast<double>(server->stats().droppedStates);
  server->stop();
  io.run();
}
// Wall time, because the readers' thread works alongside and CPU time of the main thread would
// leave out any waiting.
BENCHMARK(ServedTick)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
