/*
 * Writes a tournament's report twice, as Markdown and as HTML, together with the data files and
 * the gnuplot script for the images that both refer to. Summaries, the paired-test part and the
 * table cells are built as plain text first; the two writers then lay out the same content, and
 * the HTML one escapes it. Tables and plots follow the order of the ratings, while data is looked
 * up by an entrant's index in the plan, so the plan and the ratings must list entrants in the same
 * order. The images themselves appear once the script has been run.
 */
#include "tools/tournament/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "tools/tournament/behaviour.hpp"
#include "tools/tournament/paired.hpp"
#include "tools/tournament/tune_folder.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;

namespace {

// Entrant indexes from the best rating down; those not rated (NaN) last.
std::vector<std::size_t> byRating(const Ratings& ratings) {
  // Sorts indexes rather than entrants, so that a place in the table can still be used to look up
  // the plan, the ratings and the win matrix.
  std::vector<std::size_t> order(ratings.entrants.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&ratings](std::size_t a, std::size_t b) {
    const double first = ratings.entrants[a].rating.value;
    const double second = ratings.entrants[b].rating.value;
    // A number goes before NaN, and two NaNs count as equal. Without this case NaN would compare
    // as equal to every number, which is not a consistent ordering for the sort.
    if (std::isnan(first) || std::isnan(second)) return !std::isnan(first) && std::isnan(second);
    return first > second;
  });
  return order;
}

// Keeps the plan's order, since verdict() looks names up by entrant index.
std::vector<std::string> names(const TournamentPlan& plan) {
  std::vector<std::string> made;
  for (const Entrant& entrant : plan.entrants) made.push_back(entrant.name);
  return made;
}

// NaN stands for a value that was not measured and prints as a dash. Text meant for gnuplot data
// must therefore deal with NaN before it calls this.
std::string number(double value, int decimals = 0) {
  if (std::isnan(value)) return "–";
  return fmt::format("{:.{}f}", value, decimals);
}

// {190, -20, 400} with 0 decimals gives "190 (-20 to 400)". The word "to" keeps a negative end
// readable, where a dash would run into the minus sign.
std::string withInterval(const Estimate& estimate, int decimals) {
  return fmt::format("{} ({} to {})", number(estimate.value, decimals),
                     number(estimate.low, decimals), number(estimate.high, decimals));
}

// The rating cell: "did not play" for an entrant that is not rated.
std::string ratingText(const EntrantRating& entrant) {
  // Decides by the game count and not by NaN, so the words depend on play alone.
  return entrant.games == 0 ? "did not play" : withInterval(entrant.rating, 0);
}

// A per-game mean with its interval, or "–" when no game measured it.
std::string meanText(const Estimate& estimate, int decimals) {
  // Without this check a mean that was never measured would print three dashes, one for the value
  // and one for each end.
  if (std::isnan(estimate.value)) return "–";
  return withInterval(estimate, decimals);
}

// The behaviour table's heading and, per entrant in plan order, its cells.
const std::vector<std::string> behaviourHeading = {
    "entrant",         "games",         "reaction p50 ms",
    "reaction p99 ms", "max ms",        "commands/state",
    "dropped states",  "unknown lines", "CPU s",
    "peak MiB",        "ends"};

// The cells must stay in step with behaviourHeading, 11 in each: both writers print headings and
// cells in turn without matching them up. Row i takes its name from plan.entrants[i], so
// behaviours() has to return one element per entrant in plan order.
std::vector<std::vector<std::string>> behaviourRows(const TournamentPlan& plan,
                                                    const Collected& collected) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<EntrantBehaviour> all = behaviours(plan, collected);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const EntrantBehaviour& entrant = all[i];
    rows.push_back({plan.entrants[i].name, std::to_string(entrant.games),
                    meanText(entrant.reactionP50Ms, 1), meanText(entrant.reactionP99Ms, 1),
                    number(entrant.reactionMaxMs, 1), meanText(entrant.commandsPerState, 2),
                    meanText(entrant.droppedStates, 1), meanText(entrant.unknownLines, 1),
                    meanText(entrant.cpuSeconds, 2), number(entrant.peakMemoryMiB, 1),
                    endsText(entrant.ends)});
  }
  return rows;
}

// Explains the columns of behaviourHeading to the reader of the report, so a column added or
// changed there needs its words here as well.
std::string behaviourMethod() {
  return "Per game, from the arena's measurements of each program: a reaction is the time from "
         "the start of a state's write to the player's socket to the first command line from it "
         "that follows; p50 and p99 are that game's, within 1/32. Commands/state is command lines "
         "over states sent; dropped states are states replaced unsent because the program read "
         "too slowly; CPU seconds are the kernel's count, with the children the program waited "
         "for; peak memory is the kernel's high-water mark of its resident memory (in the "
         "sandbox, of all its processes together). Each cell is the mean over the games that "
         "measured it, with a 95% Student t interval in parentheses; max ms and peak MiB are the "
         "largest of any game.";
}

// Replaces the file and returns whether all of it was written; error is set on failure and
// otherwise left alone. Binary mode keeps line ends as they are in the text on every platform.
bool save(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream buffers, so a full disk may show up first when the buffer is written out. Flushing
  // before the test catches that; a failed open is caught by the same test.
  out.flush();
  if (!out) error = fmt::format("cannot write {}", path.string());
  return static_cast<bool>(out);
}

// The heading of both reports: what was played, which entrants did not
// play, and what is missing.
struct Summary {
  // The strings hold plain text without markup, because each writer adds its own and the HTML one
  // escapes them.
  std::string played;
  std::vector<std::string> unplayed;
  std::vector<std::string> missing;
};

// Builds the sentences that open and close both reports. The indexes in unplayed and in
// collected.missing point into plan.entrants and plan.games, so all must come from the same plan.
Summary summary(const TournamentPlan& plan, const Collected& collected,
                const std::vector<UnplayedEntrant>& unplayed) {
  Summary made;
  for (const UnplayedEntrant& entrant : unplayed) {
    std::string games;
    for (const int game : entrant.games)
      games += fmt::format("{}{}", games.empty() ? "" : ", ", game);
    const std::string said = lastLine(entrant.log);
    // The words in how are used in two places: alone after "did not play:" when no games are
    // listed, and after "it" when they are, as in "it ... in games 3, 7". They must read well in
    // the form that applies.
    made.unplayed.push_back(
        entrant.games.empty()
            ? fmt::format("{} did not play: {}; it is not rated.",
                          plan.entrants[static_cast<std::size_t>(entrant.entrant)].name,
                          entrant.how)
            : fmt::format("{} did not play: it {} in games {}; it is not rated. Its log {}{}",
                          plan.entrants[static_cast<std::size_t>(entrant.entrant)].name,
                          entrant.how, games, entrant.log.string(),
                          said.empty() ? " is empty." : " ends: " + said));
  }
  const std::string format = plan.format == Format::duels
                                 ? "duels"
                                 : fmt::format("free-for-all games of {}", plan.players);
  made.played = fmt::format(
      "{} of {} games played ({}, {} ticks at {} ticks/s, tournament seed {}); {} entrants.",
      collected.finished.size(), plan.games.size(), format, plan.ticks, plan.tickRate, plan.seed,
      plan.entrants.size());
  for (const MissingGame& game : collected.missing) {
    std::error_code ignored;
    // The overload with an error code does not throw, so a log that cannot be looked up is treated
    // like one that does not exist and the pointer to it is left out.
    const std::string see =
        fs::exists(game.log, ignored) ? fmt::format("; see {}", game.log.string()) : "";
    made.missing.push_back(fmt::format("game {} (seed {}): {}{}", game.index,
                                       plan.games[static_cast<std::size_t>(game.index)].seed,
                                       game.reason, see));
  }
  return made;
}

// The paired test's part of the report: its sentence, its pentanomial
// counts and how the pairs were played; empty for a tournament.
struct PairedPart {
  // The defaults fit the sequential test; a tuning run replaces the title and the images. An empty
  // sentence tells both writers to leave the section out, and empty counts drop just the line of
  // pair scores.
  std::string title = "Sequential test";
  std::string sentence;
  std::string counts;  // "0: 1, 1/4: 3, ..."
  std::string method;
  // The part's plots: file and words for it.
  std::vector<std::pair<std::string, std::string>> images = {{"llr.png", "LLR against games"}};
};

// Chooses by what the plan holds. Tuning is looked at first, so a plan with both parts set is
// described as tuning; a plan with neither gets a part with an empty sentence.
PairedPart pairedPart(const TournamentPlan& plan, const fs::path& folder,
                      const Collected& collected) {
  if (plan.tune) {
    PairedPart part;
    std::string error;
    const TuneState state = tuneState(plan, folder, collected, error);
    part.title = "Tuning";
    part.sentence = tuneSentence(plan, state);
    // The numbers fill the formulas by position: c, gamma, a, stability, alpha. For the first pair
    // k is 0, so its c_k is c itself.
    part.method = fmt::format(
        "SPSA on paired games: pair k plays minus and plus, every parameter moved from the "
        "current point by -c_k and +c_k (of its range, at least its step) with a random sign "
        "each, in two games of one seed with seats swapped; the point then moves along those "
        "signs by a_k times plus's mean score less 1/2, over c_k. c_k = {:g}/(k+1)^{:g}, a_k = "
        "{:g}/(k+1+{:g})^{:g}. The settings are the final point on each parameter's steps; the "
        "strength is estimated from each pair's score and the move before it. Raw data: "
        "tune.json, tune.csv, tune/pairs.jsonl.",
        plan.tune->gains.c, plan.tune->gains.gamma, plan.tune->gains.a, plan.tune->gains.stability,
        plan.tune->gains.alpha);
    part.images = {{"tune.png", "parameters against games"},
                   {"tune-elo.png", "estimated strength against games"}};
    return part;
  }
  if (!plan.sprt) return {};
  const SprtProgress progress = sprtProgress(plan, collected);
  PairedPart part;
  part.sentence = sprtSentence(plan, progress, pairedTestDone(plan, folder, progress));
  // Each game scores 0, 1/2 or 1, so the mean of two lies on quarters: a win and a tie give 3/4.
  // The labels follow the order of progress.counts, from the lowest score to the highest.
  constexpr const char* scores[] = {"0", "1/4", "1/2", "3/4", "1"};
  for (std::size_t k = 0; k < 5; ++k) {
    part.counts += fmt::format("{}{}: {}", k ? ", " : "", scores[k], progress.counts[k]);
  }
  // Numbered fields are used because the two names come up several times in the sentence: {0} is
  // the base entrant and {1} the one under test.
  part.method = fmt::format(
      "A pair is two games of one seed in which {0} and {1} swap starting places; its score is "
      "{1}'s mean over the two (1 when it ranked above {0}, 1/2 for the same rank). The test is "
      "the generalised SPRT on the counts of the five pair scores, H0: {1} is {2:g} Elo stronger, "
      "H1: {3:g} Elo stronger (logistic scale), alpha {4:g}, beta {5:g}. Pairs under way when the "
      "LLR crossed a bound were finished and counted; the verdict is that of all whole pairs.",
      plan.entrants[baseEntrant].name, plan.entrants[testEntrant].name, plan.sprt->elo0,
      plan.sprt->elo1, plan.sprt->alpha, plan.sprt->beta);
  return part;
}

// Builds the whole Markdown text in memory and writes nothing. Image links are bare file names, so
// the report has to stay in the folder where the plots are drawn.
std::string markdown(const TournamentPlan& plan, const Collected& collected, const Ratings& ratings,
                     const std::vector<UnplayedEntrant>& unplayed, bool sweepPlot,
                     const PairedPart& paired) {
  const Summary heading = summary(plan, collected, unplayed);
  std::string text = "# Tournament report\n\n" + heading.played + "\n\n";
  for (const std::string& line : heading.unplayed) text += "**" + line + "**\n\n";
  // The ratings get a heading of their own when the paired section comes first, to set the two
  // apart; otherwise they follow directly under the report's title.
  if (!paired.sentence.empty()) {
    text += "## " + paired.title + "\n\n**" + paired.sentence + "**\n\n";
    if (!paired.counts.empty()) text += "Pair scores: " + paired.counts + ".\n\n";
    text += paired.method + "\n\n";
    for (const auto& [file, words] : paired.images)
      text += fmt::format("![{}]({})\n\n", words, file);
    text += "## Ratings\n\n";
  }
  text += "**Verdict.** " + verdict(ratings, names(plan)) + "\n\n" + ratingsMethod() + "\n\n";
  text += "| # | entrant | rating | kills/game | deaths/game | games | command |\n";
  text += "|---|---|---|---|---|---|---|\n";
  // Numbers the rows by position in the sorted list. Equal ratings still get different numbers, in
  // plan order.
  int place = 1;
  for (const std::size_t i : byRating(ratings)) {
    const EntrantRating& entrant = ratings.entrants[i];
    text += fmt::format("| {} | {} | {} | {} | {} | {} | `{}` |\n", place++, plan.entrants[i].name,
                        ratingText(entrant), withInterval(entrant.kills, 2),
                        withInterval(entrant.deaths, 2), entrant.games, plan.entrants[i].written);
  }
  text +=
      "\n![ratings](ratings.png)\n\n## Wins\n\nThe share of meetings in which the row's "
      "entrant ranked above the column's (ties half).\n\n| |";
  // One order serves rows and columns, so the diagonal is each entrant against itself. Pairs that
  // never met hold NaN and show a dash.
  const std::vector<std::size_t> order = byRating(ratings);
  for (const std::size_t j : order) text += fmt::format(" {} |", plan.entrants[j].name);
  text += "\n|---|";
  // Markdown needs as many separator cells as the heading has: one per entrant here, after the one
  // for the row names written above.
  for (std::size_t j = 0; j < order.size(); ++j) text += "---|";
  text += "\n";
  for (const std::size_t i : order) {
    text += fmt::format("| {} |", plan.entrants[i].name);
    for (const std::size_t j : order) text += fmt::format(" {} |", number(ratings.wins[i][j], 2));
    text += "\n";
  }
  text += "\n![wins](wins.png)\n";
  text += "\n## How the programs behaved\n\n" + behaviourMethod() + "\n\n|";
  for (const std::string& cell : behaviourHeading) text += " " + cell + " |";
  text += "\n|";
  for (std::size_t j = 0; j < behaviourHeading.size(); ++j) text += "---|";
  text += "\n";
  for (const std::vector<std::string>& row : behaviourRows(plan, collected)) {
    text += "|";
    for (const std::string& cell : row) text += " " + cell + " |";
    text += "\n";
  }
  if (sweepPlot) text += "\n## The sweep\n\n![sweep](sweep.png)\n";
  text += "\n## Missing games\n\n";
  if (heading.missing.empty()) text += "None.\n";
  for (const std::string& line : heading.missing) text += "- " + line + "\n";
  text +=
      "\nRaw data: results.jsonl (one line per game), games.csv (one row per player and "
      "game).\n";
  return text;
}

// Replaces in a single pass over the source, so the & of an entity just written is not escaped
// again: "a<b" becomes "a&lt;b". The double quote is included because some of the text lands in
// attributes, which are double-quoted here.
std::string escapeHtml(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Follows the sections of markdown(), so a change to one usually belongs in the other too. It
// differs in the win matrix, which is shown here as an image without a table.
std::string html(const TournamentPlan& plan, const Collected& collected, const Ratings& ratings,
                 const std::vector<UnplayedEntrant>& unplayed, bool sweepPlot,
                 const PairedPart& paired) {
  const Summary heading = summary(plan, collected, unplayed);
  std::string text =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tournament report</title>\n"
      "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:.2em .5em;text-align:right}"
      "td:nth-child(2),td:last-child{text-align:left}img{max-width:100%}</style></head><body>\n";
  text += "<h1>Tournament report</h1>\n<p>" + escapeHtml(heading.played) + "</p>\n";
  for (const std::string& line : heading.unplayed) {
    text += "<p><strong>" + escapeHtml(line) + "</strong></p>\n";
  }
  if (!paired.sentence.empty()) {
    text += "<h2>" + escapeHtml(paired.title) + "</h2>\n<p><strong>" + escapeHtml(paired.sentence) +
            "</strong></p>\n";
    if (!paired.counts.empty()) text += "<p>Pair scores: " + escapeHtml(paired.counts) + ".</p>\n";
    text += "<p>" + escapeHtml(paired.method) + "</p>\n";
    for (const auto& [file, words] : paired.images) {
      text += fmt::format("<p><img src=\"{}\" alt=\"{}\"></p>\n", file, escapeHtml(words));
    }
    text += "<h2>Ratings</h2>\n";
  }
  text += "<p><strong>Verdict.</strong> " + escapeHtml(verdict(ratings, names(plan))) +
          "</p>\n<p>" + escapeHtml(ratingsMethod()) + "</p>\n";
  text +=
      "<table><tr><th>#</th><th>entrant</th>"
      "<th>rating</th><th>kills/game</th><th>deaths/game</th><th>games</th><th>command</th>"
      "</tr>\n";
  int place = 1;
  for (const std::size_t i : byRating(ratings)) {
    const EntrantRating& entrant = ratings.entrants[i];
    // Names and commands come from the plan and are escaped. The rating, kill and death cells hold
    // just numbers and fixed words without markup characters, so they go in as they are.
    text += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td><code>{}"
        "</code></td></tr>\n",
        place++, escapeHtml(plan.entrants[i].name), ratingText(entrant),
        withInterval(entrant.kills, 2), withInterval(entrant.deaths, 2), entrant.games,
        escapeHtml(plan.entrants[i].written));
  }
  text += "</table>\n<p><img src=\"ratings.png\" alt=\"ratings with intervals\"></p>\n";
  text +=
      "<h2>Wins</h2>\n<p>The share of meetings in which the row's entrant ranked above the "
      "column's.</p>\n<p><img src=\"wins.png\" alt=\"win matrix\"></p>\n";
  text += "<h2>How the programs behaved</h2>\n<p>" + escapeHtml(behaviourMethod()) +
          "</p>\n<table><tr>";
  for (const std::string& cell : behaviourHeading) text += "<th>" + escapeHtml(cell) + "</th>";
  text += "</tr>\n";
  // Computes the behaviour rows again instead of sharing those of markdown(); both calls take the
  // same plan and results.
  for (const std::vector<std::string>& row : behaviourRows(plan, collected)) {
    text += "<tr>";
    for (const std::string& cell : row) text += "<td>" + escapeHtml(cell) + "</td>";
    text += "</tr>\n";
  }
  text += "</table>\n";
  if (sweepPlot) text += "<h2>The sweep</h2>\n<p><img src=\"sweep.png\" alt=\"sweep\"></p>\n";
  text += "<h2>Missing games</h2>\n";
  if (heading.missing.empty()) text += "<p>None.</p>\n";
  for (const std::string& line : heading.missing) text += "<p>" + escapeHtml(line) + "</p>\n";
  text +=
      "<p>Raw data: <a href=\"results.jsonl\">results.jsonl</a>, "
      "<a href=\"games.csv\">games.csv</a>.</p>\n</body></html>\n";
  return text;
}

// Makes a double-quoted gnuplot string, in which a backslash starts an escape, so quotes and
// backslashes get one in front: a\b becomes "a\\b". The quotes also keep a name with spaces
// together as one column of a data file.
std::string gnuplotText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The plots' data files and the script that draws them.
// The paired test's plot: the LLR after each pair against the games, with
// both bounds.
std::string llrPlot(const fs::path& folder, const TournamentPlan& plan, const Collected& collected,
                    std::string& rows) {
  // plan.sprt must be set, as it is read below without a check. The function returns the script
  // and hands the data back through rows; the caller saves it as plots/llr.dat, the path the
  // script reads.
  const SprtProgress progress = sprtProgress(plan, collected);
  // The curve starts at 0 before any game. A pair is two games, so the third pair is drawn at x =
  // 6.
  rows = "0 0\n";
  for (std::size_t pair = 0; pair < progress.llrs.size(); ++pair) {
    rows += fmt::format("{} {}\n", 2 * (pair + 1), progress.llrs[pair]);
  }
  // The range covers both bounds as well as the curve, so the bounds stay visible while the ratio
  // is still small. The check for an empty list matters because min_element would return the end,
  // which must not be read.
  const double lowest = std::min(
      progress.state.lower,
      progress.llrs.empty() ? 0.0 : *std::min_element(progress.llrs.begin(), progress.llrs.end()));
  const double highest = std::max(
      progress.state.upper,
      progress.llrs.empty() ? 0.0 : *std::max_element(progress.llrs.begin(), progress.llrs.end()));
  // A tenth of the height is added on each side: for a range of -3 to 3 the margin is 0.6 and the
  // axis runs from -3.6 to 3.6.
  const double margin = 0.1 * (highest - lowest);
  // The reset clears ranges and labels left by the plot before it in the same script. The x range
  // reaches at least 2, so the axis has a width even when no pair is complete.
  return fmt::format(
      "reset\nset terminal pngcairo size 900,500 font ',10'\nset output {}\n"
      "set title 'Sequential test {:g},{:g}: log-likelihood ratio'\nset xlabel 'games'\n"
      "set ylabel 'LLR'\nset grid\nset key bottom left\nset yrange [{}:{}]\n"
      "set xrange [0:{}]\n"
      "plot {} using 1:2 with steps lw 2 lc rgb '#1f77b4' title 'LLR', "
      "{} with lines dt 2 lc rgb '#2ca02c' title 'accept H1 ({:.2f})', "
      "{} with lines dt 2 lc rgb '#d62728' title 'accept H0 ({:.2f})'\n",
      gnuplotText((folder / "llr.png").string()), plan.sprt->elo0, plan.sprt->elo1, lowest - margin,
      highest + margin, std::max<std::size_t>(2, 2 * progress.llrs.size()),
      gnuplotText((folder / "plots" / "llr.dat").string()), progress.state.upper,
      progress.state.upper, progress.state.lower, progress.state.lower);
}

// Collects the text of every plot into one script and saves the data files beside it. The script
// is saved last, after the data files written here, so a failed save leaves no new script behind.
bool writePlots(const fs::path& folder, const TournamentPlan& plan, const Collected& collected,
                const Ratings& ratings, bool sweepPlot, std::string& error) {
  const fs::path data = folder / "plots";
  std::error_code code;
  // The result is not looked at here: if the folder could not be made, the first save into it
  // fails and sets error.
  fs::create_directories(data, code);
  const std::vector<std::size_t> order = byRating(ratings);
  std::string ratingRows;
  // The y range holds every interval whole, with a margin.
  double lowest = 0;
  double highest = 0;
  // The running value has to be the first argument of min and max: a comparison with NaN is false,
  // and both then return their first argument, so an entrant that is not rated leaves the range
  // unchanged.
  for (const EntrantRating& entrant : ratings.entrants) {
    lowest = std::min(lowest, entrant.rating.low);
    highest = std::max(highest, entrant.rating.high);
  }
  // For intervals from -200 to 300 the margin is 26. The extra 1 keeps the range from being empty
  // when every end is 0.
  const double margin = 0.05 * (highest - lowest) + 1;
  for (std::size_t place = 0; place < order.size(); ++place) {
    const Estimate& rating = ratings.entrants[order[place]].rating;
    // The columns are place, name, value, low and high. The plot command reads them by number,
    // 1:3:4:5 for the bars and 2 for the tick labels, so their order is fixed.
    ratingRows +=
        fmt::format("{} {} {} {} {}\n", place, gnuplotText(plan.entrants[order[place]].name),
                    rating.value, rating.low, rating.high);
  }
  std::string winRows;
  for (std::size_t row = 0; row < order.size(); ++row) {
    for (std::size_t column = 0; column < order.size(); ++column) {
      const double share = ratings.wins[order[row]][order[column]];
      // The fourth column is the cell's label: empty where the two never met.
      winRows += fmt::format("{} {} {} \"{}\"\n", column, row,
                             std::isnan(share) ? "NaN" : number(share, 3),
                             std::isnan(share) ? "" : number(share, 2));
    }
    // A blank line ends each row of the matrix, which is how gnuplot separates the scan lines of a
    // grid.
    winRows += "\n";
  }
  // Gives tick labels of the form "name" 0, "other" 1. The same string serves both axes, since
  // rows and columns share one order.
  std::string labels;
  for (std::size_t place = 0; place < order.size(); ++place) {
    labels += fmt::format("{}{} {}", place ? ", " : "",
                          gnuplotText(plan.entrants[order[place]].name), place);
  }
  const std::size_t count = order.size();
  // Cells are one unit wide and centred on whole numbers, so six entrants need an axis from -0.5
  // to 5.5. The title of the second plot is in double quotes because it contains an apostrophe.
  std::string script = fmt::format(
      "set terminal pngcairo size 1000,600 font ',10'\n"
      "set output {}\n"
      "set title 'Ratings with 95% intervals'\nset ylabel 'rating (Elo scale)'\n"
      "set xtics rotate by -45\nset grid ytics\nset key off\nset xrange [-0.5:{}]\n"
      "set yrange [{:.0f}:{:.0f}]\n"
      "plot {} using 1:3:4:5:xtic(2) with yerrorbars pt 7 lc rgb '#1f77b4'\n"
      "reset\n"
      "set terminal pngcairo size 900,800 font ',10'\n"
      "set output {}\n"
      "set title \"Share of meetings won by the row's entrant\"\n"
      "set xtics ({}) rotate by -45\nset ytics ({})\nset yrange [{}:-0.5] reverse\n"
      "set xrange [-0.5:{}]\nset cbrange [0:1]\nset palette defined (0 '#b2182b', 0.5 '#f7f7f7', "
      "1 '#2166ac')\nset key off\n"
      "plot {} using 1:2:3 with image, '' using 1:2:4 with labels\n",
      gnuplotText((folder / "ratings.png").string()), static_cast<double>(count) - 0.5,
      lowest - margin, highest + margin, gnuplotText((data / "ratings.dat").string()),
      gnuplotText((folder / "wins.png").string()), labels, labels, static_cast<double>(count) - 0.5,
      static_cast<double>(count) - 0.5, gnuplotText((data / "wins.dat").string()));
  // The caller sets sweepPlot when the plan has exactly two sweeps, which makes these two accesses
  // valid. The first sweep runs along y and the second along x.
  if (sweepPlot) {
    const Sweep& rows = plan.sweeps[0];
    const Sweep& columns = plan.sweeps[1];
    std::string sweepRows;
    for (std::size_t row = 0; row < rows.values.size(); ++row) {
      for (std::size_t column = 0; column < columns.values.size(); ++column) {
        // Relies on the entrants being listed with the second sweep's values changing fastest:
        // with 3 columns, row 2 and column 1 is entrant 7. The index is the plan's and not the
        // place by rating, as the grid shows settings.
        sweepRows +=
            fmt::format("{} {} {}\n", column, row,
                        ratings.entrants[row * columns.values.size() + column].rating.value);
      }
      sweepRows += "\n";
    }
    std::string rowLabels;
    std::string columnLabels;
    for (std::size_t i = 0; i < rows.values.size(); ++i) {
      // Joins the labels with a comma before each one but the first, giving each value its
      // position on the axis.
      rowLabels += fmt::format("{}\"{}\" {}", i ? ", " : "", rows.values[i], i);
    }
    for (std::size_t i = 0; i < columns.values.size(); ++i) {
      columnLabels += fmt::format("{}\"{}\" {}", i ? ", " : "", columns.values[i], i);
    }
    // Starts with a reset so that the win matrix's colour limits do not carry over: ratings are
    // not between 0 and 1. The cell labels are made from the third column by gnuplot's sprintf, so
    // the data needs no fourth one.
    script += fmt::format(
        "reset\nset terminal pngcairo size 800,600 font ',10'\nset output {}\n"
        "set title 'Rating over the sweep'\nset xlabel '{}'\nset ylabel '{}'\n"
        "set xtics ({})\nset ytics ({})\nset xrange [-0.5:{}]\nset yrange [-0.5:{}]\n"
        "set palette defined (0 '#b2182b', 0.5 '#f7f7f7', 1 '#2166ac')\nset key off\n"
        "plot {} using 1:2:3 with image, '' using 1:2:(sprintf('%.0f',$3)) with labels\n",
        gnuplotText((folder / "sweep.png").string()), columns.option, rows.option, columnLabels,
        rowLabels, static_cast<double>(columns.values.size()) - 0.5,
        static_cast<double>(rows.values.size()) - 0.5, gnuplotText((data / "sweep.dat").string()));
    if (!save(data / "sweep.dat", sweepRows, error)) return false;
  }
  // These parts go after the others in the script, and the image names they produce must match
  // those listed in pairedPart.
  if (plan.tune) script += tunePlots(folder, plan);
  if (plan.sprt) {
    std::string llrRows;
    script += llrPlot(folder, plan, collected, llrRows);
    if (!save(data / "llr.dat", llrRows, error)) return false;
  }
  return save(data / "ratings.dat", ratingRows, error) && save(data / "wins.dat", winRows, error) &&
         save(plotScript(folder), script, error);
}

}  // namespace

// Lies outside the unnamed namespace so that other code can ask for the path under which
// writePlots saves the script.
fs::path plotScript(const fs::path& folder) {
  return folder / "plots" / "plots.gp";
}

// Gathers the shared parts once, so both reports say the same, then writes the plots, the Markdown
// and the HTML in turn. The chain stops at the first failure with error set, and files already
// written stay. The plots go first, which also creates the report folder, as create_directories
// makes the parents too.
bool writeReport(const fs::path& folder, const TournamentPlan& plan, const Collected& collected,
                 const Ratings& ratings, std::string& error) {
  const bool sweepPlot = plan.sweeps.size() == 2;
  const std::vector<UnplayedEntrant> unplayed = unplayedEntrants(plan, folder, collected);
  const PairedPart paired = pairedPart(plan, folder, collected);
  return writePlots(folder, plan, collected, ratings, sweepPlot, error) &&
         save(folder / "report.md", markdown(plan, collected, ratings, unplayed, sweepPlot, paired),
              error) &&
         save(folder / "report.html", html(plan, collected, ratings, unplayed, sweepPlot, paired),
              error);
}

}  // namespace flywild::tournament
