#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/Kernel.h"
#include "model/DataStructures.h"
#include "model/Evaluation.h"
#include "solver/EvaluationStore.h"
#include "solver/SearchOutcome.h"
#include "solver/SearchSetup.h"
#include "solver/Stepper.h"

class TSearchReporter;

// The answers to a stepper's questions of one search. The value of a point comes, in this
// order, from the evaluation store (a spare instance evaluated it ahead, or the cache knows it),
// from the evaluation archive (a continued search, until the first point the archive does not
// hold), or from the kernel, along with the points the stepper expects next that there are
// spare instances for. A value is the kernel's cost times the search's sign; a cost that is not
// a number is the worst value there is. A point whose last try failed ends the search with the
// failure, or (FailedEvaluation=worst) counts as the worst value. Every evaluation the kernel
// makes, each try, goes to the archive.
//
// Owns the kernel, which lives as long as this object (a watchdog may end it from another
// thread at any moment). Search thread only, except the kernel's Kill, CopyCountsTo and
// FlushArchive.
class TSearchValues {
 public:
  // reporter: for the live status lines around a batch and the notices of failures and costs
  // that are not a number.
  TSearchValues(std::unique_ptr<TKernel> kernel, const TSearchSetup& setup,
                TSearchReporter& reporter);

  TKernel& Kernel() { return *FKernel; }
  // Once the kernel has started: the spare instances of a search that shares them with
  // `sharedBy - 1` others, the kernel's host name for the archive, and a continuation's answers
  // read from the archive.
  void SetUp(int sharedBy, const std::string& hostName);
  // The epoch that asks from now on (0: the values before the first epoch), for the archive.
  void SetEpoch(int32_t epoch) { FEpoch = epoch; }

  long double Value(const TDataVector& point);
  // The cost a line writes for a point the stepper valued at `value`: what the kernel returned,
  // so a cost that was not a number reads as one, not as the worst value it counted as.
  long double CostOf(const TDataVector& point, long double value) const;
  void Values(std::span<const TDataVector> points, std::span<long double> values,
              const TBatchNotes& notes);
  // Values, with each point's residuals from a kernel asked for them (empty for a point that
  // failed, or a kernel without residuals).
  void ResidualValues(std::span<const TDataVector> points, std::span<long double> values,
                      std::span<std::vector<double>> residuals, const TBatchNotes& notes);
  std::size_t AheadBudget() const { return FAheadBudget; }
  void Expect(std::vector<TDataVector> points) { FExpected = std::move(points); }

  // An evaluation failed and ended the search: the kernel must not be asked again.
  bool KernelFailed() const { return FKernelFailed.load(); }
  // The kernel gave a cost the search cannot compare (one no other can beat).
  bool KernelValueUnusable() const { return FKernelValueUnusable; }
  // The counts of evaluations, kernel calls, values taken from memory or the archive, failures
  // and costs that were not a number, written into `outcome`. Any thread.
  void CopyCountsTo(TSearchOutcome& outcome) const;
  // Commits the evaluations written so far to the archive; true when there is none or they are
  // in it, false (with why in *error) when a commit failed or the deadline passed. Any thread.
  bool FlushArchive(std::chrono::steady_clock::time_point deadline, std::string* error = nullptr);

 private:
  // A value before the sign: the kernel's cost, or a failure.
  struct TAnswer {
    long double Cost = 0.0L;
    bool Failed = false;
    std::string Reason;  // of a failure
    int Tries = 1;
    std::vector<double> Residuals;  // of a least-squares kernel
  };
  // What the archive holds for a point: its answer and the tries before it that were retried.
  struct TArchivedAnswer {
    TAnswer Answer;
    std::vector<TEvaluation> Retried;
  };

  // One exchange with the kernel: the points, and the expected ones there is room for, which
  // wait in the store until asked for. answers receives the answers of `points`.
  void EvaluateRound(std::vector<TDataVector> points, std::span<TAnswer> answers);
  // Raises the failure of the first point that failed in this round (FailedEvaluation=end).
  void EndAtFailure(const std::vector<TDataVector>& points);
  // The cost of a point evaluated ahead, or asked for before when the cache is on; counted.
  bool TakeStored(const TDataVector& point, TAnswer& answer);
  // The archive's answer while a continuation still replays it; counted.
  bool TakeArchived(const TDataVector& point, TAnswer& answer);
  void LoadArchivedAnswers();
  // An answer turned into the value the stepper minimises.
  long double ValueOf(const TDataVector& point, const TAnswer& answer);
  long double SignedValue(const TDataVector& point, long double cost);
  // The archive's row of an evaluation of the current epoch.
  TArchivedEvaluation ArchiveRow(const TDataVector& point, const TEvaluation& evaluation) const;
  void LogRetry(const TDataVector& point, const TEvaluation& retried);

  std::unique_ptr<TKernel> FKernel;
  const long double FSign;  // +1 minimising, -1 maximising
  const TFailedEvaluation FFailedEvaluation;
  const int FTries;  // a point's tries at most: 1 + RetryFailedEvaluations
  const TSearchArchive FArchive;
  TSearchReporter& FReporter;
  std::string FHostName;  // of a kernel of one instance
  int32_t FEpoch = 0;

  TEvaluationStore FStore;  // costs evaluated ahead until asked for, or all of them (cache)
  std::vector<TDataVector> FExpected;  // the stepper's hint for the next exchange
  std::size_t FAheadBudget = 0;        // spare instances of this search
  std::vector<TEvaluation> FResults;   // of the last round, kept for their memory
  std::vector<TRetriedEvaluation> FRetried;

  // A continuation's answers by the exact bits of their points, in the order written, until
  // the first point the archive does not hold.
  std::unordered_map<std::string, std::deque<TArchivedAnswer>> FArchived;
  bool FReplaying = false;

  std::atomic<bool> FKernelFailed{false};
  bool FKernelValueUnusable = false;
  bool FNaNReported = false;
  std::unordered_set<std::string> FNotANumber;  // the exact bits of points whose cost was NAN

  mutable std::mutex FMutex;  // guards FCounts, read by the user-interface thread
  TSearchOutcome FCounts;     // only its counts are used
};
