#pragma once

#include "kernel/Kernel.h"
#include "platform/Errors.h"

// A kernel of one instance that evaluates one point at a time: the batch is taken point by
// point, each after an "init" until one has succeeded.
class TSingleKernel : public TKernel {
 public:
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) final {
    if (points.size() != costs.size()) {
      throw ERangeError("A batch of " + std::to_string(points.size()) + " points needs as many " +
                        "costs, not " + std::to_string(costs.size()) + ".");
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!FInitialized) FInitialized = Init();
      costs[i] = EvaluateOne(points[i]);
    }
  }
  bool Initialized() const final { return FInitialized; }

 protected:
  // The kernel's own cost of one point.
  virtual long double EvaluateOne(const TDataVector& point) = 0;

 private:
  bool FInitialized = false;
};
