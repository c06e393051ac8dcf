/*
 * Hosts a kernel and carries out rank 0's orders on it. Ordinary orders take one path: Serve
 * receives them one at a time, Carry runs each and builds the reply, and Serve posts it. Cancel
 * and Kill take another, through TakeUrgent, which can act while Carry is inside a kernel call.
 * The two paths share FKernel and FSpent under FMutex, and evaluations, starts and shutdowns run
 * without the lock, as holding it would keep an urgent order waiting until they end.
 */
#include "mpi/MpiWorker.h"

#include <algorithm>
#include <utility>

#include "Version.h"
#include "kernel/KernelFactory.h"
#include "kernel/PipeKernel.h"
#include "platform/Errors.h"

// Returns false only for other channels; on the urgent one even an unreadable or unexpected
// message is taken and dropped.
bool TMpiWorker::TakeUrgent(int, TMpiChannel channel, const TBytes& message) {
  if (channel != TMpiChannel::Urgent) return false;
  TMpiRequest request;
  try {
    request = DecodeRequest(message);
  } catch (const std::exception&) {
    return true;  // rank 0 sends none such
  }
  if (request.Order != TMpiOrder::Cancel && request.Order != TMpiOrder::Kill) return true;
  std::shared_ptr<TKernel> kernel;
  {
    // The copied pointer keeps the kernel alive if a Start replaces it meanwhile, and lets the
    // lock go before Kill or Cancel is called.
    std::lock_guard lock(FMutex);
    kernel = FKernel;
    FSpent = true;
  }
  if (kernel) {
    if (request.Order == TMpiOrder::Kill) {
      kernel->Kill();
    } else {
      kernel->Cancel();
    }
  }
  return true;
}

void TMpiWorker::Serve(TMpiLink& link) {
  for (bool ended = false; !ended;) {
    const std::optional<TBytes> message = link.Receive(0, TMpiChannel::Orders, TDeadline::Never());
    if (!message) continue;
    TMpiReply reply;
    // Set as soon as a Quit is decoded, so the loop ends even if carrying it out fails, but only
    // after the reply is posted. A message that cannot be decoded leaves it false, and serving
    // goes on.
    bool last = false;
    try {
      const TMpiRequest request = DecodeRequest(*message);
      last = request.Order == TMpiOrder::Quit;
      reply = Carry(request);
    } catch (const std::exception& e) {
      reply.Ok = false;
      reply.Text = e.what();
    }
    link.Post(0, TMpiChannel::Replies, EncodeReply(reply));
    ended = last;
  }
}

std::shared_ptr<TKernel> TMpiWorker::Kernel() const {
  std::lock_guard lock(FMutex);
  if (!FKernel) throw EKalibrixError("No kernel has been started on this rank.");
  return FKernel;
}

void TMpiWorker::StartKernel(const TKernelSpec& received, bool report, TMpiReply& reply) {
  try {
    StartOrKeepKernel(received, report, reply);
  } catch (...) {
    // A kernel that failed to start is not used again: the next Start makes a new one.
    std::lock_guard lock(FMutex);
    FSpent = true;
    throw;
  }
}

void TMpiWorker::StartOrKeepKernel(const TKernelSpec& received, bool report, TMpiReply& reply) {
  std::shared_ptr<TKernel> kernel;
  {
    std::lock_guard lock(FMutex);
    // A spent kernel is passed over, which leaves the pointer null and leads to a new one below.
    if (!FSpent) kernel = FKernel;
  }
  if (!kernel) {
    TKernelSpec spec = received;
    // A library would otherwise share this rank's process: a crash in it would end the rank,
    // and so the whole job.
    spec.Isolate = true;
    spec.PipeName.clear();     // a fresh name of this process
    spec.HostProgram.clear();  // the kernel host beside this program
    kernel = MakeKernel(spec);
    std::shared_ptr<TKernel> previous;
    {
      std::lock_guard lock(FMutex);
      // The new kernel is stored before it is started, so a Cancel or Kill can reach it during a
      // slow start. FSpent is cleared in the same locked step; an urgent order arriving later sets
      // it again.
      previous = std::exchange(FKernel, kernel);
      FSpent = false;
    }
    // The old kernel is shut down before the new one starts, and outside the lock because this may
    // take as long as the grace.
    if (previous) previous->ShutDown(spec.ShutdownGrace);
    kernel->Start();
    if (const auto* pipe = dynamic_cast<const TPipeKernel*>(kernel.get())) {
      // Found here rather than at the first evaluation: the check before the search names it.
      if (!pipe->LaunchError().empty()) throw EKalibrixError(pipe->LaunchError());
    }
  }
  if (report) {
    reply.Report.KernelAppVersion = kernel->AppVersion();
    reply.Report.KernelDescription = kernel->Description();
  }
}

TMpiReply TMpiWorker::Carry(const TMpiRequest& request) {
  TMpiReply reply;
  reply.Order = request.Order;
  reply.Sequence = request.Sequence;
  try {
    switch (request.Order) {
      case TMpiOrder::Start:
        // Filled in before the start can fail, so that the error StartWorkers prints still names
        // the node.
        reply.Report.Node = FNode;
        reply.Report.ProgramVersion = ProgramVersion;
        StartKernel(request.Spec, request.Report, reply);
        break;
      case TMpiOrder::Init:
        reply.Flag = Kernel()->Init();
        break;
      case TMpiOrder::HostName:
        reply.Text = Kernel()->HostName();
        break;
      case TMpiOrder::AppVersion:
        reply.Text = Kernel()->AppVersion();
        break;
      case TMpiOrder::ServerVersion:
        reply.Text = Kernel()->ServerVersion();
        break;
      case TMpiOrder::IsResponding:
        reply.Flag = Kernel()->IsResponding();
        break;
      case TMpiOrder::Evaluate:
        reply.Costs.resize(request.Points.size());
        reply.Residuals.resize(request.Points.size());
        for (std::size_t i = 0; i < request.Points.size(); ++i) {
          Kernel()->EvaluateWithResiduals(request.Points[i], reply.Costs[i], reply.Residuals[i]);
        }
        // A kernel without residuals sends none.
        if (std::all_of(reply.Residuals.begin(), reply.Residuals.end(),
                        [](const std::vector<double>& r) { return r.empty(); })) {
          reply.Residuals.clear();
        }
        break;
      case TMpiOrder::ShutDown:
      case TMpiOrder::Quit: {
        std::shared_ptr<TKernel> kernel;
        {
          std::lock_guard lock(FMutex);
          kernel = FKernel;
          // Marked before the shutdown, so a later Start makes a new kernel even if ShutDown
          // throws. FKernel stays set, and Initialized can still be asked below.
          FSpent = true;
        }
        if (kernel) kernel->ShutDown(request.Grace);
        break;
      }
      case TMpiOrder::Cancel:
      case TMpiOrder::Kill:
        // Taken by TakeUrgent as they arrive; nothing is left to do in turn.
        break;
    }
  } catch (const std::exception& e) {
    reply.Ok = false;
    reply.Text = e.what();
    // Partial results are dropped: if the third of four points fails, the first two costs are not
    // sent either.
    reply.Costs.clear();
    reply.Residuals.clear();
  }
  // Read after the order, whether it succeeded or failed, so rank 0 gets the kernel's present
  // state; false when there is no kernel.
  std::lock_guard lock(FMutex);
  reply.Initialized = FKernel && FKernel->Initialized();
  return reply;
}
