// What an evaluation on a worker rank costs beside the same evaluation by a kernel of this
// process: rank 0 asks rank 1 (kalibrix-run-mpi's worker, mpi/MpiWorker.h) through
// TMpiWorkerKernel, against the local pipe exchange with the same pipe kernel.
//
//   Evaluate_MpiWorker   TMpiWorkerKernel::Evaluate: rank 0 -> MPI -> worker -> its pipe kernel
//   Evaluate_LocalPipe   TPipeKernel::Evaluate: this process -> its pipe kernel
//
// Both on the C pipe kernel with the sphere, 10 coordinates, one point per call. Runs under MPI
// with 2 ranks:
//   mpirun -np 2 build/bench/kalibrix-bench-mpi --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "BenchSupport.h"
#include "kernel/KernelFactory.h"
#include "mpi/MpiEnvironment.h"
#include "mpi/MpiLink.h"
#include "mpi/MpiRunner.h"
#include "mpi/MpiWorker.h"
#include "mpi/MpiWorkerKernel.h"

namespace {

using namespace std::chrono_literals;

TMpiLink* gLink = nullptr;

TKernelSpec PipeSphere() {
  TKernelSpec spec;
  spec.FileName = ExampleKernelPath("pipe-kernel");
  spec.StaticArguments = "%pn% sphere";
  spec.Interface = ikNamedPipe;
  return spec;
}

void Evaluate(benchmark::State& state, TKernel& kernel) {
  kernel.Start();
  const std::vector<TDataVector> points{BenchPoint(10)};
  std::vector<long double> costs(1);
  for (auto _ : state) {
    kernel.Evaluate(points, costs);
    benchmark::DoNotOptimize(costs[0]);
  }
  kernel.ShutDown(3000ms);
}

void BM_Evaluate_MpiWorker(benchmark::State& state) {
  TMpiWorkerKernel kernel(*gLink, 1, PipeSphere(), TMpiStartReport{});
  Evaluate(state, kernel);
}
BENCHMARK(BM_Evaluate_MpiWorker)->UseRealTime();

void BM_Evaluate_LocalPipe(benchmark::State& state) {
  const std::unique_ptr<TKernel> kernel = MakeKernel(PipeSphere());
  Evaluate(state, *kernel);
}
BENCHMARK(BM_Evaluate_LocalPipe)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  TMpiEnvironment mpi(argc, argv);
  if (mpi.Rank() != 0) {
    TMpiWorker worker(mpi.Node());
    TMpiLink link([&worker](int source, TMpiChannel channel, const TBytes& message) {
      return worker.TakeUrgent(source, channel, message);
    });
    worker.Serve(link);
    return link.Drain(TDeadline::After(10s)) ? 0 : 1;
  }
  if (mpi.Size() < 2) {
    std::fprintf(stderr, "kalibrix-bench-mpi runs with 2 ranks: mpirun -np 2 %s\n", argv[0]);
    return 2;
  }
  TMpiLink link;
  gLink = &link;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EndWorkers(link, mpi.Size(), 3000ms) ? 0 : 1;
}
