// What the web view costs: the frames per second headless chromium draws
// the page at with 64 ships and 1,000 missiles (requestAnimationFrame
// timings), and the arena's tick rate with 10 web viewers attached against
// none, in one run. Prints its figures.
//   build/release/bench/web_bench
#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <thread>

#include "arena/server/state_json.hpp"
#include "tests/browser.hpp"
#include "tests/harness.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using flywild::testing::Browser;
using flywild::testing::Child;
namespace arena = flywild::arena;

// The page run takes its ship, missile and tick counts from here, and the arena run its viewer
// count and the length of both its phases. At 120 ticks a second the 600 ticks last 5 s, about as
// long as the page is timed.
constexpr int ships = 64;
constexpr int missiles = 1000;
constexpr int ticks = 600;
constexpr int viewers = 10;
constexpr auto phase = 5s;

// A record of ships circling the field and missiles flying straight across
// it, wrapping, written tick by tick as the arena writes its records.
void writeCrowdedRecord(const std::string& path) {
  // Opening truncates the file, so a record left by an earlier run is replaced. The stream closes
  // as the function returns, which puts the whole record on disk before the arena is started on
  // it.
  std::ofstream record(path);
  std::vector<arena::Joining> players;
  for (int id = 1; id <= ships; ++id) players.push_back({id, fmt::format("pilot{}", id)});
  record << arena::recordHeader(1, 30, players);
  arena::World world = arena::newWorld(1);
  for (int tick = 1; tick <= ticks; ++tick) {
    world.tick = tick;
    world.ships.clear();
    world.missiles.clear();
    for (int id = 1; id <= ships; ++id) {
      arena::Ship ship;
      // The ids spread the ships evenly round the circle, and each tick turns them by 0.02 rad, so
      // one round takes about 314 ticks.
      const double angle = tick * 0.02 + id * 2 * std::numbers::pi / ships;
      // Eight rings, from 0.3 (id 8) to 0.825 (id 7), all inside the field's edges at -1 and 1.
      const double radius = 0.3 + 0.6 * (id % 8) / 8;
      ship.body.Id = id;
      ship.body.X = radius * std::cos(angle);
      ship.body.Y = radius * std::sin(angle);
      ship.body.Rotation = angle;
      // Falls from 999 to 400 over the record, so the value differs on every tick and stays
      // positive.
      ship.body.Energy = 1000 - tick;
      ship.name = fmt::format("pilot{}", id);
      ship.state = arena::ShipState::alive;
      world.ships.push_back(ship);
    }
    for (int id = 1; id <= missiles; ++id) {
      arena::FlyingMissile missile;
      // Each id turns 0.618 of a circle further than the one before, which spreads the headings
      // over all directions.
      const double heading = id * 0.618 * 2 * std::numbers::pi;
      // Runs from -1 up to 1 in steps of 0.01 a tick and starts over after 200 ticks; id 1 at tick
      // 1 is at 0.38 - 1 = -0.62.
      const double travelled = std::fmod(id * 0.37 + tick * 0.01, 2.0) - 1;
      missile.body.Id = id;
      // Stays within the ships' ids 1 to 64: missile 63 belongs to ship 64, missile 64 to ship 1.
      missile.body.Owner = 1 + id % ships;
      missile.body.Type = "NORMAL";
      // fmod keeps the sign of its dividend, so 3 is added to make it positive first. A coordinate
      // of -0.5 becomes 2.5, then 0.5, then -0.5 again; exactly 1 wraps to -1.
      missile.body.X = std::fmod(travelled * std::cos(heading) + 3, 2.0) - 1;
      missile.body.Y = std::fmod(travelled * std::sin(heading) + 3, 2.0) - 1;
      missile.body.Rotation = heading;
      world.missiles.push_back(missile);
    }
    // The world is reused from tick to tick, so the last tick's events must go before this tick's
    // are added.
    world.events.clear();
    // Thirty hits over the record. Ticks divisible by 20 make the first id one more than a
    // multiple of 4, so it cannot equal the 2 beside it.
    if (tick % 20 == 0) world.events.push_back({arena::TickEvent::Kind::hit, 1 + tick % ships, 2});
    record << arena::recordLine(world, {});
  }
}

void measurePage(const std::string& arenaBinary) {
  const std::string path = "/tmp/flywild-web-bench.jsonl";
  writeCrowdedRecord(path);
  Child program(arenaBinary, {"--replay", path, "--headless", "--web", "127.0.0.1:0"});
  const std::string address = flywild::testing::webAddress(program);
  if (address.empty()) throw std::runtime_error("no web address: " + program.standardError());
  {
    // The inner block closes the browser before the arena it is connected to is told to stop.
    Browser browser(1280, 900);
    browser.open(address);
    if (!browser.waitFor("document.body.dataset.state === 'ready'", 60s)) {
      throw std::runtime_error("the page did not load the record");
    }
    // At 4x (120 ticks a second) every animation frame draws a new tick.
    browser.evaluate(
        "for (const key of ['+', '+']) document.dispatchEvent(new KeyboardEvent('keydown', "
        "{key}))");
    // Collects animation frame times for 5 s, going back to the first tick near the record's end
    // so that there is always something new to draw. Only drawings made since the start count:
    // drawMs is cut at its earlier length, and each part's list to as many last entries. Medians
    // take the element at half the sorted length.
    const boost::json::value figures = browser.evaluate(R"(new Promise((resolve) => {
      const times = [];
      const drawnBefore = arenaView.view.drawMs.length;
      const start = performance.now();
      const frame = (time) => {
        times.push(time);
        if (arenaView.view.position >= arenaView.view.recording.length - 2) arenaView.view.position = 0;
        if (time - start < 5000) requestAnimationFrame(frame);
        else {
          const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
          const draws = arenaView.view.drawMs.slice(drawnBefore).sort((a, b) => a - b);
          const median = (name) => {
            const all = arenaView.view.partMs[name] ?? [];
            const part = all.slice(Math.max(0, all.length - draws.length)).sort((a, b) => a - b);
            return part[Math.floor(part.length / 2)] ?? 0;
          };
          resolve({field: median('field'), scoreboard: median('scoreboard'),
                   events: median('events'), charts: median('charts'), frames: times.length, seconds: (times.at(-1) - times[0]) / 1000,
                   medianGap: gaps[Math.floor(gaps.length / 2)], worstGap: gaps.at(-1),
                   medianDraw: draws[Math.floor(draws.length / 2)],
                   p95Draw: draws[Math.floor(draws.length * 0.95)]});
        }
      };
      requestAnimationFrame(frame);
    }))");
    const auto number = [&figures](const char* key) {
      const boost::json::value* value =
          figures.is_object() ? figures.as_object().if_contains(key) : nullptr;
      // A figure that is missing or not a number ends the run with the page's whole answer in the
      // message, rather than being printed as zero.
      if (value == nullptr || !value->is_number()) {
        throw std::runtime_error(
            fmt::format("the page's timings have no {}: {}", key, boost::json::serialize(figures)));
      }
      return value->to_number<double>();
    };
    // The frame rate divides by one less than the frame count, because n timestamps enclose n - 1
    // gaps: 301 of them over 5 s are 60 frames/s.
    fmt::print(
        "page, {} ships and {} missiles: {:.1f} frames/s over {:.1f} s; frame gap median {:.1f} "
        "ms, worst {:.1f} ms; drawing a tick median {:.2f} ms, 95th percentile {:.2f} ms (medians: "
        "field {:.2f}, scoreboard {:.2f}, events {:.2f}, charts {:.2f} ms)\n",
        ships, missiles, (number("frames") - 1) / number("seconds"), number("seconds"),
        number("medianGap"), number("worstGap"), number("medianDraw"), number("p95Draw"),
        number("field"), number("scoreboard"), number("events"), number("charts"));
  }
  ::kill(program.pid(), SIGTERM);
  // The record is removed only once the arena replaying it has ended.
  program.wait();
  std::remove(path.c_str());
}

// A WebSocket viewer on a thread of its own that reads everything it gets.
class Viewer {
 public:
  Viewer(std::uint16_t port) : socket_(io_) {
    asio::ip::tcp::socket& raw = socket_.next_layer();
    raw.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{1, 0};
    ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    socket_.read_message_max(64 * 1024 * 1024);
    // Connecting and the handshake throw on failure. Both come before the thread starts, so a
    // failed constructor leaves no running thread behind.
    socket_.handshake("127.0.0.1", "/live");
    // From here on only this thread uses the socket; other threads share just the two atomics with
    // it.
    thread_ = std::thread([this] {
      while (running_) {
        beast::flat_buffer buffer;
        boost::system::error_code error;
        socket_.read(buffer, error);
        // Counts whole messages and drops their contents; a failed read adds nothing.
        if (!error) messages_ += 1;
      }
    });
  }
  ~Viewer() {
    // The flag is looked at only between reads, so the join waits for the read in progress to
    // return. Viewers are therefore destroyed while the arena is still running and sending.
    running_ = false;
    thread_.join();
  }
  std::int64_t messages() const { return messages_; }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> socket_;
  std::atomic<bool> running_{true};
  std::atomic<std::int64_t> messages_{0};
  std::thread thread_;
};

// The mean of the ticks per second in the summary lines printed after
// line `from`.
double tickRate(const Child& program, std::size_t& from) {
  const std::string output = program.standardOutput();
  const std::regex rate("\\(([0-9]+)/s\\)");
  std::vector<double> rates;
  std::size_t line = 0;
  std::size_t start = 0;
  // Only lines ended by a newline are taken; an unfinished last line is left for the next call.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (line++ < from) continue;
    std::smatch match;
    const std::string text = output.substr(start, end - start);
    if (std::regex_search(text, match, rate)) rates.push_back(std::stod(match[1].str()));
  }
  // Counts skipped lines too, so it is the number of all complete lines so far and the next call
  // starts right after them.
  from = line;
  // The first line of a phase may hold ticks of the one before.
  if (rates.size() > 1) rates.erase(rates.begin());
  double sum = 0;
  for (double r : rates) sum += r;
  // Rates of 900, 1000 and 1010 give 1005, the first being dropped; a single rate is kept, and
  // none gives 0.
  return rates.empty() ? 0 : sum / static_cast<double>(rates.size());
}

void measureArena(const std::string& arenaBinary, const std::string& botBinary) {
  Child program(arenaBinary, {"--headless", "--tick-rate", "1000", "--bots", "8", "--bot-binary",
                              botBinary, "--duration", "0", "--port", "0", "--web", "127.0.0.1:0",
                              "--log-dir", "/tmp/flywild-web-bench-logs"});
  const std::string address = flywild::testing::webAddress(program);
  if (address.empty()) throw std::runtime_error("no web address: " + program.standardError());
  // The last colon is the one before the port, and stoi stops at the first character that is not a
  // digit, so a path after the port does no harm.
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  std::size_t from = 0;
  std::this_thread::sleep_for(phase);
  const double alone = tickRate(program, from);
  std::int64_t received = 0;
  double watched = 0;
  {
    std::vector<std::unique_ptr<Viewer>> attached;
    for (int i = 0; i < viewers; ++i) attached.push_back(std::make_unique<Viewer>(port));
    std::this_thread::sleep_for(phase);
    // Starts at the line where the first phase's reading stopped, and is taken before the viewers
    // detach.
    watched = tickRate(program, from);
    for (const auto& viewer : attached) received += viewer->messages();
  }
  ::kill(program.pid(), SIGTERM);
  program.wait();
  fmt::print(
      "arena at --tick-rate 1000 with 8 bots: {:.0f} ticks/s with no web viewer, {:.0f} ticks/s "
      "with {} viewers attached (they received {:.0f} ticks/s each)\n",
      alone, watched, viewers,
      static_cast<double>(received) / viewers / std::chrono::duration<double>(phase).count());
}

}  // namespace

int main() {
  if (!Browser::available()) {
    fmt::print(stderr, "web_bench: chromium is not installed (scripts/deps.sh installs it)\n");
    return 1;
  }
  // The page is measured first and its browser and arena are gone before the second arena starts,
  // so the two do not compete for the processor.
  try {
    measurePage(ARENA_BINARY);
    measureArena(ARENA_BINARY, FLYWILD_BINARY);
  } catch (const std::exception& error) {
    fmt::print(stderr, "web_bench: {}\n", error.what());
    return 1;
  }
  return 0;
}
