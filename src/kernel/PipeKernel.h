#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/KernelServer.h"
#include "kernel/KernelSpec.h"
#include "kernel/SingleKernel.h"
#include "platform/LocalPipe.h"

// A program we start that serves the pipe commands: "hostname", "application version",
// "server version", "init", "calc x1 x2 ...", "shutdown", and for a least-squares kernel
// (TKernelSpec::Residuals) "residuals x1 x2 ..." (see docs/kernel-guide.md).
//
// A kernel written for the one fixed pipe name of earlier versions ("Kalibrix"), which ignores
// the name it is given, is used under that name when the program started here serves it; only
// one such kernel of this user can run at a time (a lock file beside the sockets), so two
// searches never reach each other's kernel. Its start notice advises "%pn%".
//
// An exchange that fails because the program is not there says why on the lines below the
// error's own text: how the program ended, that no pipe came, that the arguments lack "%pn%",
// and the last lines it wrote to its standard error (which is passed on to ours as well).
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
  void Kill() override;
  void ShutDown(std::chrono::milliseconds grace) override;
  std::string Description() const override;
  std::string StartNotice() const override { return FStartNotice; }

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
  bool Running() const { return FServer.Launched() && FLaunchError.empty(); }
  // One exchange; a failure gets its causes.
  std::string Ask(const std::string& command);
  // The lines that say why the program cannot be reached, each after a line break; empty when
  // nothing is known.
  std::string FailureCauses();
  // Takes the fixed name's lock (false, with the launch error set, when another holds it).
  bool HoldFixedName();
  void ReleaseFixedName();

  TKernelSpec FSpec;
  std::mutex FLockMutex;                          // Kill may come from another thread
  std::unique_ptr<TPipeNameLock> FFixedNameLock;  // outlives the server's socket
  TKernelServer FServer;
  std::string FLaunchError;
  TPipeKernelStart FStart = TPipeKernelStart::Ready;
  std::string FStartNotice;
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
