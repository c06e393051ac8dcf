#pragma once

// Searches as the benchmark programs run them: a session over a kernel, minimising, with a seed.

#include <memory>
#include <string>

#include "kernel/CostFunctionEvaluator.h"  // TCostFunction
#include "kernel/KernelFactory.h"
#include "solver/SearchSession.h"

// The setup of a search of `algorithm` over the kernel, for a benchmark to adjust.
inline TSearchSetup BenchSetup(TSearchAlgorithm algorithm, const TParametersRange& ranges,
                               TKernelMaker kernel, const std::string& resultFile, int32_t epochs,
                               uint32_t seed) {
  TSearchSetup setup;
  setup.Algorithm = algorithm;
  setup.Ranges = ranges;
  setup.MaxEpochs = epochs;
  setup.Seed = seed;
  setup.ResultFile = resultFile;
  setup.AppVersion = "bench";
  setup.MakeKernel = std::move(kernel);
  return setup;
}

// A search of `algorithm` over the kernel, not yet started.
inline std::unique_ptr<TSearchSession> MakeBenchSession(
    TSearchAlgorithm algorithm, const TParametersRange& ranges, TKernelMaker kernel,
    const std::string& resultFile, int32_t epochs, uint32_t seed, TMainWindowLink* link = nullptr) {
  return std::make_unique<TSearchSession>(
      BenchSetup(algorithm, ranges, std::move(kernel), resultFile, epochs, seed), link);
}

// A kernel over a cost function of this process.
inline TKernelMaker BenchFunctionKernel(TCostFunction cost) {
  return [cost] { return MakeFunctionKernel(cost); };
}

// A library kernel.
inline TKernelMaker BenchLibraryKernel(const std::string& library) {
  TKernelSpec spec;
  spec.FileName = library;
  spec.Interface = ikLibrary;
  return [spec] { return MakeKernel(spec); };
}
