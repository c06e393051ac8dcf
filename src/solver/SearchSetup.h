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

// Makes the kernel of a search, not yet started: no process is launched and no library loaded
// until Start, which the search thread calls. Called by the session's (or the multi-start run's)
// constructor, on the thread that makes the search, so that the watchdog finds the kernel there
// from the moment the search thread runs.
using TKernelMaker = std::function<std::unique_ptr<TKernel>()>;

// Everything a search needs, decided before it starts.
struct TSearchSetup {
  TSearchAlgorithm Algorithm = saNelderMead;
  TParametersRange Ranges;
  int32_t MaxEpochs = 0;
  bool Minimise = true;
  TDataVector StartPoint;  // the start of a search that takes one; empty: a random point
  int32_t Population = 0;  // CMA-ES: the points of a generation before any restart; 0: default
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
