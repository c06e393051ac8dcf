#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kernel/Kernel.h"
#include "kernel/KernelSpec.h"
#include "mpi/MpiLink.h"
#include "mpi/MpiProtocol.h"

// A worker rank of kalibrix-run-mpi: hosts one kernel instance on its node and carries out what
// rank 0 orders, until Quit. The kernel is made here from the kernel spec rank 0 sends, as a
// local search would make it: a pipe kernel started with its own pipe name, a library kernel
// always in kalibrix-kernel-host (so a crash ends that process, not the rank).
class TMpiWorker {
 public:
  explicit TMpiWorker(std::string node) : FNode(std::move(node)) {}
  TMpiWorker(const TMpiWorker&) = delete;
  TMpiWorker& operator=(const TMpiWorker&) = delete;

  // The link's urgent messages (TMpiLink::TUrgent): Cancel and Kill reach the kernel at once,
  // also while it evaluates.
  bool TakeUrgent(int source, TMpiChannel channel, const TBytes& message);

  // Carries out rank 0's orders until Quit, whose reply is the last message.
  void Serve(TMpiLink& link);

  // One order and its reply.
  TMpiReply Carry(const TMpiRequest& request);

 private:
  // The kernel for an order other than Start; raises when none has been started.
  std::shared_ptr<TKernel> Kernel() const;
  void StartKernel(const TKernelSpec& spec, bool report, TMpiReply& reply);
  void StartOrKeepKernel(const TKernelSpec& spec, bool report, TMpiReply& reply);

  const std::string FNode;
  mutable std::mutex FMutex;  // FKernel and FSpent: the link's thread reads them too
  std::shared_ptr<TKernel> FKernel;
  bool FSpent = false;  // shut down, cancelled or killed: a Start makes a new one
};
