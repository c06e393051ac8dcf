#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kernel/Kernel.h"
#include "kernel/KernelInterface.h"
#include "kernel/KernelSpec.h"
#include "model/DataStructures.h"

// How a pipe kernel is reached and ended. The pipe name is a fresh "Kalibrix-PID-N" unless one is
// given; the start wait ends as soon as the socket exists.
struct TPipeKernelOptions {
  std::string PipeName;
  std::chrono::milliseconds StartWait{2000};
  // How long the kernel may take to answer "shutdown" before it is ended anyway: a kernel that
  // never answers must not hang whoever releases it (the next search, closing the program).
  std::chrono::milliseconds ShutdownGrace = kKernelGracePeriod;
};

// The single doorway between the solvers and the cost-function kernel: the owner of one TKernel
// (kernel/KernelFactory.h), started on construction and shut down on destruction. Used by one
// thread at a time, except Abort, which any thread may call.
class TCostFunctionEvaluator {
 public:
  // Create: starts a pipe kernel (launch failures are kept, see LaunchError) or loads a library
  // kernel. Raises EKalibrixError "Library NAME not found. Please check path name!" when a
  // library cannot be loaded.
  TCostFunctionEvaluator(const std::string& fileName, const std::string& arguments,
                         TKernelInterface kind, const TPipeKernelOptions& options = {});
  // CreateInProcess: nothing is loaded or launched; the function is not owned beyond this copy.
  explicit TCostFunctionEvaluator(TCostFunction costFunction);
  // Sends "shutdown" to a pipe kernel (a failure is swallowed; the reply is awaited at most the
  // grace period), ends its process group and reaps it, or releases the library.
  ~TCostFunctionEvaluator();
  TCostFunctionEvaluator(const TCostFunctionEvaluator&) = delete;
  TCostFunctionEvaluator& operator=(const TCostFunctionEvaluator&) = delete;

  static std::unique_ptr<TCostFunctionEvaluator> Create(const std::string& fileName,
                                                        const std::string& arguments,
                                                        TKernelInterface kind,
                                                        const TPipeKernelOptions& options = {});
  static std::unique_ptr<TCostFunctionEvaluator> CreateInProcess(TCostFunction costFunction);

  // The kernel's cost of `point` times `signFactor` (+1 minimise, -1 maximise). Calls Init first
  // until it has succeeded once. A pipe or library kernel is not asked for an empty point (0).
  // Kernel errors travel to the caller: pipe errors, EConvertError for a "calc" reply that is not
  // a number, EKalibrixError for a missing export or a pipe kernel that could not be started.
  long double Evaluate(const TDataVector& point, double signFactor);

  // True when the kernel was initialised ("OK" from a pipe kernel, a normal return of "init").
  // Never raises.
  bool Init() { return FKernel->Init(); }

  // The kernel's host name and application version; "?" when the kind gives none.
  std::string GetHostName() { return FKernel->HostName(); }
  std::string GetAppVersion() { return FKernel->AppVersion(); }

  // True when the kernel answers a version query. Never raises.
  bool IsResponding() { return FKernel->IsResponding(); }

  // Thread-safe: ends a pipe kernel's whole process group at once and makes a pending or later
  // exchange fail promptly ("PIPE did not respond."). For a hung kernel; nothing for a library
  // or function inside this process.
  void Abort() { FKernel->Kill(); }

  TKernelInterface Interface() const { return FInterface; }
  const std::string& FileName() const { return FFileName; }
  const std::string& Arguments() const { return FArguments; }
  bool Initialized() const { return FKernel->Initialized(); }
  // Why a pipe kernel could not be started; empty when it was, or for other kinds.
  std::string LaunchError() const;
  TKernel& Kernel() { return *FKernel; }

 private:
  TKernelInterface FInterface = ikUndefined;
  std::string FArguments;
  std::string FFileName;
  std::chrono::milliseconds FShutdownGrace = kKernelGracePeriod;
  std::unique_ptr<TKernel> FKernel;
};
