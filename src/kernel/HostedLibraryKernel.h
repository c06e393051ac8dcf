#pragma once

#include <string>

#include "kernel/KernelServer.h"
#include "kernel/KernelSpec.h"
#include "kernel/SingleKernel.h"

// A kernel library in kalibrix-kernel-host, a process of its own: the library behaves exactly as
// when loaded into this process (the same exports, the same doubles, the same texts and errors),
// but a crash, an exit() or a hang inside it ends the host, not Kalibrix. Such an end raises
// "The kernel library NAME ended in calc: signal 11 (Segmentation fault)" (or the export it
// happened in, or "exit status N"), now and at every later call.
class THostedLibraryKernel final : public TSingleKernel {
 public:
  explicit THostedLibraryKernel(TKernelSpec spec);
  ~THostedLibraryKernel() override;

  // Starts the host and waits until it serves the library. Raises "Library NAME not found.
  // Please check path name!" when the host cannot load it (an empty name without starting
  // anything), and EInOutError when the host itself cannot be found or started.
  void Start() override;
  bool Init() override;
  std::string HostName() override;
  std::string AppVersion() override;
  std::string ServerVersion() override { return "?"; }
  bool IsResponding() override;
  void Cancel() override { FServer.Cancel(); }
  void Kill() override { FServer.Kill(); }
  void ShutDown(std::chrono::milliseconds grace) override { FServer.ShutDown(grace); }
  std::string Description() const override;

  const std::string& PipeName() const { return FServer.PipeName(); }
  pid_t ProcessId() const { return FServer.ProcessId(); }

 protected:
  long double EvaluateOne(const TDataVector& point) override;
  bool AsksResiduals() const override { return FSpec.Residuals; }
  void EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) override;

 private:
  // One command for the export `exportName`; the result after "=", or the error after "!".
  std::string Call(const std::string& command, const std::string& exportName);
  [[noreturn]] void RaiseEnded() const;
  void StartOrRaise();

  TKernelSpec FSpec;
  TKernelServer FServer;
  std::string FHostNameExport = "gethostname";
  std::string FEndedIn;  // the export the host ended in; empty while it runs
  TProcessState FEnd;
};
