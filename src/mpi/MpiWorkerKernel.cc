/*
 * Turns each operation a search asks of its kernel into an order for one worker rank and waits for
 * the matching reply. Every answered order goes through Exchange, which numbers it, posts it and
 * discards replies that carry another number. Cancel and Kill go around that path: they set a
 * flag, post on the urgent channel without awaiting an answer and wake the receiver, so that a
 * waiting Exchange throws. A process-wide set of claimed ranks, filled on construction and emptied
 * on destruction, keeps two objects from speaking for one rank.
 */
#include "mpi/MpiWorkerKernel.h"

#include <mutex>
#include <set>

#include "platform/Errors.h"

namespace {

// The ranks whose instance an object speaks for: each rank hosts one instance, and two objects
// for one rank would take each other's replies.
std::mutex gClaimedMutex;
std::set<int> gClaimed;

void Claim(int rank) {
  std::lock_guard lock(gClaimedMutex);
  // insert reports false for a rank already in the set. The throw then leaves the constructor, so
  // no destructor runs and the first holder keeps its claim.
  if (!gClaimed.insert(rank).second) {
    throw EKalibrixError("Rank " + std::to_string(rank) +
                         " already hosts the kernel instance of another search.");
  }
}

void Release(int rank) {
  std::lock_guard lock(gClaimedMutex);
  gClaimed.erase(rank);
}

std::string EndedText(bool killed) { return killed ? " was ended." : " was cancelled."; }

}  // namespace

TMpiWorkerKernel::TMpiWorkerKernel(TMpiLink& link, int rank, TKernelSpec spec,
                                   TMpiStartReport report)
    : FLink(link), FRank(rank), FSpec(std::move(spec)), FReport(std::move(report)) {
  Claim(rank);
}

TMpiWorkerKernel::~TMpiWorkerKernel() {
  // The rank is released only after the shutdown exchange has ended, so no successor can read
  // replies this object still waits for.
  ShutDown(FSpec.ShutdownGrace);
  Release(FRank);
}

std::string TMpiWorkerKernel::Where() const {
  return "rank " + std::to_string(FRank) + " on " + FReport.Node;
}

std::string TMpiWorkerKernel::Description() const {
  return Where() + ": " + FReport.KernelDescription;
}

TMpiReply TMpiWorkerKernel::Exchange(TMpiRequest request,
                                     std::optional<std::chrono::milliseconds> wait,
                                     bool interruptible) {
  const auto interrupted = [this, interruptible] {
    return interruptible && (FCancelled.load() || FKilled.load());
  };
  // Checked before posting, so no interruptible order goes out after a Cancel or Kill. Neither
  // flag is ever reset, so the object stays unusable for such orders.
  if (interrupted()) throw EKalibrixError("The kernel of " + Where() + EndedText(FKilled.load()));
  // Fixed once, ahead of the loop: skipping stale replies does not prolong the wait.
  const TDeadline deadline = wait ? TDeadline::After(*wait) : TDeadline::Never();
  // If order 7 timed out and order 8 is now waiting, the late reply 7 is skipped below instead of
  // being taken for the answer to 8.
  request.Sequence = NextSequence();
  FLink.Post(FRank, TMpiChannel::Orders, EncodeRequest(request));
  for (;;) {
    const std::optional<TBytes> message =
        FLink.Receive(FRank, TMpiChannel::Replies, deadline, interrupted);
    if (!message) {
      // An empty message means an interruption or a passed deadline. The interruption is tested
      // first, because an exchange without a limit has no value in wait for the timeout text.
      if (interrupted()) {
        throw EKalibrixError("The kernel of " + Where() + EndedText(FKilled.load()));
      }
      throw ETimeoutError(Where() + " did not answer the order " + OrderName(request.Order) +
                          " within " + MillisecondsText(*wait) + ".");
    }
    const TMpiReply reply = DecodeReply(*message);
    // A late reply to an exchange given up earlier.
    if (reply.Sequence != request.Sequence) continue;
    // Taken over before the error check, so a failed order still updates the state the worker
    // reported.
    FInitialized = reply.Initialized;
    if (!reply.Ok) throw EKalibrixError(reply.Text);
    return reply;
  }
}

void TMpiWorkerKernel::Start() {
  TMpiRequest request;
  request.Order = TMpiOrder::Start;
  // Start is the only order here that carries the spec.
  request.Spec = FSpec;
  Exchange(std::move(request), kWorkerStartWait, true);
}

bool TMpiWorkerKernel::Init() {
  TMpiRequest request;
  request.Order = TMpiOrder::Init;
  try {
    // False covers both a refusal by the worker and an exchange that failed, a cancelled one
    // included.
    return Exchange(std::move(request), std::nullopt, true).Flag;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TMpiWorkerKernel::HostName() {
  TMpiRequest request;
  request.Order = TMpiOrder::HostName;
  return Exchange(std::move(request), std::nullopt, true).Text;
}

std::string TMpiWorkerKernel::AppVersion() {
  TMpiRequest request;
  request.Order = TMpiOrder::AppVersion;
  return Exchange(std::move(request), std::nullopt, true).Text;
}

std::string TMpiWorkerKernel::ServerVersion() {
  TMpiRequest request;
  request.Order = TMpiOrder::ServerVersion;
  return Exchange(std::move(request), std::nullopt, true).Text;
}

bool TMpiWorkerKernel::IsResponding() {
  TMpiRequest request;
  request.Order = TMpiOrder::IsResponding;
  try {
    // After a Cancel or Kill this yields false without asking the worker, since Exchange throws
    // before it posts.
    return Exchange(std::move(request), std::nullopt, true).Flag;
  } catch (const std::exception&) {
    return false;
  }
}

TMpiReply TMpiWorkerKernel::EvaluateRemotely(std::span<const TDataVector> points) {
  TMpiRequest request;
  request.Order = TMpiOrder::Evaluate;
  request.Points.assign(points.begin(), points.end());
  TMpiReply reply = Exchange(std::move(request), std::nullopt, true);
  // Residuals are optional as a whole: for 3 points, 3 costs with 0 or 3 residual vectors pass,
  // while 2 costs raise. Both callers rely on this when they copy the costs or take the first
  // entry.
  if (reply.Costs.size() != points.size() ||
      (!reply.Residuals.empty() && reply.Residuals.size() != points.size())) {
    throw EKalibrixError(Where() + " answered " + std::to_string(reply.Costs.size()) +
                         " costs for " + std::to_string(points.size()) + " points.");
  }
  return reply;
}

void TMpiWorkerKernel::Evaluate(std::span<const TDataVector> points, std::span<long double> costs) {
  if (points.size() != costs.size()) {
    throw ERangeError("A batch of " + std::to_string(points.size()) + " points needs as many " +
                      "costs, not " + std::to_string(costs.size()) + ".");
  }
  // An empty batch sends nothing, and so succeeds even on a cancelled kernel.
  if (points.empty()) return;
  const TMpiReply reply = EvaluateRemotely(points);
  std::copy(reply.Costs.begin(), reply.Costs.end(), costs.begin());
}

void TMpiWorkerKernel::EvaluateWithResiduals(const TDataVector& point, long double& cost,
                                             std::vector<double>& residuals) {
  TMpiReply reply = EvaluateRemotely(std::span<const TDataVector>(&point, 1));
  cost = reply.Costs.front();
  // Cleared first, so that values of an earlier point do not survive when the worker sends no
  // residuals.
  residuals.clear();
  if (!reply.Residuals.empty()) residuals = std::move(reply.Residuals.front());
}

void TMpiWorkerKernel::Cancel() {
  // Only the first call posts. The flag is set before the wake-up below, so the woken Exchange
  // finds it.
  if (FCancelled.exchange(true)) return;
  TMpiRequest request;
  request.Order = TMpiOrder::Cancel;
  FLink.Post(FRank, TMpiChannel::Urgent, EncodeRequest(request));
  FLink.WakeReceivers();
}

void TMpiWorkerKernel::Kill() {
  // Separate from the cancel flag, so a cancelled kernel can still be killed; the error text then
  // speaks of the kill.
  if (FKilled.exchange(true)) return;
  TMpiRequest request;
  request.Order = TMpiOrder::Kill;
  FLink.Post(FRank, TMpiChannel::Urgent, EncodeRequest(request));
  FLink.WakeReceivers();
}

void TMpiWorkerKernel::ShutDown(std::chrono::milliseconds grace) {
  // Makes the destructor's call harmless after an explicit ShutDown.
  if (FShutDown) return;
  FShutDown = true;
  // A killed kernel has been ended already; a cancelled one is still ended in order.
  if (FKilled.load()) return;
  TMpiRequest request;
  request.Order = TMpiOrder::ShutDown;
  request.Grace = grace;
  try {
    // Not interruptible, or a cancelled kernel would never receive this order. A grace of 5000 ms
    // gives a wait of 15000 ms.
    Exchange(std::move(request), grace + kWorkerReplyMargin, false);
  } catch (const std::exception&) {
    // The worker either ended its kernel or cannot any more; Quit at the job's end tries again.
  }
}
