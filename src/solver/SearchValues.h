#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kernel/Kernel.h"
#include "model/DataStructures.h"
#include "solver/EvaluationStore.h"
#include "solver/SearchOutcome.h"
#include "solver/Stepper.h"

class TSearchReporter;

// The answers to a stepper's questions of one search: the value of a point comes from the
// evaluation store when a spare instance evaluated it ahead (or the cache knows it), else from
// the kernel, along with the points the stepper expects next that there are spare instances
// for. A value is the kernel's cost times the search's sign; a cost that is not a number is the
// worst value there is.
//
// Owns the kernel, which lives as long as this object (a watchdog may end it from another
// thread at any moment). Search thread only, except the kernel's Kill and Counts.
class TSearchValues {
 public:
  // reporter: for the live status lines around a batch and the notice of a cost that is not a
  // number.
  TSearchValues(std::unique_ptr<TKernel> kernel, bool minimise, bool reuseEvaluations,
                TSearchReporter& reporter);

  TKernel& Kernel() { return *FKernel; }
  // Once the kernel has started: the spare instances of a search that shares them with
  // `sharedBy - 1` others.
  void SetShare(int sharedBy);

  long double Value(const TDataVector& point);
  void Values(std::span<const TDataVector> points, std::span<long double> values,
              const TBatchNotes& notes);
  std::size_t AheadBudget() const { return FAheadBudget; }
  void Expect(std::vector<TDataVector> points) { FExpected = std::move(points); }

  // An evaluation raised: the kernel must not be asked again.
  bool KernelFailed() const { return FKernelFailed.load(); }
  // The kernel gave a cost the search cannot compare (one no other can beat).
  bool KernelValueUnusable() const { return FKernelValueUnusable; }
  // The counts of evaluations, kernel calls, values taken from memory and costs that were not a
  // number, written into `outcome`. Any thread.
  void CopyCountsTo(TSearchOutcome& outcome) const;

 private:
  // One exchange with the kernel: the points, and the expected ones there is room for, which
  // wait in the store until asked for. costs receives the costs of `points`.
  void EvaluateRound(std::vector<TDataVector> points, std::span<long double> costs);
  // The cost of a point evaluated ahead, or asked for before when the cache is on; counted.
  bool TakeStored(const TDataVector& point, long double& cost);
  // A kernel cost turned into the value the stepper minimises.
  long double SignedValue(const TDataVector& point, long double cost);

  std::unique_ptr<TKernel> FKernel;
  const long double FSign;  // +1 minimising, -1 maximising
  TSearchReporter& FReporter;

  TEvaluationStore FStore;  // costs evaluated ahead until asked for, or all of them (cache)
  std::vector<TDataVector> FExpected;  // the stepper's hint for the next exchange
  std::size_t FAheadBudget = 0;        // spare instances of this search

  std::atomic<bool> FKernelFailed{false};
  bool FKernelValueUnusable = false;
  bool FNaNReported = false;

  mutable std::mutex FMutex;  // guards FCounts, read by the user-interface thread
  TSearchOutcome FCounts;     // only its counts are used
};
