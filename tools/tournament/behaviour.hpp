// How each entrant's program behaved over a tournament's finished games:
// its reaction times, how it kept up with the server, what it cost and how
// it ended, from the per-player figures of each game's result.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"
#include "tools/tournament/ratings.hpp"

namespace flywild::tournament {

// An entrant's figures. A per-game figure is the mean over the games that
// measured it, with a 95% Student t interval for that mean (low and high
// NaN with fewer than two games); NaN throughout when no game measured it
// (results from before these figures were kept measure none of them).
struct EntrantBehaviour {
  int games = 0;                    // finished games its program played in
  Estimate reactionP50Ms;           // the game's median reaction
  Estimate reactionP99Ms;           // the game's 99th percentile
  double reactionMaxMs = 0;         // the largest reaction of any game; NaN if none
  Estimate commandsPerState;        // command lines over states sent
  Estimate droppedStates;           // per game
  Estimate unknownLines;            // per game
  Estimate cpuSeconds;              // per game
  double peakMemoryMiB = 0;         // the largest of any game; NaN if none
  std::map<std::string, int> ends;  // how its program ended ("exited 0"), in how many games
};

// The mean of samples with its 95% Student t interval; see EntrantBehaviour.
Estimate meanWithInterval(const std::vector<double>& samples);

// Per entrant of plan, in its order: the figures of every finished game's
// player of the entrant's name that the arena started.
std::vector<EntrantBehaviour> behaviours(const TournamentPlan& plan, const Collected& collected);

// The ends as text: "exited 0 ×12, killed by SIGSEGV ×1", most common first.
std::string endsText(const std::map<std::string, int>& ends);

}  // namespace flywild::tournament
