#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/Kernel.h"

// One kernel that several searches use at once (the starts of a multi-start run), each through a
// TSharedKernel of its own: the first Start starts the kernel, the last ShutDown ends it, and a
// Kill by any of them ends it for all (a fault of the kernel is every search's fault). The kernel
// must take Evaluate from several threads at once: a TKernelPool.
class TKernelShare {
 public:
  TKernelShare(std::unique_ptr<TKernel> kernel, int users);

  // Starts the kernel once and reads its texts; every caller gets the first start's error.
  void Start();
  TKernel& Kernel() { return *FKernel; }
  const TKernel& Kernel() const { return *FKernel; }
  const std::string& HostName() const { return FHostName; }
  const std::string& AppVersion() const { return FAppVersion; }
  std::string ServerVersion();
  // One user is done with the kernel; the last one ends it.
  void Release(std::chrono::milliseconds grace);

 private:
  std::unique_ptr<TKernel> FKernel;
  std::mutex FMutex;
  int FUsers;
  bool FStarted = false;
  std::exception_ptr FStartError;
  std::string FHostName;
  std::string FAppVersion;
};

class TSharedKernel : public TKernel {
 public:
  explicit TSharedKernel(std::shared_ptr<TKernelShare> share) : FShare(std::move(share)) {}
  ~TSharedKernel() override;

  void Start() override { FShare->Start(); }
  bool Init() override { return FShare->Kernel().Initialized(); }
  bool Initialized() const override { return FShare->Kernel().Initialized(); }
  std::string HostName() override { return FShare->HostName(); }
  std::string AppVersion() override { return FShare->AppVersion(); }
  std::string ServerVersion() override { return FShare->ServerVersion(); }
  bool IsResponding() override { return FShare->Kernel().Initialized(); }
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override {
    FShare->Kernel().Evaluate(points, costs);
  }
  void EvaluateWithResiduals(const TDataVector& point, long double& cost,
                             std::vector<double>& residuals) override {
    FShare->Kernel().EvaluateWithResiduals(point, cost, residuals);
  }
  void EvaluateRecorded(std::span<const TDataVector> points, std::span<TEvaluation> results,
                        std::vector<TRetriedEvaluation>& retried) override {
    FShare->Kernel().EvaluateRecorded(points, results, retried);
  }
  int Instances() const override { return FShare->Kernel().Instances(); }
  void Cancel() override { FShare->Kernel().Cancel(); }
  void Kill() override { FShare->Kernel().Kill(); }
  void ShutDown(std::chrono::milliseconds grace) override;
  std::string Description() const override { return FShare->Kernel().Description(); }
  std::string StartNotice() const override { return FShare->Kernel().StartNotice(); }

 private:
  std::shared_ptr<TKernelShare> FShare;
  bool FReleased = false;
};
