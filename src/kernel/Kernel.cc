/*
 * Holds the fallbacks for a kernel of one instance: a batch runs point by point through
 * EvaluateWithResiduals, which itself rests on Evaluate, and an exception becomes a Failed result
 * instead of leaving the batch.
 */
#include "kernel/Kernel.h"

#include "platform/Errors.h"

void TKernel::EvaluateRecorded(std::span<const TDataVector> points, std::span<TEvaluation> results,
                               std::vector<TRetriedEvaluation>&) {
  if (points.size() != results.size()) {
    throw ERangeError("A batch of " + std::to_string(points.size()) + " points needs as many " +
                      "results, not " + std::to_string(results.size()) + ".");
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    TEvaluation& result = results[i];
    result.Started = std::chrono::system_clock::now();
    // The duration comes from the steady clock, since the system clock used for Started may be set
    // while an evaluation runs.
    const auto begin = std::chrono::steady_clock::now();
    try {
      EvaluateWithResiduals(points[i], result.Cost, result.Residuals);
      result.Outcome = TEvaluationOutcome::Ok;
      result.Reason.clear();
    } catch (...) {
      result.Outcome = TEvaluationOutcome::Failed;
      result.Reason = ErrorText(std::current_exception());
    }
    result.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (result.Ok()) continue;
    // A kernel of one instance that failed is not asked again.
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      results[j].Outcome = TEvaluationOutcome::Failed;
      results[j].Reason = result.Reason;
      results[j].Started = result.Started;
      results[j].Seconds = 0.0;
    }
    return;
  }
}

void TKernel::EvaluateWithResiduals(const TDataVector& point, long double& cost,
                                    std::vector<double>& residuals) {
  // A reused result may still hold an earlier point's residuals.
  residuals.clear();
  Evaluate(std::span<const TDataVector>(&point, 1), std::span<long double>(&cost, 1));
}

long double SumOfSquares(std::span<const double> residuals) {
  long double sum = 0.0L;
  // Widening before the product matters: for r = 1e200 the square overflows a double but fits an
  // extended long double.
  for (const double r : residuals) sum += static_cast<long double>(r) * r;
  return sum;
}
