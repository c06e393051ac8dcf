#pragma once

// A search's kernel over a cost function of the test: no process, no library.

#include <memory>

#include "solver/SearchSession.h"
#include "solver/TemporaryKernels.h"

inline TKernelMaker FunctionKernel(TCostFunction function) {
  return [function]() -> std::unique_ptr<TKernel> {
    return std::make_unique<TEvaluatorKernel>(function);
  };
}
