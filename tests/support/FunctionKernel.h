#pragma once

// A search's kernel over a cost function of the test: no process, no library.

#include <memory>

#include "solver/SearchSession.h"
#include "kernel/KernelFactory.h"

inline TKernelMaker FunctionKernel(TCostFunction function) {
  return [function] { return MakeFunctionKernel(function); };
}
