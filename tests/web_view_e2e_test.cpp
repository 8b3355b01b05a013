// The web view in a real browser: headless chromium against the arena
// binary, live with three bots and replaying a record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "arena/game/scoreboard.hpp"
#include "arena/record/result.hpp"
#include "arena/server/state_json.hpp"
#include "support/io/read_file.hpp"
#include "tests/browser.hpp"
#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using arena::World;

// Saves a screenshot for the documentation when FLYWILD_SCREENSHOTS names a
// folder.
void keepScreenshot(Browser& browser, const std::string& name) {
  const char* folder = std::getenv("FLYWILD_SCREENSHOTS");
  if (!folder) return;
  std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << browser.screenshot();
}

// Asks the arena to stop with SIGTERM and expects an orderly end: wait is absent if the signal
// itself killed the process, so only a handled signal with exit status 0 passes.
void endArena(Child& arenaProgram) {
  ::kill(arenaProgram.pid(), SIGTERM);
  EXPECT_EQ(arenaProgram.wait(30s), 0) << arenaProgram.standardError();
}

// Writes the file at from gzip-compressed to to, without its last cut
// bytes.
void gzipFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::size_t cut = 0) {
  std::string error;
  const std::optional<std::string> read = readFile(from, error);
  ASSERT_TRUE(read) << error;
  const std::string& text = *read;
  // The complete compressed file is written beside the target first, because the cut is counted
  // from the end of the compressed bytes, whose number is known only afterwards.
  const std::filesystem::path whole = to.string() + ".whole";
  gzFile file = gzopen(whole.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  // gzclose writes out what zlib still buffers and the gzip trailer, so the file must be closed
  // before it is read back.
  ASSERT_EQ(gzclose(file), Z_OK);
  const std::optional<std::string> compressed = readFile(whole, error);
  ASSERT_TRUE(compressed) << error;
  // Both sizes are unsigned: with cut larger than the file, the subtraction below would wrap round
  // and substr would copy everything. Asking for more than cut also leaves at least one byte to
  // write.
  ASSERT_GT(compressed->size(), cut);
  std::ofstream(to, std::ios::binary) << compressed->substr(0, compressed->size() - cut);
}

// Gives each test a fresh folder for its records and logs and removes it afterwards, and skips the
// test where no browser is installed.
class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Browser::available()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh)";
    char pattern[] = "/tmp/flywild-web-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // A skipped SetUp is still followed by TearDown, with folder_ empty because no folder was
    // made.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
};

TEST_F(WebView, ShowsALiveGameAsItIsPlayed) {
  // Both ports are given as 0, so the system chooses free ones and parallel runs do not collide;
  // webAddress then supplies the address the browser has to open.
  Child arenaProgram(
      ARENA_BINARY, {"--headless", "--bots", "3", "--bot-binary", FLYWILD_BINARY, "--duration", "0",
                     "--port", "0", "--web", "127.0.0.1:0", "--log-dir", folder_.string()});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty()) << arenaProgram.standardOutput() << arenaProgram.standardError();
  Browser browser;
  browser.open(address);
  // The page fills in after it has loaded, so the test waits for the three rows before it reads
  // anything from them.
  ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#scoreboard tbody tr').length === 3"));
  // The names are sorted because the order of the rows follows the score, which can differ from
  // run to run.
  EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('#scoreboard td.name')]"
                             ".map(cell => cell.textContent).sort().join()"),
            "bot1,bot2,bot3");
  EXPECT_EQ(browser.evaluate("document.getElementById('mode').textContent"), "live");
  // A live game has no tick known beforehand, so the test takes whichever is shown now and waits
  // for one at least ten later. A page that showed a single state and then stood still would fail.
  const auto tick = browser.evaluate("Number(document.getElementById('tick').textContent)")
                        .to_number<std::int64_t>();
  EXPECT_TRUE(browser.waitFor(
      fmt::format("Number(document.getElementById('tick').textContent) >= {}", tick + 10)));
  // The players' figures come about once a second, one row per bot, with
  // states sent and reactions measured.
  ASSERT_TRUE(browser.waitFor(
      "!document.getElementById('figures').hidden && "
      "[...document.querySelectorAll('#figures tbody tr')].filter(row => "
      "Number(row.cells[4].textContent) > 0 && row.cells[1].textContent !== '-').length === 3"))
      << browser.evaluate("document.getElementById('figures').outerHTML");
  keepScreenshot(browser, "web-live.png");
  endArena(arenaProgram);
}

// A game of six players who fire whenever they may and turn in a pattern,
// from a fixed seed: it has hits, deaths and respawns.
std::vector<World> scriptedGame(
    const std::filesystem::path& path, std::int64_t ticks,
    const std::string& result = R"({"Seed":3,"TickRate":30,"Ticks":200,"Players":[]})") {
  // The same steps write the record and fill the returned worlds, so the page can be checked
  // against the very states the record was made from. The worlds start after the first tick:
  // worlds[0] is tick 1 and worlds[149] is tick 150. The stream closes on return, so the file is
  // complete before an arena opens it.
  std::ofstream record(path);
  std::vector<arena::Joining> players;
  for (std::int64_t id = 1; id <= 6; ++id) players.push_back({id, fmt::format("pilot{}", id)});
  record << arena::recordHeader(3, 30, players);
  std::vector<World> worlds;
  World world = arena::newWorld(3);
  for (std::int64_t tick = 1; tick <= ticks; ++tick) {
    arena::TickInput input;
    if (tick == 1) input.joined = players;
    for (std::int64_t id = 1; id <= 6; ++id) {
      input.commands.push_back({id, arena::Command::missile});
      // Two of the six turn in each tick: at tick 2 these are players 1 and 4, as 2 + 1 and 2 + 4
      // are multiples of 3.
      if ((tick + id) % 3 == 0) input.commands.push_back({id, arena::Command::left});
      // As 11 is prime and the Ids stop at 6, the product is a multiple of 11 only when the tick
      // is. All six therefore accelerate together at ticks 11, 22, 33 and so on.
      if ((tick * id) % 11 == 0) input.commands.push_back({id, arena::Command::accelerate});
    }
    world = arena::step(std::move(world), input);
    // The line pairs the input with the world after the step, so it must be written once world has
    // its new value.
    record << arena::recordLine(world, input);
    worlds.push_back(world);
  }
  record << arena::recordResultLine(result);
  return worlds;
}

// What the page shows of each player, in the scoreboard's order.
struct ShownRow {
  // Energy stays text because it is compared with the arena's own wording of it, and the place
  // stays text because a ship that is not alive has none to convert.
  std::int64_t id = 0;
  int rank = 0;
  std::int64_t kills = 0;
  std::int64_t deaths = 0;
  std::string energy;
  std::string x;  // empty unless alive
  std::string y;
};

std::vector<ShownRow> shownScoreboard(Browser& browser) {
  // One script collects all the rows, so the cells come from the same moment even if the page is
  // moving on. A row without data-x or data-y gives an empty string rather than null, which the
  // conversion below relies on.
  const json::value rows =
      browser.evaluate(R"([...document.querySelectorAll('#scoreboard tbody tr')]
      .map(row => [row.dataset.id, row.querySelector('.rank').textContent,
                   row.querySelector('.kills').textContent, row.querySelector('.deaths').textContent,
                   row.querySelector('.energy').textContent, row.dataset.x ?? '', row.dataset.y ?? ''])
  )");
  std::vector<ShownRow> shown;
  for (const json::value& row : rows.as_array()) {
    // Cells arrive as JSON strings, numbers included; as_string throws on any other kind, which
    // fails the test.
    const auto text = [&row](std::size_t i) { return std::string(row.at(i).as_string()); };
    shown.push_back({std::stoll(text(0)), std::stoi(text(1)), std::stoll(text(2)),
                     std::stoll(text(3)), text(4), text(5), text(6)});
  }
  return shown;
}

// The page at tick shows what the record holds there: the scoreboard's
// figures, and each living ship drawn in its colour where the record puts it.
void expectShows(Browser& browser, const World& world) {
  // Moving to another tick takes the page some time, so nothing is read until the wanted tick is
  // shown; otherwise the rows of the previous one could be compared.
  ASSERT_TRUE(browser.waitFor(
      fmt::format("document.getElementById('tick').textContent === '{}'", world.tick)));
  const std::vector<arena::ScoreRow> expected = arena::scoreboard(world);
  const std::vector<ShownRow> shown = shownScoreboard(browser);
  // The loop below indexes both lists by the same i, so a difference in length has to stop the
  // check here.
  ASSERT_EQ(shown.size(), expected.size()) << "tick " << world.tick;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].id, expected[i].id) << "tick " << world.tick << " row " << i;
    EXPECT_EQ(shown[i].rank, expected[i].rank);
    EXPECT_EQ(shown[i].kills, expected[i].kills);
    EXPECT_EQ(shown[i].deaths, expected[i].deaths);
    EXPECT_EQ(shown[i].energy, arena::energyText(expected[i]));
  }
  // The scoreboard is ordered by score and world.ships need not be, so each ship's row is looked
  // up by Id.
  for (const arena::Ship& ship : world.ships) {
    const auto row = std::find_if(shown.begin(), shown.end(),
                                  [&ship](const ShownRow& r) { return r.id == ship.body.Id; });
    ASSERT_NE(row, shown.end());
    if (ship.state != arena::ShipState::alive) {
      EXPECT_EQ(row->x, "");
      continue;
    }
    // The comparison is exact: the page has to pass on the record's coordinates unrounded, and
    // JavaScript's text for a number reads back as the same double.
    EXPECT_EQ(std::stod(row->x), ship.body.X) << ship.name;
    EXPECT_EQ(std::stod(row->y), ship.body.Y) << ship.name;
    // The pixel at the ship's place has its player's colour, unless another
    // ship is close enough to be drawn over it.
    bool crowded = false;
    for (const arena::Ship& other : world.ships) {
      // The distance is the wrapped one, so a ship just across the field's edge counts as near
      // too. Ships that are not alive are left out, since they cannot cover this one.
      crowded |= other.body.Id != ship.body.Id && other.state == arena::ShipState::alive &&
                 arena::wrappedDistance(ship.body.X, ship.body.Y, other.body.X, other.body.Y) < 0.1;
    }
    if (crowded) continue;
    // fieldPoint turns the ship's place into canvas coordinates, and the one pixel there is read
    // back. Its red, green and blue become text such as #0a80ff, each padded to two digits, to
    // match the form of arenaView.colour; the fourth value, alpha, is left out.
    const json::value colours = browser.evaluate(fmt::format(
        "(() => {{ const [x, y] = arenaView.fieldPoint({}, {}); "
        "const pixel = document.getElementById('field').getContext('2d')"
        ".getImageData(Math.round(x), Math.round(y), 1, 1).data; "
        "return [arenaView.colour({}), '#' + [...pixel.slice(0, 3)].map(v => v.toString(16)"
        ".padStart(2, '0')).join('')]; }})()",
        ship.body.X, ship.body.Y, ship.body.Id));
    EXPECT_EQ(colours.at(0), colours.at(1)) << ship.name << " at tick " << world.tick;
  }
}

TEST_F(WebView, ReplaysARecordAtTheTickInTheAddressAndSteppsAndSeeks) {
  const std::filesystem::path path = folder_ / "game.jsonl";
  const std::vector<World> worlds = scriptedGame(path, 200);
  // Without a hit the script would no longer give an eventful game, and the comparisons below
  // would prove little.
  ASSERT_GT(worlds.back().totals.hits, 0);
  Child arenaProgram(ARENA_BINARY,
                     {"--replay", path.string(), "--headless", "--web", "127.0.0.1:0"});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty()) << arenaProgram.standardOutput() << arenaProgram.standardError();
  Browser browser;
  // The tick in the address counts from 1 and the vector from 0, so #t=150 is compared with
  // worlds[149].
  browser.open(address + "#t=150");
  expectShows(browser, worlds[149]);
  EXPECT_EQ(browser.evaluate("document.getElementById('mode').textContent"),
            "replay of game.jsonl");

  browser.evaluate("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight'}))");
  expectShows(browser, worlds[150]);
  EXPECT_EQ(browser.evaluate("location.hash"), "#t=151");

  // Setting a slider's value from a script raises no event, so the input event a user's drag would
  // cause is sent by hand.
  browser.evaluate(
      "(() => { const seek = document.getElementById('seek'); seek.value = '40'; "
      "seek.dispatchEvent(new Event('input')); })()");
  expectShows(browser, worlds[39]);
  EXPECT_EQ(browser.evaluate("location.hash"), "#t=40");

  browser.evaluate("location.hash = '#t=7'");
  expectShows(browser, worlds[6]);

  // Played on, it reaches the end and stops there.
  browser.evaluate("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'End'}))");
  expectShows(browser, worlds.back());
  keepScreenshot(browser, "web-replay.png");
  endArena(arenaProgram);
}

// A record picked with the page's file button replays without any server
// behind the page; a broken one gives its error with the file and line.
TEST_F(WebView, ReplaysARecordOpenedInThePage) {
  const std::filesystem::path path = folder_ / "picked.jsonl";
  const std::vector<World> worlds = scriptedGame(path, 60);
  const std::filesystem::path broken = folder_ / "broken.jsonl";
  {
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    std::ofstream(broken) << header << "\n{\"Tick\":1,\n";
  }
  Child arenaProgram(ARENA_BINARY,
                     {"--replay", path.string(), "--headless", "--web", "127.0.0.1:0"});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty());
  Browser browser;
  browser.open(address);
  ASSERT_TRUE(browser.waitFor("document.body.dataset.state === 'ready'"));
  // The arena is stopped once the page has loaded, so whatever is shown from here on comes from
  // the picked files alone.
  endArena(arenaProgram);

  browser.pickFile("#file", broken);
  // The wording of a JSON error belongs to the browser, so the expected text gets it by parsing
  // the same broken line in the page instead of fixing it here.
  EXPECT_TRUE(
      browser.waitFor("document.getElementById('status').textContent === "
                      "'broken.jsonl:2: not JSON (' + (() => { try { JSON.parse('{\"Tick\":1,'); } "
                      "catch (error) { return error.message; } })() + ')'"))
      << browser.evaluate("document.getElementById('status').textContent");
  // Picking a good file straight after the broken one also shows that the error does not leave the
  // page stuck.
  browser.pickFile("#file", path);
  ASSERT_TRUE(browser.waitFor(
      "document.getElementById('mode').textContent === 'replay of picked.jsonl (in the browser)'"));
  browser.evaluate("location.hash = '#t=30'");
  expectShows(browser, worlds[29]);

  // Compressed, whole and cut short.
  gzipFile(path, folder_ / "picked.jsonl.gz");
  browser.pickFile("#file", folder_ / "picked.jsonl.gz");
  ASSERT_TRUE(
      browser.waitFor("document.getElementById('mode').textContent === "
                      "'replay of picked.jsonl.gz (in the browser)'"));
  browser.evaluate("location.hash = '#t=31'");
  expectShows(browser, worlds[30]);
  // The gzip trailer is only 8 bytes, so losing 200 removes compressed data as well, and with it
  // the end of the record.
  gzipFile(path, folder_ / "cut.jsonl.gz", 200);
  browser.pickFile("#file", folder_ / "cut.jsonl.gz");
  ASSERT_TRUE(
      browser.waitFor("document.getElementById('mode').textContent === "
                      "'replay of cut.jsonl.gz (in the browser), cut short'"))
      << browser.evaluate("document.getElementById('mode').textContent");
  // Where the readable part ends depends on how zlib packed the data, so the pattern accepts any
  // last tick, with or without a line number.
  EXPECT_TRUE(
      browser.waitFor("/^cut.jsonl.gz(:\\d+)?: cut short; the record ends at tick \\d+$/.test("
                      "document.getElementById('status').textContent)"))
      << browser.evaluate("document.getElementById('status').textContent");
}

// A replayed record's result gives the figures panel a row per player:
// what was measured, and dashes for what was not.
TEST_F(WebView, ShowsTheFiguresOfTheRecordsResult) {
  // Seed 3, rate 30 and 20 ticks agree with the game that scriptedGame writes below.
  arena::GameResult result{3, 30, 20, {}};
  arena::PlayerResult measured;
  measured.name = "pilot1";
  measured.command = "pilot";
  measured.end = "clean";
  measured.endText = "exited 0";
  // The shift gives 12 MiB in bytes, which the panel shows as 12.0 after the processor figure
  // 0.75.
  measured.usage = ChildUsage{0.75, std::int64_t{12} << 20};
  // The last three numbers reach the panel divided by a thousand: 12000, 48000 and 51000 are shown
  // as 12.0, 48.0 and 51.0.
  measured.traffic = {"pilot1", 40, 40, 2, 3, 20, {19, 12000, 48000, 51000}};
  arena::PlayerResult visitor;
  // The visitor gets neither usage nor traffic, so its row shows how absent figures look: dashes
  // for times and usage, zeros for counts.
  visitor.name = "pilot2";
  visitor.end = "left";
  result.players = {measured, visitor};
  std::string line = arena::resultLine(result);
  // The last character is taken off because the result is set inside the record's own closing
  // line, which recordResultLine completes.
  line.pop_back();
  const std::filesystem::path path = folder_ / "game.jsonl";
  scriptedGame(path, 20, line);
  Child arenaProgram(ARENA_BINARY,
                     {"--replay", path.string(), "--headless", "--web", "127.0.0.1:0"});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty()) << arenaProgram.standardError();
  Browser browser;
  browser.open(address);
  ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#figures tbody tr').length === 2"));
  EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('#figures tbody tr')].map(row => "
                             "[...row.cells].map(cell => cell.textContent).join(' ')).join('\\n')"),
            "pilot1 12.0 48.0 51.0 20 3 1.90 2 0.75 12.0 exited 0\n"
            "pilot2 - - - 0 0 - 0 - - left");
  endArena(arenaProgram);
}

// A record cut short, replayed by the arena: the page says so.
TEST_F(WebView, SaysWhenTheRecordTheArenaReplaysIsCutShort) {
  const std::filesystem::path path = folder_ / "game.jsonl";
  scriptedGame(path, 40);
  gzipFile(path, folder_ / "game.jsonl.gz", 300);
  Child arenaProgram(ARENA_BINARY, {"--replay", (folder_ / "game.jsonl.gz").string(), "--headless",
                                    "--web", "127.0.0.1:0"});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty()) << arenaProgram.standardError();
  Browser browser;
  browser.open(address);
  ASSERT_TRUE(browser.waitFor("document.body.dataset.state === 'ready'"));
  EXPECT_EQ(browser.evaluate("document.getElementById('mode').textContent"),
            "replay of game.jsonl.gz, cut short");
  // The arena names the file to browsers, not the folder it lies in.
  EXPECT_TRUE(
      browser.waitFor("/^game.jsonl.gz(:\\d+)?: cut short; the record ends at tick \\d+$/.test("
                      "document.getElementById('status').textContent)"))
      << browser.evaluate("document.getElementById('status').textContent");
  endArena(arenaProgram);
}

// A live page's timeline: ticks it missed are gaps and its history goes on
// past them; it keeps at most its limit of tick lines, letting the oldest
// go with their marks; the events read in the arena's own wording.
TEST_F(WebView, ALivePageKeepsItsHistoryAcrossMissedTicksWithinItsLimit) {
  // This short record only serves to get a page loaded; the recording under test is built by the
  // script below.
  const std::filesystem::path path = folder_ / "game.jsonl";
  scriptedGame(path, 3);
  Child arenaProgram(ARENA_BINARY,
                     {"--replay", path.string(), "--headless", "--web", "127.0.0.1:0"});
  const std::string address = webAddress(arenaProgram);
  ASSERT_FALSE(address.empty());
  Browser browser;
  browser.open(address);
  ASSERT_TRUE(browser.waitFor("document.body.dataset.state === 'ready'"));
  // The script feeds a live Recording by hand. Ticks 5, 6, 9 and then a late 7 test gaps and
  // order; after them come 3000 lines of over 10000 characters each, more than 30 million in all,
  // to push it past its limit. The values gathered before that flood are kept in early, as the
  // flood changes the recording.
  const json::value found = browser.evaluate(R"((async () => {
    const { Recording, liveTextLimit } = await import('./record.js');
    const ship = (id, name) => ({ Id: id, Name: name, State: 'alive', Kills: 0, Deaths: 0,
                                  Energy: 500, X: 0, Y: 0, Rotation: 0 });
    const line = (tick, events = []) => JSON.stringify({ Tick: tick, Ships: [ship(1, 'ann'), ship(2, 'bo')],
      Missiles: [], Events: events, Totals: {}, Padding: 'x'.repeat(10000) });
    const recording = new Recording({ Format: 'arena record', Version: 1, TickRate: 1000, Players: [] });
    recording.live = true;
    for (const tick of [5, 6, 9, 7]) {
      recording.addLiveLine(line(tick, tick === 9 ? [{ Kind: 'swallowed', Ship: 2 }] : []));
    }
    const early = { length: recording.length, first: recording.firstTick,
                    missed: recording.frame(2).Tick, missedEvents: recording.frame(2).Events.length,
                    text: recording.markers.map((marker) => `${marker.tick}: ${marker.text}`).join('|') };
    let forgotten = 0;
    for (let tick = 10; tick < 3010; tick++) {
      forgotten += recording.addLiveLine(line(tick, tick % 100 === 0
        ? [{ Kind: 'hit', Ship: 1, Shooter: 2 }, { Kind: 'outOfEnergy', Ship: 7 }] : []));
    }
    const last = recording.frame(recording.length - 1).Tick;
    return { ...early, forgotten, first2: recording.firstTick, last,
             within: recording.textLength <= liveTextLimit,
             marksFollow: recording.markers.length > 0 &&
               recording.markers.every((marker) => marker.tick === recording.firstTick + marker.index),
             lastMark: recording.markers.at(-1).text, shooter: recording.markers.at(-2).text };
  })())");
  ASSERT_TRUE(found.is_object()) << json::serialize(found);
  const json::object& page = found.as_object();
  // Ticks 5 to 9 make five entries, with 7 and 8 as gaps; the late 7 adds none.
  EXPECT_EQ(page.at("length"), 5);
  EXPECT_EQ(page.at("first"), 5);
  // Index 2 is the missed tick 7, which shows the last state before it, that of tick 6, but
  // without events, so that none is told twice.
  EXPECT_EQ(page.at("missed"), 6);
  EXPECT_EQ(page.at("missedEvents"), 0);
  EXPECT_EQ(page.at("text"), "9: bo falls into the well");
  EXPECT_GT(page.at("forgotten").to_number<double>(), 0);
  // Gaps hold a place too, so the first tick moves on by exactly the number of entries let go.
  EXPECT_EQ(page.at("first2").to_number<double>(), 5 + page.at("forgotten").to_number<double>());
  EXPECT_EQ(page.at("last"), 3009);
  EXPECT_EQ(page.at("within"), true);
  EXPECT_EQ(page.at("marksFollow"), true);
  // The last marks come from tick 3000, the last multiple of 100 fed in: first the hit, then the
  // ship out of energy. Ship 7 is not among the ships of the line, so it is named by its Id.
  EXPECT_EQ(page.at("shooter"), "bo hits ann");
  EXPECT_EQ(page.at("lastMark"), "ship 7 runs out of energy");
  endArena(arenaProgram);
}

}  // namespace
}  // namespace flywild::testing
