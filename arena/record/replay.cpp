#include "arena/record/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "arena/game/event_text.hpp"
#include "arena/game/rules.hpp"
#include "arena/game/scoreboard.hpp"
#include "arena/record/record_file.hpp"
#include "arena/record/replay_clock.hpp"
#include "arena/record/result.hpp"
#include "arena/record/result_text.hpp"
#include "arena/server/state_json.hpp"
#include "arena/terminal/terminal.hpp"
#include "arena/terminal/view.hpp"
#include "arena/web/live_view.hpp"
#include "arena/web/web_server.hpp"

namespace flywild::arena {

namespace {

namespace asio = boost::asio;
using Clock = ReplayClock::Clock;

constexpr int lookBackSeconds = 5;

// The world of a line already checked when the record was read.
World worldAt(const RecordFile& record, std::size_t frame) {
  std::string error;
  std::optional<RecordedTick> tick = parseTickLine(record.ticks[frame], error);
  return tick ? std::move(tick->world) : World{};
}

// Appends line to lines, keeping the last `count`.
void keep(std::string line, std::deque<std::string>& lines, std::size_t count = keptLogLines) {
  lines.push_back(std::move(line));
  while (lines.size() > count) lines.pop_front();
}

// Appends the events of world's tick to lines as the log shows them.
void addEvents(const World& world, std::deque<std::string>& lines,
               std::size_t count = keptLogLines) {
  for (const TickEvent& event : world.events) {
    keep(fmt::format("{}: {}", world.tick, eventText(world, event)), lines, count);
  }
}

void printReport(const RecordFile& record, const std::filesystem::path& path, const World& last) {
  const RecordHeader& header = record.header;
  fmt::print("replay of {}: {} ticks ({:.1f}s at {}/s), seed {}\n", path.string(),
             record.ticks.size(), static_cast<double>(record.ticks.size()) / header.tickRate,
             header.tickRate, header.seed);
  fmt::print("{}", scoreTable(scoreboard(last), header.tickRate));
  fmt::print("{}", totalsLine(last.totals));
  if (record.result) {
    fmt::print("result: {}\n", *record.result);
    std::string error;
    if (const std::optional<GameResult> result = parseResult(*record.result, error)) {
      fmt::print("{}", figuresTable(*result));
    } else {
      fmt::print("the result cannot be read: {}\n", error);
    }
  } else {
    fmt::print("result: none, the record ends before the game's end\n");
  }
  std::fflush(stdout);
}

// Without a terminal: a summary line for every recorded second from the
// first tick shown, and one for the last tick.
void printSummaries(const RecordFile& record, std::size_t first) {
  const auto every = static_cast<std::size_t>(record.header.tickRate);
  for (std::size_t frame = first; frame < record.ticks.size(); ++frame) {
    const bool last = frame + 1 == record.ticks.size();
    if ((frame + 1) % every != 0 && !last) continue;
    const World world = worldAt(record, frame);
    fmt::print("{}", summaryLine(static_cast<double>(world.tick) / record.header.tickRate, world,
                                 std::nullopt));
  }
}

// The live view of a replay: one thread, a frame timer, keys and signals.
class TerminalReplay {
 public:
  // onQuit: called once when the replay ends, to end anything else on io.
  TerminalReplay(asio::io_context& io, const RecordFile& record, std::string name,
                 std::size_t first, std::function<void()> onQuit)
      : io_(io),
        record_(record),
        name_(std::move(name)),
        onQuit_(std::move(onQuit)),
        clock_(record.ticks.size(), record.header.tickRate, first, Clock::now()),
        keys_(io_, [this](Key key) { pressed(key); }) {}

  // Plays until quit.
  void run() {
    screen_.emplace();
    signals_.async_wait([this](boost::system::error_code error, int) {
      if (!error) quit();
    });
    draw();
    io_.run();
    screen_.reset();
  }

 private:
  void pressed(Key key) {
    const Clock::time_point now = Clock::now();
    switch (key) {
      case Key::pause:
        clock_.togglePause(now);
        break;
      case Key::back:
        clock_.step(-1, now);
        break;
      case Key::forward:
        clock_.step(1, now);
        break;
      case Key::faster:
        clock_.faster(now);
        break;
      case Key::slower:
        clock_.slower(now);
        break;
      case Key::start:
        clock_.seek(0, now);
        break;
      case Key::end:
        clock_.seek(record_.ticks.size() - 1, now);
        break;
      case Key::quit:
        quit();
        return;
    }
    show(now);
  }

  void quit() {
    stopped_ = true;
    signals_.cancel();
    frameTimer_.cancel();
    keys_.stop();
    if (onQuit_) onQuit_();
  }

 public:
  void note(std::string line) { keep(std::move(line), notes_); }
  // Ends the header's top line with the web view's address.
  void showWebAddress(std::string address) { webAddress_ = std::move(address); }

 private:
  void draw() {
    if (stopped_) return;
    show(Clock::now());
    frameTimer_.expires_after(std::chrono::milliseconds(1000 / maxFramesPerSecond));
    frameTimer_.async_wait([this](boost::system::error_code error) {
      if (!error) draw();
    });
  }

  // Moves to the frame due at now and draws it. The log holds the latest
  // events up to that frame: those of the frames played on the way, or
  // after a jump (a seek, a step back, or more than lookBackSeconds of the
  // game at once) those found looking back from it as far.
  void show(Clock::time_point now) {
    const std::size_t frame = clock_.frame(now);
    if (!shown_ || frame != shownFrame_) {
      const std::size_t lookBack =
          static_cast<std::size_t>(std::max(1, record_.header.tickRate * lookBackSeconds));
      if (shown_ && frame > shownFrame_ && frame - shownFrame_ <= lookBack) {
        for (std::size_t passed = shownFrame_ + 1; passed <= frame; ++passed) {
          shown_ = worldAt(record_, passed);
          addEvents(*shown_, events_);
        }
      } else {
        shown_ = worldAt(record_, frame);
        events_ = latestEvents(record_, frame, lookBack, keptLogLines);
      }
      shownFrame_ = frame;
    }
    const TerminalSize size = terminalSize();
    ViewInfo info;
    info.columns = size.columns;
    info.rows = size.rows;
    info.tickRate = record_.header.tickRate;
    info.log = notes_;
    info.webAddress = webAddress_;
    for (const std::string& line : events_) keep(line, info.log);
    const char* state = clock_.paused() ? "paused" : clock_.atEnd(now) ? "end" : "playing";
    info.header = fmt::format("replay {}{}  tick {}/{}  {} {}x   keys: space <- -> + - Home End q",
                              name_, record_.cutShort.empty() ? "" : " (cut short)", shown_->tick,
                              record_.ticks.size(), state, clock_.speed());
    screen_->show(renderFrame(*shown_, info));
  }

  asio::io_context& io_;
  const RecordFile& record_;
  std::string name_;
  std::function<void()> onQuit_;
  ReplayClock clock_;
  asio::signal_set signals_{io_, SIGINT, SIGTERM, SIGHUP};
  asio::steady_timer frameTimer_{io_};
  KeyInput keys_;
  std::optional<LiveScreen> screen_;
  std::optional<World> shown_;
  std::size_t shownFrame_ = 0;
  std::deque<std::string> notes_;   // what the replay itself says
  std::string webAddress_;          // the web view's, shown in the header
  std::deque<std::string> events_;  // the latest events up to the frame shown
  bool stopped_ = false;
};

// The record as the file held it, up to its last whole line.
std::string recordText(const RecordFile& record) {
  std::string text = record.headerLine + '\n';
  for (const std::string& line : record.ticks) {
    text += line;
    text += '\n';
  }
  if (record.result) text += recordResultLine(*record.result);
  return text;
}

// A web server for browsers to replay the record; says where.
std::unique_ptr<WebServer> serveRecord(asio::io_context& io, const WebAddress& address,
                                       const RecordFile& record,
                                       const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  WebOptions options;
  options.host = address.host;
  options.port = address.port;
  options.record = recordText(record);
  options.recordName = name;
  // Browsers see the record's file name, not where it lies here.
  options.recordCutShort = record.cutShort;
  if (options.recordCutShort.starts_with(path.string())) {
    options.recordCutShort.replace(0, path.string().size(), name);
  }
  std::string error;
  std::unique_ptr<WebServer> web = WebServer::listen(io, std::move(options), error);
  if (!web) {
    fmt::print(stderr, "arena: {}\n", error);
    return nullptr;
  }
  web->start();
  fmt::print("arena: web view at {}\n", webUrl(address.host, web->port()));
  std::fflush(stdout);
  return web;
}

}  // namespace

int replayRecord(const ReplayOptions& options) {
  std::string error;
  const std::optional<RecordFile> record = readRecordFile(options.record, error);
  if (!record) {
    fmt::print(stderr, "arena: {}\n", error);
    return 1;
  }
  if (!record->cutShort.empty()) fmt::print(stderr, "arena: {}\n", record->cutShort);
  const auto ticks = static_cast<std::int64_t>(record->ticks.size());
  if (ticks == 0) {
    fmt::print(stderr, "arena: {} holds no tick\n", options.record.string());
    return 1;
  }
  if (options.fromTick < 1 || options.fromTick > ticks) {
    fmt::print(stderr, "arena: {} has ticks 1 to {}; there is no tick {}\n",
               options.record.string(), ticks, options.fromTick);
    return 1;
  }
  const auto first = static_cast<std::size_t>(options.fromTick - 1);
  asio::io_context io;
  std::unique_ptr<WebServer> web;
  if (options.web) {
    web = serveRecord(io, *options.web, *record, options.record);
    if (!web) return 1;
  }
  const auto stopWeb = [&web] {
    if (web) web->stop();
  };
  if (!options.headless && stdoutIsTerminal()) {
    TerminalReplay replay(io, *record, options.record.filename().string(), first, stopWeb);
    if (web) replay.showWebAddress(webUrl(options.web->host, web->port()));
    replay.run();
  } else {
    printSummaries(*record, first);
    if (web) {
      fmt::print("arena: serving the replay to browsers until Ctrl-C\n");
      std::fflush(stdout);
      asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
      signals.async_wait([&stopWeb](boost::system::error_code error, int) {
        if (!error) stopWeb();
      });
      io.run();
    }
  }
  printReport(*record, options.record, worldAt(*record, record->ticks.size() - 1));
  return 0;
}

std::deque<std::string> latestEvents(const RecordFile& record, std::size_t frame,
                                     std::size_t lookBack, std::size_t count) {
  std::deque<std::string> found;
  for (std::size_t back = 0; back < lookBack && back <= frame && found.size() < count; ++back) {
    std::deque<std::string> here;
    addEvents(worldAt(record, frame - back), here, count);
    found.insert(found.begin(), here.begin(), here.end());
  }
  while (found.size() > count) found.pop_front();
  return found;
}

}  // namespace flywild::arena
