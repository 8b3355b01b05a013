#include "arena/terminal/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "arena/game/rules.hpp"
#include "arena/game/scoreboard.hpp"

namespace flywild::arena {

namespace {

// ANSI colour codes: 0 is the terminal's default.
constexpr int plain = 0;
constexpr int dim = 90;
constexpr int wellColour = 33;
constexpr std::array<int, 6> shipColours = {91, 92, 96, 95, 93, 94};

// The scoreboard's columns (rank, mark, name, kills, deaths, energy,
// state), its width beside the field, and the smallest field worth drawing.
constexpr int nameColumn = 8;
constexpr int stateColumn = 9;
constexpr int panelWidth = 2 + 1 + 1 + 1 + nameColumn + 1 + 5 + 1 + 6 + 1 + 6 + 1 + stateColumn;
// The figures' columns, when the panel has room for them: reaction p50 in
// milliseconds and dropped states, each a blank and six wide.
constexpr int figuresWidth = 14;
constexpr int smallestField = 6;
constexpr int maxLogRows = 6;
// Rows the panel needs besides one per player: its heading, a blank line
// and the two lines of totals.
constexpr int panelFixedRows = 4;

struct Cell {
  char glyph = ' ';
  int colour = plain;
};

// A rectangle of cells; writes outside it are dropped.
class Canvas {
 public:
  Canvas(int columns, int rows)
      : columns_(columns),
        rows_(rows),
        cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

  void put(int row, int column, char glyph, int colour) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    cells_[index(row, column)] = {glyph, colour};
  }

  // Puts a glyph only on an empty cell inside the box's edges.
  template <class Box>
  void putInside(int row, int column, char glyph, int colour, const Box& box) {
    if (row <= box.top || row >= box.top + box.height() - 1) return;
    if (column <= box.left || column >= box.left + box.width() - 1) return;
    if (row >= rows_ || column >= columns_ || cells_[index(row, column)].glyph != ' ') return;
    put(row, column, glyph, colour);
  }

  void write(int row, int column, std::string_view text, int colour) {
    for (char c : text) put(row, column++, c, colour);
  }

  std::string ansi() const {
    std::string out = "\x1b[H";
    for (int row = 0; row < rows_; ++row) {
      if (row > 0) out += "\r\n";
      const Cell* line = &cells_[index(row, 0)];
      int end = columns_;
      while (end > 0 && line[end - 1].glyph == ' ') --end;
      int colour = plain;
      for (int column = 0; column < end; ++column) {
        if (line[column].colour != colour) {
          colour = line[column].colour;
          out += fmt::format("\x1b[{}m", colour);
        }
        out += line[column].glyph;
      }
      if (colour != plain) out += "\x1b[0m";
      out += "\x1b[K";
    }
    return out;
  }

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
};

int colourOf(const World& world, std::int64_t id) {
  const Ship* ship = findShip(world, id);
  if (!ship) return plain;
  return shipColours[static_cast<std::size_t>(ship - world.ships.data()) % shipColours.size()];
}

// The field inside a box whose top left corner is at (top, left); its
// inside is size rows by 2 * size columns, so that a terminal cell about
// twice as high as wide shows the square field square.
struct FieldBox {
  int top = 0;
  int left = 0;
  int size = 0;

  int height() const { return size + 2; }
  int width() const { return 2 * size + 2; }

  int row(double y) const {
    return top + 1 +
           std::clamp(static_cast<int>((kFieldEdge - y) / fieldWidth * size), 0, size - 1);
  }
  int column(double x) const {
    const int inside = 2 * size;
    return left + 1 +
           std::clamp(static_cast<int>((x + kFieldEdge) / fieldWidth * inside), 0, inside - 1);
  }
};

void drawBox(Canvas& canvas, const FieldBox& box) {
  const int bottom = box.top + box.height() - 1;
  const int right = box.left + box.width() - 1;
  for (int column = box.left + 1; column < right; ++column) {
    canvas.put(box.top, column, '-', dim);
    canvas.put(bottom, column, '-', dim);
  }
  for (int row = box.top + 1; row < bottom; ++row) {
    canvas.put(row, box.left, '|', dim);
    canvas.put(row, right, '|', dim);
  }
  for (int row : {box.top, bottom}) {
    canvas.put(row, box.left, '+', dim);
    canvas.put(row, right, '+', dim);
  }
}

// Every cell whose centre lies in the well, and at least the cell at the
// centre of the field.
void drawWell(Canvas& canvas, const FieldBox& box) {
  const int inside = 2 * box.size;
  for (int r = 0; r < box.size; ++r) {
    for (int c = 0; c < inside; ++c) {
      const double x = -kFieldEdge + (c + 0.5) * fieldWidth / inside;
      const double y = kFieldEdge - (r + 0.5) * fieldWidth / box.size;
      if (std::hypot(x, y) < kWellRadius)
        canvas.put(box.top + 1 + r, box.left + 1 + c, '@', wellColour);
    }
  }
  canvas.put(box.row(0), box.column(0), '@', wellColour);
}

// The cell next to a ship in the direction its nose points, and the glyph
// that shows that direction.
struct Nose {
  int rowStep = 0;
  int columnStep = 0;
  char glyph = '-';
};

Nose noseOf(double rotation) {
  // Eight directions, counter-clockwise from +x; rows grow downwards.
  constexpr std::array<Nose, 8> directions = {{{0, 1, '-'},
                                               {-1, 1, '/'},
                                               {-1, 0, '|'},
                                               {-1, -1, '\\'},
                                               {0, -1, '-'},
                                               {1, -1, '/'},
                                               {1, 0, '|'},
                                               {1, 1, '\\'}}};
  const double nose = rotation + std::numbers::pi;
  const double eighths = std::round(nose / (kFullTurn / 8));
  const auto index = static_cast<long>(eighths) % 8;
  return directions[static_cast<std::size_t>(index < 0 ? index + 8 : index)];
}

void drawField(Canvas& canvas, const FieldBox& box, const World& world,
               const std::map<std::int64_t, char>& marks) {
  drawBox(canvas, box);
  drawWell(canvas, box);
  for (const FlyingMissile& missile : world.missiles) {
    canvas.put(box.row(missile.body.Y), box.column(missile.body.X), '.',
               colourOf(world, missile.body.Owner));
  }
  for (const Ship& ship : world.ships) {
    if (ship.state != ShipState::alive) continue;
    const Nose nose = noseOf(ship.body.Rotation);
    canvas.putInside(box.row(ship.body.Y) + nose.rowStep, box.column(ship.body.X) + nose.columnStep,
                     nose.glyph, colourOf(world, ship.body.Id), box);
  }
  for (const Ship& ship : world.ships) {
    if (ship.state != ShipState::alive) continue;
    canvas.put(box.row(ship.body.Y), box.column(ship.body.X), marks.at(ship.body.Id),
               colourOf(world, ship.body.Id));
  }
}

// The state column, short: "alive", "back 1.2s" until the respawn, "left".
std::string shortState(const ScoreRow& row, int tickRate) {
  if (row.state != ShipState::respawning) return stateText(row, tickRate);
  return fmt::format("back {:.1f}s",
                     static_cast<double>(row.respawnInTicks) / std::max(tickRate, 1));
}

// Draws the scoreboard, the totals and the recent log from row top down in
// at most maxRows rows, in that order of importance: players that do not fit
// are counted in one line, and the log gets only the rows left over.
void drawPanel(Canvas& canvas, int top, int left, int maxRows, const World& world,
               const ViewInfo& info, const std::map<std::int64_t, char>& marks) {
  const std::vector<ScoreRow> scores = scoreboard(world);
  const int total = static_cast<int>(scores.size());
  const int room = std::max(1, maxRows - panelFixedRows);
  const int listed = total <= room ? total : room - 1;
  const int bottom = top + maxRows;

  const bool figures = !info.figures.empty() && left + panelWidth + figuresWidth <= info.columns;
  // The state column is padded only when figures follow it.
  const auto figuresText = [&](std::string_view state, std::string_view reaction,
                               std::string_view dropped) {
    if (!figures) return std::string(state);
    return fmt::format("{:<{}} {:>6} {:>6}", state, stateColumn, reaction, dropped);
  };
  int row = top;
  canvas.write(row++, left,
               fmt::format("{:>2} {} {:<{}} {:>5} {:>6} {:>6} {}", "#", ' ', "name", nameColumn,
                           "kills", "deaths", "energy", figuresText("state", "p50ms", "drops")),
               dim);
  for (int i = 0; i < listed; ++i) {
    const ScoreRow& score = scores[static_cast<std::size_t>(i)];
    std::string reaction = "-";
    std::string dropped = "-";
    if (const auto found = info.figures.find(score.id); found != info.figures.end()) {
      if (found->second.reactionP50Ms)
        reaction = fmt::format("{:.1f}", *found->second.reactionP50Ms);
      dropped = fmt::format("{}", found->second.droppedStates);
    }
    canvas.write(row++, left,
                 fmt::format("{:>2} {} {:<{}} {:>5} {:>6} {:>6} {}", score.rank, marks.at(score.id),
                             score.name.substr(0, nameColumn), nameColumn, score.kills,
                             score.deaths, energyText(score),
                             figuresText(shortState(score, info.tickRate), reaction, dropped)),
                 score.state == ShipState::gone ? dim : colourOf(world, score.id));
  }
  if (listed < total) canvas.write(row++, left, fmt::format("  ... {} more", total - listed), dim);

  ++row;
  const Totals& totals = world.totals;
  canvas.write(row++, left,
               fmt::format("missiles {}  shots {}  hits {}", world.missiles.size(), totals.shots,
                           totals.hits),
               plain);
  canvas.write(row++, left,
               fmt::format("swallowed by the well {}  out of energy {}", totals.swallowed,
                           totals.outOfEnergy),
               plain);
  ++row;
  const int logRows =
      std::min({static_cast<int>(info.log.size()), maxLogRows, std::max(0, bottom - row)});
  const int first = static_cast<int>(info.log.size()) - logRows;
  for (int i = first; i < static_cast<int>(info.log.size()); ++i) {
    canvas.write(row++, left, info.log[static_cast<std::size_t>(i)], dim);
  }
}

// The header, then the web address, for which the header's last parts
// (separated by three spaces) make room: the address is what a reader of
// the screen cannot learn anywhere else.
std::string topLine(const ViewInfo& info, int columns) {
  if (info.webAddress.empty()) return info.header;
  constexpr std::string_view separator = "   ";
  std::string web = "web " + info.webAddress;
  std::string_view header = info.header;
  const auto room = static_cast<std::size_t>(columns);
  while (!header.empty() && header.size() + separator.size() + web.size() > room) {
    const std::size_t cut = header.rfind(separator);
    header = cut == std::string_view::npos ? std::string_view() : header.substr(0, cut);
  }
  if (header.empty()) return web;
  return fmt::format("{}{}{}", header, separator, web);
}

}  // namespace

std::map<std::int64_t, char> playerMarks(const World& world) {
  constexpr std::string_view spare =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::map<std::int64_t, char> marks;
  std::string taken;
  const auto isFree = [&taken](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 && taken.find(c) == std::string::npos;
  };
  for (const Ship& ship : world.ships) {
    const std::string& name = ship.name;
    // The player's number, when its name ends in one; else its first free
    // letter or digit; else any free one.
    std::string candidates;
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())) != 0) {
      candidates += name.back();
    }
    candidates += name;
    candidates += spare;
    char mark = '?';
    for (char c : candidates) {
      if (isFree(c)) {
        mark = c;
        break;
      }
    }
    taken += mark;
    marks[ship.body.Id] = mark;
  }
  return marks;
}

std::string renderFrame(const World& world, const ViewInfo& info) {
  const int columns = std::max(info.columns, 1);
  const int rows = std::max(info.rows, 1);
  Canvas canvas(columns, rows);
  canvas.write(0, 0, topLine(info, columns), plain);
  const std::map<std::int64_t, char> marks = playerMarks(world);

  // Beside the scoreboard or above it, whichever gives the larger field
  // while the scoreboard below still shows its players (up to half the
  // rows).
  const int players = static_cast<int>(world.ships.size());
  const int besideSize = std::min(rows - 3, (columns - panelWidth - 3) / 2);
  const int panelBelow = std::min(players + panelFixedRows, (rows - 3) / 2);
  const int belowSize = std::min(rows - 3 - panelBelow, (columns - 2) / 2);
  FieldBox box;
  box.top = 1;
  if (besideSize >= smallestField && besideSize >= belowSize) {
    box.size = besideSize;
    drawField(canvas, box, world, marks);
    drawPanel(canvas, 2, box.width() + 1, rows - 2, world, info, marks);
  } else {
    box.size = std::max(1, belowSize);
    drawField(canvas, box, world, marks);
    drawPanel(canvas, box.top + box.height(), 0, rows - box.top - box.height(), world, info, marks);
  }
  return canvas.ansi();
}

std::string summaryLine(double seconds, const World& world,
                        std::optional<std::int64_t> ticksLastSecond, std::string_view more) {
  int alive = 0;
  int present = 0;
  for (const Ship& ship : world.ships) {
    alive += ship.state == ShipState::alive;
    present += ship.state != ShipState::gone;
  }
  const std::string rate = ticksLastSecond ? fmt::format(" ({}/s)", *ticksLastSecond) : "";
  return fmt::format("{:.0f}s tick {}{} players {} alive {} missiles {} shots {} hits {}{}{}\n",
                     seconds, world.tick, rate, present, alive, world.missiles.size(),
                     world.totals.shots, world.totals.hits, more.empty() ? "" : " ", more);
}

}  // namespace flywild::arena
