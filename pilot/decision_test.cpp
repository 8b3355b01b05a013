#include "pilot/decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "world/commands.hpp"
#include "world/fixtures.hpp"

namespace flywild {
namespace {

constexpr double kPi = std::numbers::pi;
using Words = std::vector<std::string_view>;

using fixtures::ship;

Player atRest(double x, double y, double rotation = 0) {
  return ship(x, y, 0, 0, 1000, rotation);
}

GameState state(std::optional<Player> you, std::vector<std::optional<Player>> others = {}) {
  GameState s;
  s.You = you;
  s.Others = std::move(others);
  return s;
}

Words words(const Decision& decision) {
  return Words(decision.commands.begin(), decision.commands.end());
}

const Words kNone{};
const Words kLeft{commands::left};
const Words kRight{commands::right};
const Words kMissile{commands::missile};

// Turning only, at odds 1: every draw gives 0, so the side decides alone.
constexpr Odds kTurnAlways{1, 1, 0};

struct DecisionCase {
  std::string name;
  GameState state;
  Words expected;
  int steps;
};

void expectDecisions(const std::vector<DecisionCase>& cases, const Odds& odds) {
  Prediction prediction;
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Random random;
    const Decision decision = decide(&c.state, odds, random, prediction);
    EXPECT_EQ(words(decision), c.expected);
    EXPECT_EQ(decision.steps, c.steps);
  }
}

// The own ship at rest at (0.5, 0.5) heading 0 fires toward -X.
TEST(Decide, ChoosesTheSideOfTheNearestApproachOrFires) {
  const Player own = atRest(0.5, 0.5);
  expectDecisions(
      {
          // The centre, (nx, ny) = (0, 0), lies left of the flight.
          {"no other ship", state(own), kLeft, 1},
          {"ship below", state(own, {atRest(0.5, -0.5)}), kLeft, 2},
          {"ship above the path", state(own, {atRest(0.3, 0.7)}), kRight, 5},
          {"ship on the path", state(own, {atRest(-0.5, 0.5)}), kMissile, 17},
          {"own ship below the centre", state(atRest(0.5, -0.5)), kRight, 1},
          // The ship on the path runs out of energy after one step and is
          // never met.
          {"ship on the path gone", state(own, {ship(-0.5, 0.5, 0, 0, 1)}), kLeft, 2},
          // Absent entries are skipped and change nothing.
          {"absent entry alone", state(own, {std::nullopt}), kLeft, 1},
          {"absent entry before a ship", state(own, {std::nullopt, atRest(0.3, 0.7)}), kRight, 5},
          {"absent entry after a ship", state(own, {atRest(-0.5, 0.5), std::nullopt}), kMissile,
           17},
      },
      kTurnAlways);
}

TEST(Decide, SeesShipsThroughTheEdgesOfTheField) {
  // The predicted missile reaches about -0.98 while the ship sits near 0.95:
  // 0.07 apart only through the image at offset -2 (and likewise for the
  // other three edges). Compared without images, none of these fires.
  expectDecisions(
      {
          {"across -X", state(atRest(-0.88, 0.5, 0), {atRest(0.95, 0.5)}), kMissile, 2},
          {"across +X", state(atRest(0.88, 0.5, kPi), {atRest(-0.95, 0.5)}), kMissile, 2},
          {"across -Y", state(atRest(0.5, -0.88, kPi / 2), {atRest(0.5, 0.95)}), kMissile, 2},
          {"across +Y", state(atRest(0.5, 0.88, -kPi / 2), {atRest(0.5, -0.95)}), kMissile, 2},
      },
      kTurnAlways);
}

TEST(Decide, HoldsToTheExactRulesOfThePredictionLoop) {
  // States found by searching random states for ones where a plausible
  // misreading of the loop changes the answer; each row names the misreading
  // it rules out.
  expectDecisions(
      {
          {"at most 42 steps (a 43rd would fire)",
           state(ship(-0.79701958979231602, 0.078314687794853066, 0.033355046564632597,
                      0.019307974979149701, 878.6581302458236, 3.8419806729237109),
                 {ship(-0.2885329414846276, 0.35177266938544216, 0.030693289446845785,
                       0.018957819051025761, 1909.0199054611235)}),
           kRight, 42},
          {"all 42 steps (the 42nd fires)",
           state(ship(0.10817042119022546, -0.61806524591890832, 0.006141006408460048,
                      -0.018590060087067463, 1722.1759165878525, 3.9967176024220903),
                 {ship(-0.86190865366834457, -0.19718182999966016, 0.038567124723212637,
                       0.027497032489202069, 1656.6187502085145)}),
           kMissile, 42},
          {"firing test scales d2 by 1.05",
           state(ship(-0.24977075729139786, 0.94225146315518571, 0.028106085973309127,
                      -0.048356263275923593, 1950.9770149495262, 2.2392568229910514),
                 {ship(-0.11614737621876958, 0.65962848563075971, -0.033518933970877567,
                       0.022802434125497342, 807.92507159851311)}),
           kRight, 4},
          {"ships move after the comparison",
           state(ship(0.86538136550160494, 0.4081079615375558, 0.0024147151420660707,
                      0.0098019781150578203, 136.30816334670305, 1.8743992939813268),
                 {ship(0.9415736418773204, 0.18260039315492405, 0.013969076109696388,
                       -0.024242825466691039, 1136.8083941476675)}),
           kMissile, 7},
          {"nearest point without the image offset",
           state(ship(-0.67586340546512835, 0.74464500922671539, 0.043033815428852255,
                      0.010870412848935296, 1997.8416926952355, 0.053505289672244771),
                 {ship(-0.1003978116326617, -0.97194865098367089, 0.022883837232600991,
                       0.0050786611392362735, 989.12825280903121)}),
           kLeft, 2},
          {"side judged before the last step",
           state(ship(-0.0061551828558151778, -0.48153468304012892, -0.043660548793172861,
                      -0.048941798894855136, 959.90429897492299, 0.91902259489580462),
                 {ship(-0.060871182210163188, 0.56104942955912063, -0.0015363532732556807,
                       -0.0056601224470328448, 1694.4802772912144)}),
           kRight, 13},
          {"side judged from the missile of the last step, not as fired",
           state(ship(0.441635105772336, -0.6981474311179805, -0.047848286815968387,
                      0.031124425757248067, 338.99130227478076, 2.3300154251620526),
                 {ship(-0.65866055593635242, 0.035798993157590164, -0.04495371214773209,
                       -0.017518731636923385, 782.32046585004377)}),
           kRight, 11},
          // From (0.12, 0) toward the centre the own ship ends within 0.1 of
          // it, so the missile is gone at its first step. The side is then
          // judged from the missile as fired, flying toward -Y at
          // (0.0699, 0), against (0, 0): clockwise, RIGHT. A missile left
          // unset (all zero) would give dir 0 and LEFT.
          {"missile gone at the first step",
           state(ship(0.12, 0, -0.05, 0, 1000, kPi / 2), {atRest(0.0, 0.5)}), kRight, 1},
          {"missile gone at the first step, flying toward +Y",
           state(ship(0.12, 0, -0.05, 0, 1000, -kPi / 2)), kLeft, 1},
      },
      kTurnAlways);
}

struct DrawCase {
  std::string name;
  std::optional<GameState> state;  // absent: no state at all
  Odds odds;
  Words expected;
  std::uint64_t draws;
};

TEST(Decide, DrawsOnlyWhereTheRulesAllow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GameState leftSide = state(atRest(0.5, 0.5));
  const GameState rightSide = state(atRest(0.5, -0.5));
  const GameState onThePath = state(atRest(0.5, 0.5), {atRest(-0.5, 0.5)});
  const std::vector<DrawCase> cases = {
      {"thrust then turn", leftSide, {1, 1, 1}, {commands::accelerate, commands::left}, 2},
      {"thrust then right turn", rightSide, {1, 1, 1}, {commands::accelerate, commands::right}, 2},
      {"all odds 0", leftSide, {0, 0, 0}, kNone, 0},
      {"negative odds", leftSide, {-1, -7, -3}, kNone, 0},
      // Only the odds of the side taken are drawn.
      {"left side, only wandr", leftSide, {0, 1, 0}, kNone, 0},
      {"right side, only wandl", rightSide, {1, 0, 0}, kNone, 0},
      {"firing draws nothing", onThePath, {1, 1, 1}, kMissile, 0},
      {"no state", std::nullopt, {1, 1, 1}, kNone, 0},
      {"You absent", state(std::nullopt, {atRest(0.3, 0.7)}), {1, 1, 1}, kNone, 0},
      {"own ship without energy", state(ship(0.5, 0.5, 0, 0, 0)), {1, 1, 1}, kNone, 0},
      {"own ship in the well", state(atRest(0.05, 0.05)), {1, 1, 1}, kNone, 0},
      // Fired along +X from the X axis: dir is exactly 0, the left branch.
      {"dir 0 turns left", state(atRest(0.5, 0, -kPi)), {1, 1, 0}, kLeft, 1},
      // A NaN heading makes the missile's velocity, and so dir, NaN: the left
      // branch.
      {"NaN dir turns left", state(atRest(0.5, -0.5, nan)), {1, 1, 0}, kLeft, 1},
      {"NaN dir never turns right", state(atRest(0.5, -0.5, nan)), {0, 1, 0}, kNone, 0},
  };
  Prediction prediction;
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    Random random;
    const Decision decision = decide(c.state ? &*c.state : nullptr, c.odds, random, prediction);
    EXPECT_EQ(words(decision), c.expected);
    EXPECT_EQ(random.draws(), c.draws);
  }
}

TEST(Decide, DrawsThrustBeforeTurnFromTheGivenGenerator) {
  // With odds above 1 the outcome depends on the draws. For many positions
  // of the sequence, the decision must match drawing below thrust first and
  // below the odds of the side second, and leave the generator where those
  // two draws leave it.
  const Odds odds{3, 5, 2};
  const struct {
    GameState state;
    std::int64_t sideOdds;
    std::string_view turn;
  } sides[] = {
      {state(atRest(0.5, 0.5)), odds.wandl, commands::left},
      {state(atRest(0.5, -0.5)), odds.wandr, commands::right},
  };
  Prediction prediction;
  for (const auto& side : sides) {
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
      SCOPED_TRACE(testing::Message() << side.turn << " seed " << seed);
      Random random(seed);
      Random reference(seed);
      Words expected;
      if (reference.below(odds.thrust) == 0) expected.push_back(commands::accelerate);
      if (reference.below(side.sideOdds) == 0) expected.push_back(side.turn);
      EXPECT_EQ(words(decide(&side.state, odds, random, prediction)), expected);
      EXPECT_EQ(random, reference);
    }
  }
}

TEST(Decide, ReusedWorkingStorageDoesNotCarryOver) {
  // One Prediction across states of different sizes gives the same answers
  // as fresh ones.
  const std::vector<GameState> states = {
      state(atRest(0.5, 0.5), {atRest(0.3, 0.7), atRest(0.5, -0.5), std::nullopt}),
      state(atRest(0.5, 0.5)),
      state(atRest(0.5, 0.5), {atRest(0.5, -0.5)}),
      state(atRest(0.5, 0.5), {atRest(-0.5, 0.5), atRest(0.3, 0.7)}),
      state(atRest(0.5, 0.5), {atRest(0.3, 0.7)}),
  };
  Prediction shared;
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    Random random;
    Random freshRandom;
    Prediction fresh;
    EXPECT_EQ(words(decide(&states[i], kTurnAlways, random, shared)),
              words(decide(&states[i], kTurnAlways, freshRandom, fresh)));
  }
}

}  // namespace
}  // namespace flywild
