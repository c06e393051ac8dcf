#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/KernelServer.h"
#include "kernel/KernelSpec.h"
#include "kernel/SingleKernel.h"

// A program we start that serves the pipe commands: "hostname", "application version",
// "server version", "init", "calc x1 x2 ...", "shutdown", and for a least-squares kernel
// (TKernelSpec::Residuals) "residuals x1 x2 ..." (see docs/kernel-guide.md).
class TPipeKernel final : public TSingleKernel {
 public:
  explicit TPipeKernel(TKernelSpec spec);
  // ShutDown with the grace period of its TKernelSpec.
  ~TPipeKernel() override;

  // Launches the program with "%pn%" replaced by the pipe name and waits for its pipe. A program
  // that cannot be launched is kept as LaunchError (see TKernel::Start).
  void Start() override;
  bool Init() override;
  std::string HostName() override;
  std::string AppVersion() override;
  std::string ServerVersion() override;
  bool IsResponding() override;
  void Cancel() override { FServer.Cancel(); }
  void Kill() override { FServer.Kill(); }
  void ShutDown(std::chrono::milliseconds grace) override { FServer.ShutDown(grace); }
  std::string Description() const override;

  const std::string& PipeName() const { return FServer.PipeName(); }
  // Why the program could not be launched; empty when it was (or before Start).
  const std::string& LaunchError() const { return FLaunchError; }
  pid_t ProcessId() const { return FServer.ProcessId(); }

  // The "residuals" exchange for one point, whether or not evaluations ask for them (the
  // interface check asks once).
  void EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) override;

 protected:
  long double EvaluateOne(const TDataVector& point) override;
  bool AsksResiduals() const override { return FSpec.Residuals; }

 private:
  TKernelSpec FSpec;
  TKernelServer FServer;
  std::string FLaunchError;
};

// The "calc" request of a point: "calc", then each coordinate after a blank, as 15-digit number
// text with "." (1.5 -2 0.25). Raises ERangeError when it is longer than a pipe message holds
// (1021 characters, about 50 parameters), saying how many of these values fit.
std::string PipeCalcRequest(const TDataVector& point);

// The "residuals" request of a point, as the "calc" request with its own word.
std::string PipeResidualsRequest(const TDataVector& point);

// The residuals of a reply to "residuals": numbers separated by blanks, at least one. Raises
// EKalibrixError naming what is wrong.
std::vector<double> ParsePipeResiduals(std::string_view reply);

// How many parameters fit into a "calc" request when each coordinate takes `characters`
// characters.
std::size_t PipeCalcParametersThatFit(std::size_t characters);
