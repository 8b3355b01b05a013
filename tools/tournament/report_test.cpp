/*
 * Rates a made-up set of duels, writes a report from them into a temporary folder and reads the
 * files back as text. The checks run from the Markdown and HTML wording to the gnuplot script,
 * which is parsed but not run, so no plots are drawn here.
 */
#include "tools/tournament/report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/io/read_file.hpp"

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::string error;
  // A file that cannot be read gives an empty string, so the searches in it find nothing and fail
  // the test.
  return flywild::readFile(path, error).value_or("");
}

// A lopsided tournament: mini won all 16 duels. The report opens with the
// verdict, says which prior it used, and the rating plot's range holds both
// intervals whole, though they reach past 400.
TEST(Report, OpensWithTheVerdictAndPlotsWholeIntervals) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("report-" + std::to_string(::getpid()));
  // A failed ASSERT returns before the removal at the end, so a folder left under the same process
  // id is cleared first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  TournamentPlan plan;
  plan.entrants = {{"mini", "python3 mini.py", "python3 mini.py"},
                   {"default", "flyWild", "flyWild"}};
  plan.format = Format::duels;
  plan.players = 2;
  std::vector<Outcome> outcomes;
  for (int game = 0; game < 16; ++game) outcomes.push_back({{0, 1}, {1, 2}, {3, 0}, {0, 3}});
  const Ratings ratings = rate(outcomes, 2, 0, 1);
  // Without intervals beyond 400 on both sides, a fixed range of -400 to 400 could pass the checks
  // below.
  ASSERT_GT(ratings.entrants[0].rating.high, 400);
  ASSERT_LT(ratings.entrants[1].rating.low, -400);
  std::string error;
  ASSERT_TRUE(writeReport(folder, plan, Collected{}, ratings, error)) << error;

  const std::string markdown = readFile(folder / "report.md");
  EXPECT_NE(markdown.find("**Verdict.** With 95% confidence: mini ranks above default."),
            std::string::npos)
      << markdown;
  EXPECT_LT(markdown.find("**Verdict.**"), markdown.find("| # | entrant |"));
  EXPECT_NE(markdown.find("standard deviation 400"), std::string::npos);
  EXPECT_NE(readFile(folder / "report.html").find("<strong>Verdict.</strong> With 95%"),
            std::string::npos);

  const std::string script = readFile(plotScript(folder));
  const std::size_t range = script.find("set yrange [");
  // The offset is added to a pointer next, so npos must stop the test here.
  ASSERT_NE(range, std::string::npos) << script;
  double low = 0;
  double high = 0;
  ASSERT_EQ(std::sscanf(script.c_str() + range, "set yrange [%lf:%lf]", &low, &high), 2);
  EXPECT_LT(low, ratings.entrants[1].rating.low);
  EXPECT_GT(high, ratings.entrants[0].rating.high);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace flywild::tournament
