// The pilot's decision per state against 0, 1, 10, 100 and 1000 other ships,
// with the number of heap allocations per state, beside the reference
// decision (bench/decision_reference.hpp) on the same states. The states are
// those of bench/decision_states.hpp: the prediction runs all 42 steps.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "bench/decision_reference.hpp"
#include "bench/decision_states.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"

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

using bench::makeState;
using bench::runsAllStepsWithoutFiring;

// Runs one decision per iteration: the current one, or the reference (the
// decision as it was before its speed-up), so that both are measured in one
// run on the same machine.
template <bool kReference>
void BM_Decide(benchmark::State& benchState) {
  const int others = static_cast<int>(benchState.range(0));
  const GameState state = makeState(others);
  const Odds odds{10, 10, 10};
  Random random;
  Prediction prediction;

  // Warm up: the working storage grows to the number of ships once. Counting
  // that first state's allocations also shows that the counter is live.
  const std::uint64_t allocationsBeforeFirst = allocations.load(std::memory_order_relaxed);
  const Decision first = kReference ? reference::decide(&state, odds, random, prediction)
                                    : decide(&state, odds, random, prediction);
  const std::uint64_t allocationsOfFirst =
      allocations.load(std::memory_order_relaxed) - allocationsBeforeFirst;
  if (others > 0 && !runsAllStepsWithoutFiring(state)) {
    benchState.SkipWithError("the benchmark state does not run all steps without firing");
    return;
  }

  const std::uint64_t allocationsBefore = allocations.load(std::memory_order_relaxed);
  for (auto _ : benchState) {
    Decision decision = kReference ? reference::decide(&state, odds, random, prediction)
                                   : decide(&state, odds, random, prediction);
    benchmark::DoNotOptimize(decision);
  }
  const std::uint64_t allocationsDuring =
      allocations.load(std::memory_order_relaxed) - allocationsBefore;

  const auto states = static_cast<double>(benchState.iterations());
  benchState.counters["allocs/state"] = static_cast<double>(allocationsDuring) / states;
  benchState.counters["allocs/first"] = static_cast<double>(allocationsOfFirst);
  benchState.counters["steps"] = first.steps;
  // Every run has the same counters, which the CSV report needs (its header
  // comes from the first run, and the runs' order may be random); with no
  // other ship there is no ship-step, and the counter is 0.
  benchState.counters["ns/ship-step"] =
      others > 0 ? benchmark::Counter(states * first.steps * others,
                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert)
                 : benchmark::Counter(0);
  benchState.SetComplexityN(others);
}

void BM_DecidePerState(benchmark::State& benchState) {
  BM_Decide<false>(benchState);
}
void BM_ReferenceDecidePerState(benchmark::State& benchState) {
  BM_Decide<true>(benchState);
}

// The fit of time against the number of ships needs ships, so the state
// without any is a family of its own. The two decisions alternate, so that a
// change in the machine's load touches both alike.
BENCHMARK(BM_ReferenceDecidePerState)->Arg(0);
BENCHMARK(BM_DecidePerState)->Arg(0);
BENCHMARK(BM_ReferenceDecidePerState)->Arg(1);
BENCHMARK(BM_DecidePerState)->Arg(1);
BENCHMARK(BM_ReferenceDecidePerState)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_DecidePerState)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace flywild

BENCHMARK_MAIN();
