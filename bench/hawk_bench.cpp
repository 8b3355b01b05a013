// hawk's decision per state beside flyWild's decision and beside hawk's
// reference (bench/hawk_reference.hpp, its play in plain form), on
// the measuring server's quiet states (bench/harness/gameserver_states.hpp):
// 10 ships and 50 missiles, and 100 ships and 1000 missiles. Decoding, which
// both bots share, is left out: these are the decisions' own costs. The
// three alternate per state size, so that a change in the machine's load
// touches them alike.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/harness/gameserver_states.hpp"
#include "bench/hawk_reference.hpp"
#include "examples/hawk/hawk.hpp"
#include "link/parse.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"

namespace flywild {
namespace {

GameStatePtr quietState(int ships) {
  const std::string line = bench::quietState({ships, ships * (ships == 10 ? 5 : 10)});
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::move(parse(text).Gamestate);
}

void BM_Hawk(benchmark::State& benchState) {
  const GameStatePtr state = quietState(static_cast<int>(benchState.range(0)));
  hawk::Hawk hawk;
  for (auto _ : benchState) {
    Orders orders;
    hawk(*state, orders);
    benchmark::DoNotOptimize(orders);
  }
}

void BM_HawkReference(benchmark::State& benchState) {
  const GameStatePtr state = quietState(static_cast<int>(benchState.range(0)));
  hawk::reference::Hawk hawk;
  for (auto _ : benchState) {
    Orders orders;
    hawk(*state, orders);
    benchmark::DoNotOptimize(orders);
  }
}

// At the odds the measuring server runs flyWild with: -wandl 1 -wandr 1
// -thrust 0.
void BM_FlyWild(benchmark::State& benchState) {
  const GameStatePtr state = quietState(static_cast<int>(benchState.range(0)));
  const Odds odds{1, 1, 0};
  Random random;
  Prediction prediction;
  for (auto _ : benchState) {
    Decision decision = decide(state.get(), odds, random, prediction);
    benchmark::DoNotOptimize(decision);
  }
}

BENCHMARK(BM_FlyWild)->Arg(10);
BENCHMARK(BM_HawkReference)->Arg(10);
BENCHMARK(BM_Hawk)->Arg(10);
BENCHMARK(BM_FlyWild)->Arg(100);
BENCHMARK(BM_HawkReference)->Arg(100);
BENCHMARK(BM_Hawk)->Arg(100);

}  // namespace
}  // namespace flywild

BENCHMARK_MAIN();
