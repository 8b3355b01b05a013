// The live view: one frame of the field and the scoreboard as terminal text,
// and the summary line that stands in for it without a terminal. Pure: it
// draws into a string; the terminal module writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "arena/game/game.hpp"

namespace flywild::arena {

// How many of the newest log lines the live view's log panel is given.
constexpr std::size_t keptLogLines = 6;

// A player's figures for the scoreboard's extra columns.
struct PlayerFigures {
  std::optional<double> reactionP50Ms;  // absent until a reaction is measured
  std::int64_t droppedStates = 0;
};

struct ViewInfo {
  int columns = 80;
  int rows = 24;
  int tickRate = 30;
  std::string header;           // the top line: parts separated by three spaces
  std::string webAddress;       // if set, ends the top line; the header's last parts give way
  std::deque<std::string> log;  // recent log lines, oldest first
  // By ship Id. When not empty and the panel has the room, the scoreboard
  // adds a column of reaction p50 and one of dropped states.
  std::map<std::int64_t, PlayerFigures> figures;
};

// Each player's mark on the field, by ship Id, distinct across the world's
// players: the digit its name ends in, else the first free letter or digit
// of its name, else any free letter or digit; given in Id order.
std::map<std::int64_t, char> playerMarks(const World& world);

// The frame for world on a terminal of info.columns by info.rows, with ANSI
// escape sequences: the cursor goes home, every row is written in full and
// cleared to its end. The field is a box (its edges are the wrap edges) with
// the well at its centre, every living ship as its mark with a stroke on the
// side its nose points to, and every missile as a dot, each in its ship's
// colour; beside or below it the scoreboard (with the marks as its legend,
// and info.figures where there is room),
// the totals and, in the rows left, the recent log. Whatever does not fit is
// cut off.
std::string renderFrame(const World& world, const ViewInfo& info);

// The summary line of a game at `seconds` into it, ended by a line feed:
// "12s tick 360 (30/s) players 4 alive 3 missiles 5 shots 20 hits 2", then
// a blank and `more` when it is not empty. "(N/s)", the ticks played in the
// last second, is left out when absent.
std::string summaryLine(double seconds, const World& world,
                        std::optional<std::int64_t> ticksLastSecond, std::string_view more = {});

}  // namespace flywild::arena
