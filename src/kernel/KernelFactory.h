#pragma once

#include <memory>

#include "kernel/Kernel.h"
#include "kernel/KernelSpec.h"

// The kernel a TKernelSpec describes, not started yet (Start does that):
//   ikLibrary               a TLibraryKernel in this process, or with Isolate a
//                           THostedLibraryKernel in kalibrix-kernel-host;
//   ikNamedPipe             a TPipeKernel;
//   anything else           a kernel without costs (every cost 0, texts "?", Init false).
// Kernels made here may run side by side in any number: each launched one has its own process
// and its own pipe name.
std::unique_ptr<TKernel> MakeKernel(const TKernelSpec& spec);

// A kernel of a cost function of this program (the in-process kind, TFunctionKernel).
std::unique_ptr<TKernel> MakeFunctionKernel(TCostFunction function);
// A kernel of a least-squares function of this program: it gives residuals.
std::unique_ptr<TKernel> MakeResidualFunctionKernel(TResidualFunction function);
