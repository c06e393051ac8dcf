#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "BenchSearch.h"
#include "model/DataStructures.h"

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
