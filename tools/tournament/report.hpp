// The tournament's report: report.md and report.html with the ratings and
// their intervals, kills and deaths per game, the win matrix and the
// missing games, and the plots as PNG made by gnuplot (ratings.png,
// wins.png and, for a sweep over two options, sweep.png).
#pragma once

#include <filesystem>
#include <string>

#include "tools/tournament/folder.hpp"
#include "tools/tournament/ratings.hpp"

namespace flywild::tournament {

// Writes the report, its plots' data and the gnuplot script (plotScript)
// into folder. False with error set when a file cannot be written. The
// plots are drawn by running the script.
bool writeReport(const std::filesystem::path& folder, const TournamentPlan& plan,
                 const Collected& collected, const Ratings& ratings, std::string& error);

// The gnuplot script writeReport leaves for the plots.
std::filesystem::path plotScript(const std::filesystem::path& folder);

}  // namespace flywild::tournament
