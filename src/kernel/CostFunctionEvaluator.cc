/*
 * Puts one owned TKernel behind a single interface, whether it comes from a file or wraps a
 * function. A kernel made from a file is started in the constructor, and both sorts are shut down
 * in the destructor. Evaluate passes a point on and applies the sign to the cost.
 */
#include "kernel/CostFunctionEvaluator.h"

#include "kernel/KernelFactory.h"
#include "kernel/PipeKernel.h"

namespace {

// Fields not set here keep the defaults of TKernelSpec.
TKernelSpec SpecOf(const std::string& fileName, const std::string& arguments, TKernelInterface kind,
                   const TPipeKernelOptions& options) {
  TKernelSpec spec;
  spec.FileName = fileName;
  spec.StaticArguments = arguments;
  spec.Interface = kind;
  spec.PipeName = options.PipeName;
  spec.StartWait = options.StartWait;
  spec.ShutdownGrace = options.ShutdownGrace;
  return spec;
}

}  // namespace

TCostFunctionEvaluator::TCostFunctionEvaluator(const std::string& fileName,
                                               const std::string& arguments, TKernelInterface kind,
                                               const TPipeKernelOptions& options)
    : FInterface(kind),
      FArguments(arguments),
      FFileName(fileName),
      FShutdownGrace(options.ShutdownGrace),
      FKernel(MakeKernel(SpecOf(fileName, arguments, kind, options))) {
  // If this throws, the destructor above the kernel does not run, so ShutDown is not called from
  // here; the unique_ptr still destroys the kernel.
  FKernel->Start();
}

TCostFunctionEvaluator::TCostFunctionEvaluator(TCostFunction costFunction)
    : FInterface(ikInProcess), FKernel(MakeFunctionKernel(std::move(costFunction))) {}

TCostFunctionEvaluator::~TCostFunctionEvaluator() { FKernel->ShutDown(FShutdownGrace); }

std::unique_ptr<TCostFunctionEvaluator> TCostFunctionEvaluator::Create(
    const std::string& fileName, const std::string& arguments, TKernelInterface kind,
    const TPipeKernelOptions& options) {
  return std::make_unique<TCostFunctionEvaluator>(fileName, arguments, kind, options);
}

std::unique_ptr<TCostFunctionEvaluator> TCostFunctionEvaluator::CreateInProcess(
    TCostFunction costFunction) {
  return std::make_unique<TCostFunctionEvaluator>(std::move(costFunction));
}

long double TCostFunctionEvaluator::Evaluate(const TDataVector& point, double signFactor) {
  long double cost = 0.0L;
  // The kernel takes batches, so the point and its cost go in as spans of one.
  FKernel->Evaluate({&point, 1}, {&cost, 1});
  // With a factor of -1 a cost of 3.5 becomes -3.5, which turns maximising into minimising.
  return cost * signFactor;
}

std::string TCostFunctionEvaluator::LaunchError() const {
  const auto* pipe = dynamic_cast<const TPipeKernel*>(FKernel.get());
  return pipe != nullptr ? pipe->LaunchError() : std::string();
}
