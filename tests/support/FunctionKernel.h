#pragma once

// A search's kernel over a cost function of the test: no process, no library.

#include <memory>

#include "kernel/KernelFactory.h"
#include "solver/SearchSession.h"

inline TKernelMaker FunctionKernel(TCostFunction function) {
  return [function] { return MakeFunctionKernel(function); };
}
