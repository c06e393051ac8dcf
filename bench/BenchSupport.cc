/*
 * Supplies the benchmarks with inputs, per-process names and CPU-time readings. The folder and
 * pipe name are function-local statics built on first use and carry the process id, which keeps
 * concurrent benchmark processes apart. The cost of a trivial call is the difference of two thread
 * clock readings, averaged over a million calls.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/LocalPipe.h"

namespace {

// Removes the folder when the program ends.
struct TBenchFolder {
  std::filesystem::path Path;
  TBenchFolder() {
    Path =
        std::filesystem::temp_directory_path() / ("kalibrix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Path);
  }
  ~TBenchFolder() {
    // With an error_code, file errors are reported instead of thrown; an exception leaving this
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

}  // namespace

std::string ExampleKernelPath(const std::string& fileName) {
  return std::string(KALIBRIX_BENCH_KERNEL_DIR) + "/" + fileName;
}

const std::filesystem::path& BenchFolder() {
  static TBenchFolder folder;
  return folder.Path;
}

const std::string& BenchPipeName() {
  static const std::string name = "KalibrixBench" + std::to_string(::getpid());
  return name;
}

std::string BenchSocketPath() { return PreparePipeDirectory() + "/" + BenchPipeName(); }

TParametersRange BenchRanges(int32_t n) {
  TParametersRange ranges(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ranges[i] = {-5.0L, 5.0L, std::string("p").append(std::to_string(i + 1))};
  }
  return ranges;
}

TDataVector BenchPoint(int32_t n) {
  TDataVector point(static_cast<size_t>(n));
  // Steps of about 0.877 from -4.123 stay below 5 up to n = 11, whose last coordinate is about
  // 4.642.
  for (int32_t i = 0; i < n; ++i) point[i] = -4.123456789012345L + 0.8765432109876L * i;
  return point;
}

__attribute__((noinline)) long double TrivialCost(const TDataVector& point) {
  long double sum = 1.0L;
  // Comparing i + 1 avoids wrapping size() - 1 on an empty point, which costs 1.
  for (size_t i = 0; i + 1 < point.size(); ++i) {
    const long double a = point[i + 1] - point[i] * point[i];
    const long double b = 1.0L - point[i];
    sum += 100.0L * a * a + b * b;
  }
  return sum;
}

double CpuNanoseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double TrivialCostNanoseconds(int32_t n) {
  const TDataVector point = BenchPoint(n);
  constexpr int kCalls = 1'000'000;
  const double start = CpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < kCalls; ++i) {
    // Keeps the compiler from computing the cost once and moving the call out of the loop.
    benchmark::DoNotOptimize(point.data());
    long double cost = TrivialCost(point);
    benchmark::DoNotOptimize(cost);
  }
  return (CpuNanoseconds(CLOCK_THREAD_CPUTIME_ID) - start) / kCalls;
}

// Only presence counts, so even KALIBRIX_BENCH_SMOKE=0 selects the short run.
bool SmokeRun() { return std::getenv("KALIBRIX_BENCH_SMOKE") != nullptr; }
