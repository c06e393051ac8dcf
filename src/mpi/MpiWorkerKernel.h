#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "kernel/Kernel.h"
#include "kernel/KernelSpec.h"
#include "mpi/MpiLink.h"
#include "mpi/MpiProtocol.h"
#include "platform/Deadline.h"

// How long rank 0 waits for a worker to start its kernel (and, at the start-up check, to
// describe it): the kernel's own waits (its pipe, the kernel host) and the messages.
inline constexpr std::chrono::milliseconds kWorkerStartWait{60000};
// Beyond a shutdown's grace period, how long rank 0 waits for the worker to confirm it.
inline constexpr std::chrono::milliseconds kWorkerReplyMargin{10000};

// The kernel instance a worker rank hosts, as rank 0's searches see it: every operation is an
// order to that rank (mpi/MpiWorker.h) and its reply. Costs come back as the exact extended
// values the kernel gave on the worker, so a search gets the values a local instance would.
//
// Waits: an exchange the search makes (evaluations, the kernel's texts) waits as long as the
// kernel takes, as with a local kernel, until Cancel or Kill (the search's watchdog); Start
// and ShutDown have deadlines. A worker rank that dies takes the job down (MPI ends every rank).
class TMpiWorkerKernel final : public TKernel {
 public:
  // The instance of `rank`, whose node the start-up check reported. Raises when another object
  // speaks for that rank's instance already.
  TMpiWorkerKernel(TMpiLink& link, int rank, TKernelSpec spec, TMpiStartReport report);
  ~TMpiWorkerKernel() override;

  void Start() override;
  bool Init() override;
  bool Initialized() const override { return FInitialized.load(); }
  std::string HostName() override;
  std::string AppVersion() override;
  std::string ServerVersion() override;
  bool IsResponding() override;
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override;
  void EvaluateWithResiduals(const TDataVector& point, long double& cost,
                             std::vector<double>& residuals) override;
  void Cancel() override;
  void Kill() override;
  void ShutDown(std::chrono::milliseconds grace) override;
  // "rank 2 on node7: the pipe kernel /models/flow (process 4711)"
  std::string Description() const override;

 private:
  // Sends `request` and waits for its reply at most `wait` (none: as long as it takes), and,
  // when `interruptible`, until Cancel or Kill. Raises the worker's error, and when the wait
  // ends without a reply.
  TMpiReply Exchange(TMpiRequest request, std::optional<std::chrono::milliseconds> wait,
                     bool interruptible);
  std::string Where() const;  // "rank 2 on node7"
  // The worker's reply to the evaluation of `points`, checked for their number.
  TMpiReply EvaluateRemotely(std::span<const TDataVector> points);

  TMpiLink& FLink;
  const int FRank;
  const TKernelSpec FSpec;
  const TMpiStartReport FReport;
  std::atomic<bool> FInitialized{false};
  std::atomic<bool> FCancelled{false};
  std::atomic<bool> FKilled{false};
  bool FShutDown = false;
};
