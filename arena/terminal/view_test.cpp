/*
 * Checks the terminal view by reading rendered frames back as plain text. Most tests build a small
 * fixed world, render it with renderFrame at a chosen terminal size and pass the result through
 * screenLines. Single cells are then read with at, while scoreboard and log text is searched for
 * in the joined screen, which also serves as the failure message. The tests of marks and summary
 * compare exact results without a frame.
 */
#include "arena/terminal/view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numbers>
#include <regex>

namespace flywild::arena {
namespace {

// The frame as plain text lines, escape sequences removed.
std::vector<std::string> screenLines(const std::string& frame) {
  // Colours and cursor moves take no cell on the screen, so they must go before a position in a
  // line can stand for a column.
  const std::string plain = std::regex_replace(frame, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = 0; (end = plain.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(plain.substr(start, end - start));
  }
  // The text after the last line break is a row too: a frame of 30 rows has 29 breaks, and a
  // trailing break would show up as a 31st, empty row.
  lines.push_back(plain.substr(start));
  return lines;
}

// Alice is alive at (0.5, 0.5) and bob starts as a copy of her, so he shares her position; as he
// is respawning, that cell must still show her mark. The missile lies opposite and belongs to ship
// 1. Tests rely on alice being ships[0].
World smallWorld() {
  World world = newWorld(1);
  Ship alice;
  alice.body.Id = 1;
  alice.body.X = 0.5;
  alice.body.Y = 0.5;
  alice.body.Energy = 900;
  alice.name = "alice";
  alice.state = ShipState::alive;
  alice.kills = 2;
  Ship bob = alice;
  bob.body.Id = 2;
  bob.name = "bob";
  bob.state = ShipState::respawning;
  bob.kills = 0;
  world.ships = {alice, bob};
  FlyingMissile missile;
  missile.body.X = -0.5;
  missile.body.Y = -0.5;
  missile.body.Owner = 1;
  world.missiles.push_back(missile);
  return world;
}

std::string joined(const std::vector<std::string>& lines);

char at(const std::vector<std::string>& lines, std::size_t row, std::size_t column) {
  if (row >= lines.size() || column >= lines[row].size()) return ' ';
  return lines[row][column];
}

TEST(ArenaView, DrawsShipsMissilesWellEdgesAndScoreboard) {
  ViewInfo info;
  info.columns = 120;
  info.rows = 30;
  info.header = "header";
  info.log = {"alice hits bob"};
  const std::vector<std::string> lines = screenLines(renderFrame(smallWorld(), info));
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "header");
  // Field beside the scoreboard: 27 rows by 54 columns inside the box from
  // row 1, column 0.
  const std::size_t size = 27;
  // Thirty rows less the header and two borders leave 27. Coordinates run from -1 to 1 with Y
  // upwards, so alice's X 0.5 is 3/4 across the 54 columns (81 / 2 = 40) and her Y 0.5 is 1/4 down
  // the 27 rows (27 / 4 = 6): screen row 8, column 41. The missile falls on row 22, column 14, the
  // well on row 15, column 28.
  EXPECT_EQ(at(lines, 1, 0), '+');
  EXPECT_EQ(at(lines, 1 + size + 1, 2 * size + 1), '+');
  EXPECT_EQ(at(lines, 1 + 1 + size / 4, 1 + 3 * size / 2), 'a');
  EXPECT_EQ(at(lines, 1 + 1 + 3 * size / 4, 1 + size / 2), '.');
  EXPECT_EQ(at(lines, 1 + 1 + size / 2, 1 + size), '@');
  const std::string screen = joined(lines);
  EXPECT_NE(screen.find(" 1 a alice"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" 2 b bob"), std::string::npos) << screen;
  EXPECT_NE(screen.find("back 0.0s"), std::string::npos) << screen;
  EXPECT_NE(screen.find("alice hits bob"), std::string::npos) << screen;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The reaction and dropped-state columns come only where the panel has
// room; a player without a measured reaction shows a dash.
TEST(ArenaView, ShowsPlayerFiguresWhereThereIsRoom) {
  // At 120 columns and 30 rows the box takes 56 columns, as in the test above, which leaves 64 for
  // the panel; a width of 100 must be too little for the extra columns.
  for (const auto& [columns, shown] : {std::pair{120, true}, {100, false}}) {
    ViewInfo info;
    info.columns = columns;
    info.rows = 30;
    info.figures[1] = {12.5, 3};
    info.figures[2] = {std::nullopt, 40};
    const std::string screen = joined(screenLines(renderFrame(smallWorld(), info)));
    const bool hasColumns = screen.find("p50ms  drops") != std::string::npos;
    EXPECT_EQ(hasColumns, shown) << screen;
    if (!shown) continue;
    EXPECT_NE(screen.find("alive       12.5      3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("back 0.0s      -     40"), std::string::npos) << screen;
  }
}

TEST(ArenaView, GivesEveryPlayerADistinctMark) {
  World world = newWorld(1);
  const std::vector<std::string> names = {"bot1", "bot2", "bot11", "alice", "al", "!!", "bot12"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Ship ship;
    ship.body.Id = static_cast<std::int64_t>(i + 1);
    ship.name = names[i];
    world.ships.push_back(ship);
  }
  // bot11 and bot12 end in digits already given to bot1 and bot2, so they fall back to letters:
  // 'b' for the first, then 'o' because 'b' is gone. al finds 'a' taken by alice, and "!!" has no
  // letter or digit to offer, so it gets '0'.
  const std::map<std::int64_t, char> expected = {{1, '1'}, {2, '2'}, {3, 'b'}, {4, 'a'},
                                                 {5, 'l'}, {6, '0'}, {7, 'o'}};
  EXPECT_EQ(playerMarks(world), expected);
}

TEST(ArenaView, StrokesTheSideTheNosePointsTo) {
  struct Case {
    double rotation;
    int rowStep;
    int columnStep;
    char glyph;
  };
  // The nose points along Rotation + pi.
  const double pi = std::numbers::pi;
  // Rotation pi gives a heading of 2 pi, to the right, hence a stroke one column on; -pi / 2 gives
  // pi / 2, which is up and so one row less, as rows count downwards. -3 pi / 4 gives pi / 4, up
  // and right, drawn as a slash.
  for (const Case& nose : {Case{pi, 0, 1, '-'}, Case{0, 0, -1, '-'}, Case{-pi / 2, -1, 0, '|'},
                           Case{pi / 2, 1, 0, '|'}, Case{-3 * pi / 4, -1, 1, '/'}}) {
    World world = smallWorld();
    world.ships[0].body.Rotation = nose.rotation;
    ViewInfo info;
    info.columns = 120;
    info.rows = 30;
    const std::vector<std::string> lines = screenLines(renderFrame(world, info));
    const std::size_t row = 1 + 1 + 27 / 4;
    const std::size_t column = 1 + 3 * 27 / 2;
    EXPECT_EQ(at(lines, row, column), 'a');
    EXPECT_EQ(at(lines, row + nose.rowStep, column + nose.columnStep), nose.glyph) << nose.rotation;
  }
}

// At common small sizes the field stays large and every player is listed
// with the totals, before any log line.
TEST(ArenaView, SmallTerminalsShowTheFieldAndScoreboardFirst) {
  World world = newWorld(1);
  for (std::int64_t id = 1; id <= 4; ++id) {
    Ship ship;
    ship.body.Id = id;
    ship.name = "bot" + std::to_string(id);
    ship.state = ShipState::alive;
    ship.body.Energy = 1000;
    world.ships.push_back(ship);
  }
  struct Case {
    int columns;
    int rows;
    std::size_t smallestFieldRows;
  };
  for (const Case& size : {Case{80, 24, 17}, Case{60, 30, 18}}) {
    ViewInfo info;
    info.columns = size.columns;
    info.rows = size.rows;
    for (int i = 0; i < 8; ++i) info.log.push_back("log line " + std::to_string(i));
    const std::vector<std::string> lines = screenLines(renderFrame(world, info));
    const std::string screen = joined(lines);
    for (int id = 1; id <= 4; ++id) {
      EXPECT_NE(screen.find(fmt::format("{} bot{}", id, id)), std::string::npos) << screen;
    }
    EXPECT_EQ(screen.find("more"), std::string::npos) << screen;
    EXPECT_NE(screen.find("out of energy 0"), std::string::npos) << screen;
    // The field's box: its corners, from row 1 down.
    std::size_t bottom = 2;
    while (bottom < lines.size() && at(lines, bottom, 0) != '+') ++bottom;
    // Row 1 is the upper border, so the field starts at row 2 and the lower border's row less 2 is
    // its height: a border at row 19 means 17 rows.
    EXPECT_GE(bottom - 2, size.smallestFieldRows) << size.columns << "x" << size.rows;
  }
}

// The web address stays on the top line whatever the width: the header's
// last parts give way to it, whole.
TEST(ArenaView, KeepsTheWebAddressInTheHeader) {
  struct Case {
    int columns;
    std::string topLine;
  };
  const std::string header = "arena 127.0.0.1:54321   tick 412 at 30/s of 30/s   seed 7   q ends";
  // The header is 66 characters and the address part 26, so with three spaces between them they
  // take 95 and fit in 120. At 80, two header parts take 77 in all while a third would need 86; at
  // 60, one part takes 50. At 30 the address stands alone, and at 20 even it is cut.
  const std::vector<Case> cases = {
      {120, header + "   web http://127.0.0.1:8080/"},
      {80, "arena 127.0.0.1:54321   tick 412 at 30/s of 30/s   web http://127.0.0.1:8080/"},
      {60, "arena 127.0.0.1:54321   web http://127.0.0.1:8080/"},
      {30, "web http://127.0.0.1:8080/"},
      {20, "web http://127.0.0.1"},
  };
  for (const Case& tried : cases) {
    ViewInfo info;
    info.columns = tried.columns;
    info.rows = 24;
    info.header = header;
    info.webAddress = "http://127.0.0.1:8080/";
    const std::vector<std::string> lines = screenLines(renderFrame(smallWorld(), info));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], tried.topLine) << tried.columns << " columns";
  }
}

TEST(ArenaView, FitsTerminalsOfAnySize) {
  for (auto [columns, rows] : {std::pair{20, 6}, {50, 40}, {1, 1}, {300, 80}}) {
    ViewInfo info;
    info.columns = columns;
    info.rows = rows;
    info.header = std::string(500, 'h');
    const std::vector<std::string> lines = screenLines(renderFrame(smallWorld(), info));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(rows)) << columns << "x" << rows;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << columns << "x" << rows;
    }
  }
}

// The summary line counts players present and alive apart (a ship that
// left is neither), and its rate and extra words appear only when given.
TEST(ArenaSummary, CountsThePlayersAndShowsRateAndExtrasOnlyWhenGiven) {
  World world = smallWorld();
  world.tick = 360;
  world.totals.shots = 20;
  world.totals.hits = 2;
  Ship gone = world.ships.front();
  gone.body.Id = 3;
  gone.state = ShipState::gone;
  world.ships.push_back(gone);
  // Bob is respawning, so he counts as a player but not as alive, while ship 3 counts as neither.
  // Seconds are rounded, not cut: 12.4 reads 12s and 12.6 reads 13s.
  EXPECT_EQ(summaryLine(12.4, world, std::nullopt),
            "12s tick 360 players 2 alive 1 missiles 1 shots 20 hits 2\n");
  EXPECT_EQ(summaryLine(12.6, world, 30, "dropped states 4 unknown lines 0"),
            "13s tick 360 (30/s) players 2 alive 1 missiles 1 shots 20 hits 2 dropped states 4 "
            "unknown lines 0\n");
}

}  // namespace
}  // namespace flywild::arena
