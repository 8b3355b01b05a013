#include "arena/terminal/view.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace flywild::arena {
namespace {

// The frame as plain text lines, escape sequences removed.
std::vector<std::string> screenLines(const std::string& frame) {
  const std::string plain = std::regex_replace(frame, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = plain.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(plain.substr(start, end - start));
  }
  lines.push_back(plain.substr(start));
  return lines;
}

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
  EXPECT_EQ(at(lines, 1, 0), '+');
  EXPECT_EQ(at(lines, 1 + size + 1, 2 * size + 1), '+');
  EXPECT_EQ(at(lines, 1 + 1 + size / 4, 1 + 3 * size / 2), 'a');
  EXPECT_EQ(at(lines, 1 + 1 + 3 * size / 4, 1 + size / 2), '.');
  EXPECT_EQ(at(lines, 1 + 1 + size / 2, 1 + size), '@');
  const std::string screen = [&] {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }();
  EXPECT_NE(screen.find("   1 alice"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   2 bob"), std::string::npos) << screen;
  EXPECT_NE(screen.find("respawn"), std::string::npos) << screen;
  EXPECT_NE(screen.find("alice hits bob"), std::string::npos) << screen;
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

}  // namespace
}  // namespace flywild::arena
