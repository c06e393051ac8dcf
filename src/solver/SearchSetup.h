#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/EvaluationArchive.h"
#include "kernel/Kernel.h"
#include "model/DataStructures.h"
#include "model/Evaluation.h"
#include "solver/EconomySettings.h"
#include "solver/KernelWatchdog.h"
#include "solver/SearchAlgorithm.h"

// The evaluation archive of a search: every evaluation is written to it, and a continuation
// takes the values it holds for the search until the first point it does not hold.
struct TSearchArchive {
  std::shared_ptr<TEvaluationArchive> File;  // none: no archive
  int64_t Run = 0;                           // the archive's run this start of Kalibrix writes
  std::vector<int64_t> Searches;             // the archive's search of each start
  bool Continue = false;                     // answer from what the archive holds

  bool On() const { return File != nullptr; }
};

// Makes the kernel of a search, not yet started. Called on the search thread, which lives as
// long as the kernel (a kernel process is told to end when the thread that started it ends).
using TKernelMaker = std::function<std::unique_ptr<TKernel>()>;

// Everything a search needs, decided before it starts.
struct TSearchSetup {
  TSearchAlgorithm Algorithm = saNelderMead;
  TParametersRange Ranges;
  int32_t MaxEpochs = 0;
  bool Minimise = true;
  TDataVector StartPoint;  // the start of a search from one point; empty: a random point
  TFiniteDifferences Differences = TFiniteDifferences::Forward;  // Levenberg–Marquardt's
  uint32_t Seed = 0;       // the start state of the search's random generator
  std::string ResultFile;
  std::string AppVersion;  // written into the result file's first line
  TKernelMaker MakeKernel;
  // How long the search may take to end after the user has insisted, before its kernel is ended.
  std::chrono::milliseconds KernelGrace = kKernelGracePeriod;
  // How many searches share the kernel's instances (several starts): each evaluates ahead only
  // with its share of them.
  int SharedBy = 1;
  // The stopping rule and the evaluation cache; off by default.
  TEconomySettings Economy;
  // What a point whose last try failed does to the search, and how many tries it had (the
  // retries themselves are the kernel's, see TRetryPolicy).
  TFailedEvaluation FailedEvaluation = TFailedEvaluation::End;
  int RetryFailedEvaluations = 0;
  // Where the evaluations go, and whether the archive answers the points it holds.
  TSearchArchive Archive;
};
