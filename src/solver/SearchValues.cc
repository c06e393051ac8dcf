#include "solver/SearchValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/SearchReporter.h"

namespace {

// A point as messages show it: (x1, x2, ...) in the number text of the result file.
std::string PointText(const TDataVector& point) {
  std::string text = "(";
  for (std::size_t i = 0; i < point.size(); ++i) {
    if (i > 0) text += ", ";
    text += FloatToText(point[i]);
  }
  return text + ")";
}

}  // namespace

TSearchValues::TSearchValues(std::unique_ptr<TKernel> kernel, bool minimise, bool reuseEvaluations,
                             TSearchReporter& reporter)
    : FKernel(std::move(kernel)),
      FSign(minimise ? 1.0L : -1.0L),
      FReporter(reporter),
      FStore(reuseEvaluations) {}

void TSearchValues::SetShare(int sharedBy) {
  const int share = FKernel->Instances() / std::max(1, sharedBy);
  FAheadBudget = static_cast<std::size_t>(std::max(0, share - 1));
}

void TSearchValues::CopyCountsTo(TSearchOutcome& outcome) const {
  std::lock_guard lock(FMutex);
  outcome.Evaluations = FCounts.Evaluations;
  outcome.KernelCalls = FCounts.KernelCalls;
  outcome.AheadEvaluations = FCounts.AheadEvaluations;
  outcome.AheadUsed = FCounts.AheadUsed;
  outcome.CacheHits = FCounts.CacheHits;
  outcome.NotANumber = FCounts.NotANumber;
}

long double TSearchValues::Value(const TDataVector& point) {
  long double cost = 0.0L;
  if (!TakeStored(point, cost)) EvaluateRound({point}, std::span<long double>(&cost, 1));
  FExpected.clear();
  {
    std::lock_guard lock(FMutex);
    ++FCounts.Evaluations;
  }
  return SignedValue(point, cost);
}

void TSearchValues::Values(std::span<const TDataVector> points, std::span<long double> values,
                           const TBatchNotes& notes) {
  FExpected.clear();
  std::vector<long double> costs(points.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!TakeStored(points[i], costs[i])) missing.push_back(i);
  }
  {
    std::lock_guard lock(FMutex);
    FCounts.Evaluations += static_cast<int64_t>(points.size());
  }
  if (FKernel->Instances() == 1) {
    // One instance evaluates one point after the other, each with its status line.
    for (const std::size_t i : missing) {
      if (notes.Before) FReporter.Log(notes.Before(i), false);
      // The cache may know it by now: the batch held the point twice.
      if (!TakeStored(points[i], costs[i])) {
        EvaluateRound({points[i]}, std::span<long double>(&costs[i], 1));
      }
      values[i] = SignedValue(points[i], costs[i]);
      if (notes.After) FReporter.Log(notes.After(i), false);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!std::binary_search(missing.begin(), missing.end(), i)) {
        values[i] = SignedValue(points[i], costs[i]);
      }
    }
    return;
  }
  if (!missing.empty()) {
    if (notes.Before) FReporter.Log(notes.Before(missing.front()), false);
    std::vector<TDataVector> batch;
    for (const std::size_t i : missing) batch.push_back(points[i]);
    std::vector<long double> batchCosts(batch.size());
    EvaluateRound(std::move(batch), batchCosts);
    for (std::size_t k = 0; k < missing.size(); ++k) costs[missing[k]] = batchCosts[k];
    if (notes.After) FReporter.Log(notes.After(missing.back()), false);
  }
  for (std::size_t i = 0; i < points.size(); ++i) values[i] = SignedValue(points[i], costs[i]);
}

void TSearchValues::EvaluateRound(std::vector<TDataVector> points, std::span<long double> costs) {
  // Values evaluated ahead for outcomes that did not come are of no use any more.
  FStore.DropUnused();
  const std::size_t asked = points.size();
  for (TDataVector& expected : FExpected) {
    if (points.size() - asked >= FAheadBudget) break;
    if (FStore.Holds(expected) ||
        std::find(points.begin(), points.end(), expected) != points.end()) {
      continue;
    }
    points.push_back(std::move(expected));
  }
  FExpected.clear();
  std::vector<long double> all(points.size());
  try {
    FKernel->Evaluate(points, all);
  } catch (...) {
    FKernelFailed = true;
    throw;
  }
  std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(asked), costs.begin());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool ahead = i >= asked;
    if (ahead || FStore.Reuses()) FStore.Put(points[i], all[i], ahead);
  }
  std::lock_guard lock(FMutex);
  FCounts.KernelCalls += static_cast<int64_t>(points.size());
  FCounts.AheadEvaluations += static_cast<int64_t>(points.size() - asked);
}

bool TSearchValues::TakeStored(const TDataVector& point, long double& cost) {
  bool ahead = false;
  if (!FStore.Take(point, cost, &ahead)) return false;
  std::lock_guard lock(FMutex);
  ++(ahead ? FCounts.AheadUsed : FCounts.CacheHits);
  return true;
}

long double TSearchValues::SignedValue(const TDataVector& point, long double cost) {
  if (std::isnan(cost)) {
    // Not a number compares false with everything, which would freeze the simplex or loop the
    // line search: it counts as the worst value there is.
    {
      std::lock_guard lock(FMutex);
      ++FCounts.NotANumber;
    }
    if (!FNaNReported) {
      FNaNReported = true;
      FReporter.LogAboveStatusLine("the kernel's cost at " + PointText(point) +
                                   " is NAN; such points count as the worst possible cost");
    }
    return std::numeric_limits<long double>::infinity();
  }
  const long double value = cost * FSign;
  if (value == -std::numeric_limits<long double>::infinity()) {
    FKernelValueUnusable = true;
    throw EKalibrixError("the kernel's cost at " + PointText(point) + " is " + FloatToText(cost) +
                         ", which no other cost can beat; the search cannot compare it. Make "
                         "the kernel return a finite cost there.");
  }
  return value;
}
