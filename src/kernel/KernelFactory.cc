/*
 * Turns a specification or a function into the matching kernel object, owned by the caller and not
 * yet started.
 */
#include "kernel/KernelFactory.h"

#include "kernel/HostedLibraryKernel.h"
#include "kernel/LocalKernels.h"
#include "kernel/PipeKernel.h"

std::unique_ptr<TKernel> MakeKernel(const TKernelSpec& spec) {
  switch (spec.Interface) {
    case ikLibrary:
      if (spec.Isolate) return std::make_unique<THostedLibraryKernel>(spec);
      return std::make_unique<TLibraryKernel>(spec.FileName, spec.Residuals);
    case ikNamedPipe:
      return std::make_unique<TPipeKernel>(spec);
    // Also reached for ikInProcess: a specification carries no function here, so such kernels come
    // from the two function makers below.
    default:
      return std::make_unique<TUndefinedKernel>();
  }
}

std::unique_ptr<TKernel> MakeFunctionKernel(TCostFunction function) {
  return std::make_unique<TFunctionKernel>(std::move(function));
}

std::unique_ptr<TKernel> MakeResidualFunctionKernel(TResidualFunction function) {
  return std::make_unique<TResidualFunctionKernel>(std::move(function));
}
