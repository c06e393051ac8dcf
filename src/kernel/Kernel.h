#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "model/Evaluation.h"

// How long a kernel is given to end in an orderly way before it is ended: to answer "shutdown",
// and for a search to end by itself after the user has insisted (a second "Cancel search",
// closing the window, a second Ctrl-C). Long enough for a slow but working kernel to finish its
// evaluation, short enough for someone waiting.
inline constexpr std::chrono::milliseconds kKernelGracePeriod{3000};
// How long a kernel that failed during the search gets to answer "shutdown".
inline constexpr std::chrono::milliseconds kFailedKernelShutdownGrace{1000};

// One cost-function kernel as the search sees it, whatever it is: a library loaded into this
// process, a pipe server we started, a library isolated in our own host program, a function of
// this process, a pool of several instances (TKernelPool), or the workers of an MPI job.
// kernel/KernelFactory.h makes them.
//
// Life: made (nothing started), Start, then any number of the queries and Evaluate, then
// ShutDown (or Kill after a fault). The destructor shuts down what still runs, so no kernel
// process ever outlives its object. Kernels are independent of each other: any number of any
// kind may run side by side, each with its own process and pipe.
//
// Threads: one thread at a time calls the operations, except Cancel and Kill, which any thread
// may call at any moment (a watchdog, a second Ctrl-C), also while Start or an exchange is under
// way. Kernel processes are forked by a launcher thread that lives as long as the program, so
// they may be started from any thread, one that ends before the kernel included. An
// implementation that runs several evaluations at once (a pool) says so through Instances() and
// may then also take Evaluate from several threads at once.
class TKernel {
 public:
  virtual ~TKernel() = default;
  TKernel(const TKernel&) = delete;
  TKernel& operator=(const TKernel&) = delete;

  // Launches the server and waits for its pipe, or loads the library and finds its exports.
  // Raises EKalibrixError (or a subclass) with a message for the user when the kernel cannot be
  // used at all: "Library NAME not found. Please check path name!" for a library that cannot be
  // loaded (an empty name included, without loading anything), or a kernel host that cannot be
  // started. A pipe server that cannot be launched does not raise: it is kept as the launch
  // error, the texts then read "?", Init fails and Evaluate raises naming the reason, so the
  // search reports it where it reports kernel errors. A server that never creates its pipe is
  // found by the first exchange ("PIPE does not exist.").
  virtual void Start() = 0;

  // "init": true when the kernel says it is initialised. Never raises. Evaluate calls it by
  // itself before every evaluation until it has succeeded once.
  virtual bool Init() = 0;
  // True once an Init made by Evaluate has succeeded.
  virtual bool Initialized() const = 0;

  // The kernel's texts; "?" when this kind of kernel gives none. Kernel faults raise.
  virtual std::string HostName() = 0;
  virtual std::string AppVersion() = 0;
  virtual std::string ServerVersion() = 0;

  // True when the kernel answers a version query ("server version" to a pipe server,
  // "getappversion" of a library). Never raises.
  virtual bool IsResponding() = 0;

  // costs[i] := the kernel's own cost of points[i] (no sign applied), for every i; the two spans
  // have the same size. Points are independent: an implementation with several instances
  // spreads them. Raises on the first kernel fault (a pipe error, a reply that is not a number,
  // an instance that ended, a "calc" request too long for a pipe message); costs are then
  // unspecified.
  virtual void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) = 0;

  // One point, with the residuals of a kernel asked for them (TKernelSpec::Residuals):
  // `residuals` := the kernel's m residuals and `cost` := their sum of squares. Any other kernel
  // leaves `residuals` empty and gives the cost as Evaluate does. Raises as Evaluate.
  virtual void EvaluateWithResiduals(const TDataVector& point, long double& cost,
                                     std::vector<double>& residuals);

  // Evaluate, with what became of each point: results[i] := point i's last try, Ok with its
  // cost (and residuals, see EvaluateWithResiduals), or Failed or TimedOut with the reason, and
  // where (Instance, Host) and when it ran. Tries that failed and were given to a fresh instance
  // are appended to `retried`. A failed point does not raise: only a batch the kernel cannot take
  // at all does (spans of different sizes). The default evaluates one point after the other through
  // Evaluate, timing each; after a failure the points left are not evaluated and fail with the same
  // reason. It leaves Instance 0 and Host empty: the search knows its one kernel's host.
  virtual void EvaluateRecorded(std::span<const TDataVector> points, std::span<TEvaluation> results,
                                std::vector<TRetriedEvaluation>& retried);

  // How many evaluations run at once; 1 for a single instance.
  virtual int Instances() const { return 1; }

  // Thread-safe, never waits: a pending or later exchange fails promptly (a pipe exchange with
  // "PIPE did not respond."); the kernel processes are left to ShutDown or Kill. A call into a
  // library inside this process cannot be interrupted; later calls fail.
  virtual void Cancel() = 0;
  // Thread-safe: ends every kernel process at once (a hung or failed kernel), helpers it started
  // included, and reaps it; a pending Evaluate fails promptly. For a library inside this process
  // there is nothing to end: Kill does nothing there (isolate the library to make it killable).
  virtual void Kill() = 0;
  // The orderly end: "shutdown" to a pipe server, whose reply is awaited at most `grace`; then
  // its process group is ended, whether the server has gone or not (helpers it left behind go
  // with it). A cancelled or killed kernel gets no "shutdown", nor one that crashed or left its
  // last request unanswered. A library is released. Never
  // raises; a second call does nothing.
  virtual void ShutDown(std::chrono::milliseconds grace) = 0;

  // A line for the search's log about how the kernel was started, when there is something to
  // advise (a pipe kernel that serves the fixed pipe name); empty otherwise. After Start.
  virtual std::string StartNotice() const { return {}; }

  // Names the kernel in messages: its kind, its file, and its process where it has one, e.g.
  // "the pipe kernel /models/flow (process 4711)".
  virtual std::string Description() const = 0;

 protected:
  TKernel() = default;
};

// The cost of a residual vector: the sum of its squares, added up in extended precision.
long double SumOfSquares(std::span<const double> residuals);
