#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kernel/KernelInterface.h"
#include "kernel/LibraryExports.h"
#include "kernel/SingleKernel.h"

// The kernels that run inside this process: nothing to launch, nothing to end. A call into them
// cannot be interrupted: Cancel makes every later call fail, Kill does nothing (a library that
// hangs can only be left by ending the program; the search session decides that).

// A kernel library loaded into this process: the fastest kind, and the one that takes the
// program down when the library crashes (TKernelSpec::Isolate runs it in our host instead).
class TLibraryKernel final : public TSingleKernel {
 public:
  // residuals: every evaluation asks for the residuals; Start raises when the library has none.
  explicit TLibraryKernel(std::string fileName, bool residuals = false)
      : FFileName(std::move(fileName)), FResiduals(residuals) {}

  void Start() override;
  bool Init() override;
  std::string HostName() override;
  std::string AppVersion() override;
  std::string ServerVersion() override { return "?"; }
  bool IsResponding() override;
  void Cancel() override { FCancelled = true; }
  void Kill() override {}
  void ShutDown(std::chrono::milliseconds grace) override;
  std::string Description() const override { return "the kernel library " + FFileName; }

 protected:
  long double EvaluateOne(const TDataVector& point) override;
  bool AsksResiduals() const override { return FResiduals; }
  void EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) override;

 private:
  // The loaded library; raises when it is not (yet, or any more) usable.
  const TLibraryExports& Exports() const;

  std::string FFileName;
  bool FResiduals = false;
  std::unique_ptr<TLibraryExports> FExports;
  std::atomic<bool> FCancelled{false};
};

// What the kernels of this program's own functions share: nothing to start, ask or end.
class TInProcessKernel : public TSingleKernel {
 public:
  void Start() override {}
  bool Init() override { return true; }
  std::string HostName() override { return "?"; }
  std::string AppVersion() override { return "?"; }
  std::string ServerVersion() override { return "?"; }
  bool IsResponding() override { return true; }
  void Cancel() override { FCancelled = true; }
  void Kill() override {}
  void ShutDown(std::chrono::milliseconds) override {}

 protected:
  std::atomic<bool> FCancelled{false};
};

// A cost function of this program: the kernel of the in-process evaluator
// (TCostFunctionEvaluator::CreateInProcess, ikInProcess), which is part of the kernel interface,
// so it ships with it; the benchmarks and the tests search their functions through it.
class TFunctionKernel final : public TInProcessKernel {
 public:
  explicit TFunctionKernel(TCostFunction function) : FFunction(std::move(function)) {}
  std::string Description() const override { return "the cost function of this program"; }

 protected:
  long double EvaluateOne(const TDataVector& point) override;

 private:
  TCostFunction FFunction;
};

// A least-squares function of this program (benchmarks, tests): every evaluation asks for its
// residuals, and the cost is their sum of squares.
class TResidualFunctionKernel final : public TInProcessKernel {
 public:
  explicit TResidualFunctionKernel(TResidualFunction function) : FFunction(std::move(function)) {}
  std::string Description() const override { return "the residual function of this program"; }

 protected:
  long double EvaluateOne(const TDataVector& point) override;
  bool AsksResiduals() const override { return true; }
  void EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) override;

 private:
  TResidualFunction FFunction;
};

// No kernel chosen: nothing to ask, every cost 0.
class TUndefinedKernel final : public TSingleKernel {
 public:
  void Start() override {}
  bool Init() override { return false; }
  std::string HostName() override { return "?"; }
  std::string AppVersion() override { return "?"; }
  std::string ServerVersion() override { return "?"; }
  bool IsResponding() override { return false; }
  void Cancel() override {}
  void Kill() override {}
  void ShutDown(std::chrono::milliseconds) override {}
  std::string Description() const override { return "no kernel"; }

 protected:
  long double EvaluateOne(const TDataVector&) override { return 0.0L; }
};

// The error of a call made after Cancel or Kill.
[[noreturn]] void RaiseKernelCancelled(const std::string& description);
