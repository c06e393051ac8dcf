#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <vector>

#include "BenchSearch.h"
#include "model/DataStructures.h"
#include "solver/Displays.h"

// What the benchmark programs share: where the example kernels lie, a private folder for the
// files a search writes, a pipe name of their own and the trivial cost function.

// The example kernels of this build tree (sphere.so, pipe-kernel, ...).
std::string ExampleKernelPath(const std::string& fileName);

// A folder of this process for result files, removed at exit.
const std::filesystem::path& BenchFolder();

// A pipe name no test or other program uses, so benchmarks can run beside the test suite.
const std::string& BenchPipeName();

// The socket file of BenchPipeName().
std::string BenchSocketPath();

// A box of n parameters, each [-5, 5].
TParametersRange BenchRanges(int32_t n);

// A fixed point inside BenchRanges(n): coordinates with many digits, like a search sends.
TDataVector BenchPoint(int32_t n);

// The trivial cost function: 1 + the Rosenbrock function. Cheap, never 0 (the gradient search's
// difference step scales with the cost) and slow to descend, so no search stops early.
long double TrivialCost(const TDataVector& point);

// Nanoseconds of CPU time one call of TrivialCost takes on an n-coordinate point, measured now
// (CPU time, since the machine may be busy with other work).
double TrivialCostNanoseconds(int32_t n);

// The reading of a CPU-time clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID) in ns.
double CpuNanoseconds(clockid_t clock);

// True in the short smoke run of the tests (fewer epochs, same code paths).
bool SmokeRun();

// In-memory displays, as cheap as displays get: the headless side of a comparison.
class TMemoryLog : public TLogList {
 public:
  void AddLine(const std::string& text) override { Lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (Lines.empty()) {
      Lines.push_back(text);
    } else {
      Lines.back() = text;
    }
  }
  void DeleteLastLine() override {
    if (!Lines.empty()) Lines.pop_back();
  }
  void Clear() override { Lines.clear(); }
  std::vector<std::string> Lines;
};

class TMemoryProgressBar : public TProgressBar {
 public:
  int32_t Min() const override { return 0; }
  int32_t Max() const override { return 100; }
  void SetPosition(int32_t position) override { FPosition = position; }

 private:
  int32_t FPosition = 0;
};

class TMemoryPanel : public TTextPanel {
 public:
  void SetText(const std::string& text) override { FText = text; }

 private:
  std::string FText;
};
