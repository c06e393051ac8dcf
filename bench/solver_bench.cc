// The solver framework against its evaluations, the result writer against plain stdio, and the
// chart against the bare drawing of its curve.
//
//   Framework    a whole search of 10 parameters on the trivial in-process cost function
//                (10,000 epochs, 1,000 for gradient descent); the counters give nanoseconds of
//                CPU time per epoch beyond the evaluations (priced by TrivialCost measured in the
//                same run) and the wall time per epoch.
//                "bare": no displays bound; "runner": the headless runner's arrangement (its
//                console displays, called by the search thread itself, the log written to a file,
//                and this thread serving the end notice and refreshing the console as the runner
//                does).
//   ResultWriter 10,000 lines of 10 coordinates through TResultWriter  vs  fwrite
//   PaintChart   a 10,000-epoch history through the recording canvas   vs  the curve's lines
//                alone on the same canvas; and on a canvas that records nothing
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "cli/ConsoleDisplays.h"
#include "files/FileExport.h"
#include "platform/Dispatcher.h"
#include "solver/Chart.h"
#include "support/RecordingCanvas.h"

namespace {

constexpr int32_t kParameters = 10;
constexpr int32_t kHistoryEpochs = 10'000;

// A gradient epoch evaluates about 9 n times, a simplex epoch once or twice.
int32_t SearchEpochs(int algorithm) {
  if (SmokeRun()) return 100;
  return algorithm == 0 ? 1'000 : 10'000;
}

// ---------------------------------------------------------------------------------------------
class TEndFlag : public TMainWindowLink {
 public:
  explicit TEndFlag(TQueuedDispatcher& dispatcher) : FDispatcher(dispatcher) {}
  void SearchEnded() override {
    Ended = true;
    FDispatcher.Wake();
  }
  std::atomic<bool> Ended{false};

 private:
  TQueuedDispatcher& FDispatcher;
};

// ---------------------------------------------------------------------------------------------
// Framework overhead per epoch

enum TAlgorithm { algGradient = 0, algNelderMead = 1, algAnnealing = 2 };
enum TMode { modeBare = 0, modeRunner = 1 };

std::unique_ptr<TSearchSession> MakeSearch(int algorithm, TCostFunction cost, int32_t epochs,
                                           TMainWindowLink* link) {
  const std::string result = (BenchFolder() / ("framework-" + std::to_string(algorithm))).string();
  return MakeBenchSession(static_cast<TSearchAlgorithm>(algorithm), BenchRanges(kParameters),
                          BenchFunctionKernel(std::move(cost)), result, epochs, 1, link);
}

void BM_Framework_TrivialCost(benchmark::State& state) {
  const TDataVector point = BenchPoint(kParameters);
  for (auto _ : state) {
    benchmark::DoNotOptimize(point.data());
    long double cost = TrivialCost(point);
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_Framework_TrivialCost);

// The part of every epoch report that the behaviour fixes and no display can skip: the result
// line of the best point (10 coordinates and the cost in the general format).
void BM_Framework_ResultLineText(benchmark::State& state) {
  const TDataVector point = BenchPoint(kParameters);
  for (auto _ : state) {
    std::string line = ResultLineText(point, TrivialCost(point));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_Framework_ResultLineText);

// The time-of-arrival text every epoch after the first computes (also with no panel to show it).
void BM_Framework_EtaText(benchmark::State& state) {
  const TDateTime when = std::chrono::system_clock::now();
  for (auto _ : state) {
    std::string text = DateTimeText(when, CurrentLocale());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Framework_EtaText);

void BM_Framework(benchmark::State& state) {
  const int algorithm = static_cast<int>(state.range(0));
  const auto mode = static_cast<TMode>(state.range(1));
  const int32_t epochLimit = SearchEpochs(algorithm);
  int64_t evaluations = 0;
  int64_t epochs = 0;
  std::chrono::duration<double, std::nano> searchTime{0};
  double searchCpu = 0.0;  // both threads: the search and, for the runner, this one serving it
  const TCostFunction cost = [&evaluations](const TDataVector& point) {
    ++evaluations;
    return TrivialCost(point);
  };
  const std::string logFile = (BenchFolder() / "framework-log.txt").string();
  for (auto _ : state) {
    state.PauseTiming();
    // As the runner with its log written to a file.
    std::FILE* out = std::fopen(logFile.c_str(), "w");
    TDirectPostDispatcher dispatcher;
    TEndFlag ended(dispatcher);
    TConsoleScreen screen(out, stderr, false, false, false);
    TConsoleLog log(screen);
    TConsoleProgressBar progressBar(screen);
    TConsoleEtaPanel etaPanel(screen);
    std::unique_ptr<TSearchSession> solver =
        MakeSearch(algorithm, cost, epochLimit, mode == modeRunner ? &ended : nullptr);
    if (mode == modeRunner) {
      solver->SetDispatcher(&dispatcher);
      solver->BindDisplays(nullptr, &log, &progressBar, &etaPanel);
    }
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    solver->Start();
    while (mode == modeRunner && !ended.Ended) {
      dispatcher.ServeUntil([&] { return ended.Ended.load(); },
                            std::chrono::steady_clock::now() + kConsoleRefreshInterval);
      screen.Refresh();
    }
    solver->WaitFor();
    log.Finish();
    searchTime += std::chrono::steady_clock::now() - start;
    searchCpu += CpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;

    state.PauseTiming();
    std::fclose(out);
    if (!solver->Outcome().Ended()) {
      state.SkipWithError(solver->Outcome().Message.c_str());
      break;
    }
    epochs += solver->Epoch() + 1;
    solver.reset();
    state.ResumeTiming();
  }
  const double costNs = TrivialCostNanoseconds(kParameters);
  const double evaluationsPerEpoch = static_cast<double>(evaluations) / epochs;
  const double cpuPerEpoch = searchCpu / epochs;
  state.counters["epochs"] = static_cast<double>(epochs) / state.iterations();
  state.counters["evals/epoch"] = evaluationsPerEpoch;
  state.counters["eval_cpu_ns"] = costNs;
  state.counters["wall_ns/epoch"] = searchTime.count() / epochs;
  state.counters["cpu_ns/epoch"] = cpuPerEpoch;
  // What the search spends per epoch beyond the cost function itself, in CPU time.
  state.counters["overhead_cpu_ns/epoch"] = cpuPerEpoch - evaluationsPerEpoch * costNs;
}

void FrameworkArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"algorithm", "runner"});
  for (int algorithm : {algNelderMead, algAnnealing, algGradient}) {
    for (int mode : {modeBare, modeRunner}) bench->Args({algorithm, mode});
  }
}
BENCHMARK(BM_Framework)->Apply(FrameworkArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Result writer

std::vector<std::string> ResultLines() {
  std::vector<std::string> lines;
  TDataVector point = BenchPoint(kParameters);
  for (int i = 0; i < kHistoryEpochs; ++i) {
    point[i % kParameters] += 1e-7L * i;
    lines.push_back(ResultLineText(point, TrivialCost(point)));
  }
  return lines;
}

void BM_ResultWriter_Stdio(benchmark::State& state) {
  const std::vector<std::string> lines = ResultLines();
  const std::string path = (BenchFolder() / "stdio.txt").string();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("# Result file created by Kalibrix vbench\r\n#\r\n# p1\t\r\n", file);
    for (const std::string& line : lines) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fwrite("\r\n", 1, 2, file);
    }
    std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * kHistoryEpochs);
}
BENCHMARK(BM_ResultWriter_Stdio)->Unit(benchmark::kMicrosecond);

// As a search uses it: the buffer holds every line, one flush at the end.
void BM_ResultWriter_Kalibrix(benchmark::State& state) {
  const std::vector<std::string> lines = ResultLines();
  const std::string path = (BenchFolder() / "writer.txt").string();
  for (auto _ : state) {
    TResultWriter writer(path, "p1\t", "bench");
    writer.SetBufferLimit(kHistoryEpochs + 5);
    for (const std::string& line : lines) writer.AddLine(line);
    writer.Flush();
  }
  state.SetItemsProcessed(state.iterations() * kHistoryEpochs);
}
BENCHMARK(BM_ResultWriter_Kalibrix)->Unit(benchmark::kMicrosecond);

// The default buffer of 5000 lines: two flushes for 10,000 lines.
void BM_ResultWriter_KalibrixDefaultBuffer(benchmark::State& state) {
  const std::vector<std::string> lines = ResultLines();
  const std::string path = (BenchFolder() / "writer-default.txt").string();
  for (auto _ : state) {
    TResultWriter writer(path, "p1\t", "bench");
    for (const std::string& line : lines) writer.AddLine(line);
    writer.Flush();
  }
  state.SetItemsProcessed(state.iterations() * kHistoryEpochs);
}
BENCHMARK(BM_ResultWriter_KalibrixDefaultBuffer)->Unit(benchmark::kMicrosecond);

// The line text of an epoch report (11 numbers in the general format) on top of writing it.
void BM_ResultWriter_KalibrixWithLineText(benchmark::State& state) {
  const std::string path = (BenchFolder() / "writer-text.txt").string();
  TDataVector point = BenchPoint(kParameters);
  for (auto _ : state) {
    TResultWriter writer(path, "p1\t", "bench");
    writer.SetBufferLimit(kHistoryEpochs + 5);
    for (int i = 0; i < kHistoryEpochs; ++i) {
      point[i % kParameters] += 1e-7L;
      writer.AddLine(ResultLineText(point, TrivialCost(point)));
    }
    writer.Flush();
  }
  state.SetItemsProcessed(state.iterations() * kHistoryEpochs);
}
BENCHMARK(BM_ResultWriter_KalibrixWithLineText)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Chart

constexpr int32_t kChartWidth = 760;
constexpr int32_t kChartHeight = 300;

// A typical search: a falling cost with some noise, every epoch run.
TDataVector ChartHistory() {
  TDataVector history(kHistoryEpochs + 1);
  for (int32_t i = 0; i <= kHistoryEpochs; ++i) {
    history[i] = 1000.0L / (1.0L + 0.01L * i) + 5.0L * std::sin(0.1L * i);
  }
  return history;
}

// A canvas that only counts: the chart's own work without any recording.
class TCountingCanvas : public TCanvas {
 public:
  void SetPenColor(TColor) override {}
  void SetBrushColor(TColor) override {}
  void Rectangle(int32_t, int32_t, int32_t, int32_t) override { ++Primitives; }
  void Line(int32_t, int32_t, int32_t, int32_t) override { ++Primitives; }
  void TextOut(int32_t, int32_t, const std::string&) override { ++Primitives; }
  int32_t TextWidth(const std::string& text) override {
    return 6 * static_cast<int32_t>(text.size());
  }
  int64_t Primitives = 0;
};

class TCountingPaintBox : public TPaintBox {
 public:
  int32_t Width() const override { return kChartWidth; }
  int32_t Height() const override { return kChartHeight; }
  TCanvas& Canvas() override { return FCanvas; }
  TCountingCanvas FCanvas;
};

void BM_PaintChart_Recording(benchmark::State& state) {
  const TDataVector history = ChartHistory();
  TRecordingPaintBox box(kChartWidth, kChartHeight);
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  for (auto _ : state) {
    box.Recording().Clear();
    PaintChart(box, history, kHistoryEpochs, chartMin, chartMax);
  }
  state.counters["primitives"] = static_cast<double>(box.Recording().Operations().size());
}
BENCHMARK(BM_PaintChart_Recording)->Unit(benchmark::kMicrosecond);

// Baseline: the curve's lines alone, computed the simplest way, on the same recording canvas.
void BM_PaintChart_CurveLinesOnly(benchmark::State& state) {
  const TDataVector history = ChartHistory();
  TRecordingPaintBox box(kChartWidth, kChartHeight);
  TCanvas& canvas = box.Canvas();
  const double xscale = (kChartWidth - 60.0) / kHistoryEpochs;
  const double yscale = (kChartHeight - 40.0) / 1000.0;
  for (auto _ : state) {
    box.Recording().Clear();
    int32_t x = 30;
    int32_t y = static_cast<int32_t>(kChartHeight - 20 - static_cast<double>(history[0]) * yscale);
    for (int32_t i = 1; i < kHistoryEpochs; ++i) {
      const int32_t nx = static_cast<int32_t>(i * xscale + 30);
      const int32_t ny =
          static_cast<int32_t>(kChartHeight - 20 - static_cast<double>(history[i]) * yscale);
      canvas.Line(x, y, nx, ny);
      x = nx;
      y = ny;
    }
  }
}
BENCHMARK(BM_PaintChart_CurveLinesOnly)->Unit(benchmark::kMicrosecond);

void BM_PaintChart_CountingCanvas(benchmark::State& state) {
  const TDataVector history = ChartHistory();
  TCountingPaintBox box;
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  for (auto _ : state) PaintChart(box, history, kHistoryEpochs, chartMin, chartMax);
  state.counters["primitives"] =
      static_cast<double>(box.FCanvas.Primitives) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PaintChart_CountingCanvas)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
