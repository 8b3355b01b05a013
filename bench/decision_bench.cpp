// The pilot's decision per state against 0, 10, 100 and 1000 other ships,
// with the number of heap allocations per state.
//
// Every state has the same own ship and one "pacer" ship that the predicted
// missile approaches a little closer at every step without ever coming within
// firing distance, so the prediction runs all 42 steps. The remaining ships
// are drawn from a fixed-seed generator and kept only if they leave that so:
// each is compared and moved at every step, and none ends the loop early.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "support/splitmix.hpp"
#include "world/fixtures.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Every heap allocation of the process goes through these and is counted.
// GCC takes the free() inside a replaced operator delete for a mismatch with
// operator new; here the pairing is by construction malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // The replaced allocator itself: malloc and free are its whole job.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;  // NOLINT(cppcoreguidelines-no-malloc)
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete[](void* p) noexcept {
  ::operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ::operator delete(p);
}
#pragma GCC diagnostic pop

namespace flywild {
namespace {

constexpr int kMostSteps = 42;

using fixtures::ship;

// A double uniform in [low, high) from the top 53 bits of one output.
double uniform(Random& random, double low, double high) {
  return low + (high - low) * unitInterval(random.next());
}

bool runsAllStepsWithoutFiring(const GameState& state) {
  Random random;
  Prediction prediction;
  const Decision decision = decide(&state, Odds{}, random, prediction);
  // With all odds 0 the only possible command is MISSILE.
  return decision.steps == kMostSteps && decision.commands.empty();
}

// The state with the own ship, the pacer and `others - 1` more ships; for 0
// others, the own ship alone.
GameState makeState(int others) {
  GameState state;
  state.You = ship(-0.79701958979231602, 0.078314687794853066, 0.033355046564632597,
                   0.019307974979149701, 878.6581302458236, 3.8419806729237109);
  if (others == 0) return state;
  state.Others.emplace_back(ship(-0.2885329414846276, 0.35177266938544216, 0.030693289446845785,
                                 0.018957819051025761, 1909.0199054611235));
  GameState trial = state;
  Random random(static_cast<std::uint64_t>(others));
  while (static_cast<int>(state.Others.size()) < others) {
    const Player candidate =
        ship(uniform(random, -1, 1), uniform(random, -1, 1), uniform(random, -0.05, 0.05),
             uniform(random, -0.05, 0.05), uniform(random, 500, 2000));
    // First against the pacer alone, which rejects most misfits cheaply.
    trial.Others.emplace_back(candidate);
    const bool fits = runsAllStepsWithoutFiring(trial);
    trial.Others.pop_back();
    if (!fits) continue;
    state.Others.emplace_back(candidate);
    if (!runsAllStepsWithoutFiring(state)) state.Others.pop_back();
  }
  return state;
}

void BM_DecidePerState(benchmark::State& benchState) {
  const int others = static_cast<int>(benchState.range(0));
  const GameState state = makeState(others);
  const Odds odds{10, 10, 10};
  Random random;
  Prediction prediction;

  // Warm up: the working storage grows to the number of ships once. Counting
  // that first state's allocations also shows that the counter is live.
  const std::uint64_t allocationsBeforeFirst = allocations.load(std::memory_order_relaxed);
  const Decision first = decide(&state, odds, random, prediction);
  const std::uint64_t allocationsOfFirst =
      allocations.load(std::memory_order_relaxed) - allocationsBeforeFirst;
  if (others > 0 && !runsAllStepsWithoutFiring(state)) {
    benchState.SkipWithError("the benchmark state does not run all steps without firing");
    return;
  }

  const std::uint64_t allocationsBefore = allocations.load(std::memory_order_relaxed);
  for (auto _ : benchState) {
    Decision decision = decide(&state, odds, random, prediction);
    benchmark::DoNotOptimize(decision);
  }
  const std::uint64_t allocationsDuring =
      allocations.load(std::memory_order_relaxed) - allocationsBefore;

  const auto states = static_cast<double>(benchState.iterations());
  benchState.counters["allocs/state"] = static_cast<double>(allocationsDuring) / states;
  benchState.counters["allocs/first"] = static_cast<double>(allocationsOfFirst);
  benchState.counters["steps"] = first.steps;
  if (others > 0) {
    benchState.counters["ns/ship-step"] = benchmark::Counter(
        states * first.steps * others, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  benchState.SetComplexityN(others);
}

// The fit of time against the number of ships needs ships, so the state
// without any is a family of its own.
BENCHMARK(BM_DecidePerState)->Arg(0);
BENCHMARK(BM_DecidePerState)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace flywild

BENCHMARK_MAIN();
