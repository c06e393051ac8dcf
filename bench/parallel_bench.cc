// Several kernel instances against one, on a kernel that takes its time: the example kernels
// with 20 ms per calc (slow-sphere.so, and pipe-kernel --delay 20), 10 parameters. Each
// benchmark runs the one-instance search and the parallel one in turn and reports both wall
// times and their ratio, so a ratio never spans two loads of the machine. Results are the same
// either way (the tests check that); here only the time counts.
//
//   build/bench/kalibrix-bench-parallel [--benchmark_filter=Gradient]
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "kernel/KernelPool.h"
#include "solver/MultiStartSearch.h"

namespace {

constexpr int32_t kParameters = 10;

enum TKernelKind { kkLibrary = 0, kkPipe = 1 };

// K instances of the slow kernel: one library in this process, or a pool (a library then in
// host processes of its own, as the settings would run it).
TKernelMaker SlowKernel(TKernelKind kind, int instances) {
  TKernelSpec spec;
  if (kind == kkLibrary) {
    spec.FileName = ExampleKernelPath("slow-sphere.so");
    spec.Interface = ikLibrary;
    spec.Isolate = instances > 1;
  } else {
    spec.FileName = ExampleKernelPath("pipe-kernel");
    spec.StaticArguments = "%pn% sphere --delay 20";
    spec.Interface = ikNamedPipe;
  }
  if (instances == 1) return [spec] { return MakeKernel(spec); };
  return [spec, instances]() -> std::unique_ptr<TKernel> {
    return std::make_unique<TKernelPool>(instances, [spec](int) { return MakeKernel(spec); });
  };
}

// Wall seconds of one search, or of `starts` starts over the instances.
double SearchSeconds(TSearchAlgorithm algorithm, TKernelKind kind, int instances, int32_t epochs,
                     int starts, benchmark::State& state) {
  const std::string result = (BenchFolder() / "parallel.txt").string();
  auto session = MakeBenchSession(algorithm, BenchRanges(kParameters), SlowKernel(kind, instances),
                                  result, epochs, 7);
  std::unique_ptr<TSearch> search;
  if (starts > 1) {
    search = std::make_unique<TMultiStartSearch>(session->Setup(), starts, nullptr);
  } else {
    search = std::move(session);
  }
  const auto begin = std::chrono::steady_clock::now();
  search->Start();
  search->WaitFor();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
  const TSearchOutcome outcome = search->Outcome();
  if (!outcome.Ended()) state.SkipWithError(outcome.Message.c_str());
  state.counters["ahead_unused_%"] =
      outcome.AheadEvaluations > 0
          ? 100.0 * static_cast<double>(outcome.AheadEvaluations - outcome.AheadUsed) /
                static_cast<double>(outcome.KernelCalls)
          : 0.0;
  return seconds.count();
}

// One instance and one start against `instances` and `starts`.
void Compare(benchmark::State& state, TSearchAlgorithm algorithm, int32_t epochs, int instances,
             int starts) {
  const auto kind = static_cast<TKernelKind>(state.range(0));
  if (SmokeRun()) epochs = 1;
  for (auto _ : state) {
    const double one = SearchSeconds(algorithm, kind, 1, epochs, 1, state);
    const double many = SearchSeconds(algorithm, kind, instances, epochs, starts, state);
    state.SetIterationTime(many);
    state.counters["one_instance_s"] = one;
    state.counters["parallel_s"] = many;
    state.counters["speedup"] = one / many;
  }
}

void BM_Gradient10Epochs_8Instances(benchmark::State& state) {
  Compare(state, saNumericalGradientDescent, 10, 8, 1);
}
void BM_NelderMead200Epochs_4Instances(benchmark::State& state) {
  Compare(state, saNelderMead, 200, 4, 1);
}
void BM_Annealing200Epochs_4Instances(benchmark::State& state) {
  Compare(state, saSimulatedAnnealing, 200, 4, 1);
}
// 8 starts on 8 instances against one start on one: "speedup" is then 1 / (the time ratio).
void BM_NelderMead8Starts_8Instances(benchmark::State& state) {
  Compare(state, saNelderMead, 200, 8, 8);
}

#define KALIBRIX_PARALLEL_BENCHMARK(name) \
  BENCHMARK(name)                         \
      ->ArgName("pipe")                   \
      ->Arg(kkLibrary)                    \
      ->Arg(kkPipe)                       \
      ->Iterations(1)                     \
      ->UseManualTime()                   \
      ->Unit(benchmark::kMillisecond)

KALIBRIX_PARALLEL_BENCHMARK(BM_Gradient10Epochs_8Instances);
KALIBRIX_PARALLEL_BENCHMARK(BM_NelderMead200Epochs_4Instances);
KALIBRIX_PARALLEL_BENCHMARK(BM_Annealing200Epochs_4Instances);
KALIBRIX_PARALLEL_BENCHMARK(BM_NelderMead8Starts_8Instances);

}  // namespace

BENCHMARK_MAIN();
