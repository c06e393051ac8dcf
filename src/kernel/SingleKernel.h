#pragma once

#include <vector>

#include "kernel/Kernel.h"
#include "platform/Errors.h"

// A kernel of one instance that evaluates one point at a time: the batch is taken point by
// point, each after an "init" until one has succeeded. Asked for residuals, it takes each
// point's residuals and gives their sum of squares as its cost.
class TSingleKernel : public TKernel {
 public:
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) final {
    if (points.size() != costs.size()) {
      throw ERangeError("A batch of " + std::to_string(points.size()) + " points needs as many " +
                        "costs, not " + std::to_string(costs.size()) + ".");
    }
    std::vector<double> residuals;
    for (std::size_t i = 0; i < points.size(); ++i)
      EvaluateWithResiduals(points[i], costs[i], residuals);
  }
  void EvaluateWithResiduals(const TDataVector& point, long double& cost,
                             std::vector<double>& residuals) final {
    if (!FInitialized) FInitialized = Init();
    residuals.clear();
    if (!AsksResiduals()) {
      cost = EvaluateOne(point);
      return;
    }
    try {
      EvaluateResiduals(point, residuals);
    } catch (...) {
      residuals.clear();  // a failed evaluation has no residuals, not some of them
      throw;
    }
    cost = SumOfSquares(residuals);
  }
  bool Initialized() const final { return FInitialized; }

 protected:
  // The kernel's own cost of one point.
  virtual long double EvaluateOne(const TDataVector& point) = 0;
  // Whether every evaluation asks for the residuals (TKernelSpec::Residuals).
  virtual bool AsksResiduals() const { return false; }
  // The residuals of one point, at least one; only called when AsksResiduals.
  virtual void EvaluateResiduals(const TDataVector& /*point*/, std::vector<double>& /*residuals*/) {
    throw EKalibrixError(Description() + " gives no residuals.");
  }

 private:
  bool FInitialized = false;
};
