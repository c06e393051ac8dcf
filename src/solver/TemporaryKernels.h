/*
 * Adapts a cost function evaluator to the kernel interface, for a kernel file or for a function in
 * this process. Start creates the evaluator, so it has to come before Init, the name and version
 * queries and Evaluate, which use it unchecked; ShutDown destroys it.
 */
#pragma once
// Stand-in kernels over the evaluator until the kernel layer provides its own.
#include <memory>

#include "kernel/CostFunctionEvaluator.h"
#include "kernel/Kernel.h"

class TEvaluatorKernel : public TKernel {
 public:
  TEvaluatorKernel(std::string file, std::string arguments, TKernelInterface kind)
      : FFile(std::move(file)), FArguments(std::move(arguments)), FKind(kind) {}
  explicit TEvaluatorKernel(TCostFunction function) : FFunction(std::move(function)) {}
  void Start() override {
    // A function that is set decides for the in-process evaluator; the file, arguments and kind
    // are then not used.
    FEvaluator = FFunction ? TCostFunctionEvaluator::CreateInProcess(FFunction)
                           : TCostFunctionEvaluator::Create(FFile, FArguments, FKind);
  }
  bool Init() override { return FEvaluator->Init(); }
  std::string HostName() override { return FEvaluator->GetHostName(); }
  std::string AppVersion() override { return FEvaluator->GetAppVersion(); }
  std::string ServerVersion() override { return "?"; }
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override {
    // Evaluates one point after another on the calling thread; costs needs room for at least as
    // many values as there are points.
    for (std::size_t i = 0; i < points.size(); ++i) costs[i] = FEvaluator->Evaluate(points[i], 1.0);
  }
  void Cancel() override {}
  void Kill() override {
    if (FEvaluator) FEvaluator->Abort();
  }
  void ShutDown(std::chrono::milliseconds) override { FEvaluator.reset(); }
  std::string Description() const override { return FFile; }

 private:
  std::string FFile, FArguments;
  TKernelInterface FKind = ikUndefined;
  TCostFunction FFunction;
  std::unique_ptr<TCostFunctionEvaluator> FEvaluator;
};
