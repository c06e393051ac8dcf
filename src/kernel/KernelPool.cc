/*
 * Spreads evaluations over several kernel instances, with callers, per-instance workers and an
 * optional deadline watcher meeting under one mutex, FMutex. A caller puts a pointer to its batch
 * into FQueue and sleeps on FDone; workers woken through FWork take points from the front batch
 * and count Remaining down to zero. Start, shutdown and quit reach the workers as entries in
 * FOrders, which they look at before the queue. The mutex is let go around evaluations, starts and
 * shutdowns, so shared state may differ after them. Once FFailure is set it stays set, and later
 * batches fail without reaching a worker.
 */
#include "kernel/KernelPool.h"

#include <algorithm>
#include <cmath>

#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TKernelPool::TKernelPool(int instances, TInstanceMaker maker, TRetryPolicy policy)
    : FMaker(std::move(maker)),
      FPolicy(std::move(policy)),
      FOrders(static_cast<std::size_t>(instances), TOrder::None),
      FStartErrors(static_cast<std::size_t>(instances)),
      FHosts(static_cast<std::size_t>(instances)),
      FDeadlines(static_cast<std::size_t>(instances), Clock::time_point::max()),
      FTimedOut(static_cast<std::size_t>(instances), false) {
  for (int i = 0; i < instances; ++i) FInstances.push_back(FMaker(i));
  // The threads come after all instances are made: a maker that throws leaves no running thread
  // behind, and FInstances no longer grows once workers index it.
  for (std::size_t i = 0; i < FInstances.size(); ++i) FWorkers.emplace_back([this, i] { Work(i); });
  if (FPolicy.HasDeadline()) FWatcher = std::thread([this] { WatchDeadlines(); });
}

TKernelPool::~TKernelPool() {
  ShutDown(kKernelGracePeriod);  // destroyed without ShutDown
  // Quit follows the shutdown order because a worker that has quit would not clear a later order,
  // and OrderAll would wait for it without end.
  OrderAll(TOrder::Quit);
  for (std::thread& worker : FWorkers) worker.join();
  if (FWatcher.joinable()) {
    {
      // Setting the flag under the lock keeps the notification from falling between the watcher's
      // test of FQuitWatching and its wait, which would leave join hanging.
      std::lock_guard lock(FMutex);
      FQuitWatching = true;
    }
    FDeadlineChanged.notify_all();
    FWatcher.join();
  }
}

// Expects FMutex to be held, since the slot may be swapped by its worker. Index 0 of four gives
// "kernel instance 1 of 4"; the description is left out while the slot is empty.
std::string TKernelPool::InstanceName(std::size_t index) const {
  std::string name =
      "kernel instance " + std::to_string(index + 1) + " of " + std::to_string(FInstances.size());
  if (FInstances[index]) name += " (" + FInstances[index]->Description() + ")";
  return name;
}

std::string TKernelPool::Description() const {
  std::lock_guard lock(FMutex);
  for (const std::unique_ptr<TKernel>& instance : FInstances) {
    if (instance) {
      return "a pool of " + std::to_string(FInstances.size()) + " instances of " +
             instance->Description();
    }
  }
  return "a pool of " + std::to_string(FInstances.size()) + " instances";
}

void TKernelPool::Work(std::size_t index) {
  std::unique_lock lock(FMutex);
  for (;;) {
    // An order wakes the worker even in a broken pool, so it can still be shut down and joined;
    // queued points do not.
    FWork.wait(lock,
               [&] { return FOrders[index] != TOrder::None || (!FQueue.empty() && !FFailure); });
    if (const TOrder order = FOrders[index]; order != TOrder::None) {
      std::exception_ptr error;
      // The pointer stays good after the unlock because only this worker replaces the instance in
      // its slot.
      TKernel* instance = FInstances[index].get();
      lock.unlock();
      if (instance == nullptr) {
        // A replacement that failed to start left nothing to start or end.
      } else if (order == TOrder::Start) {
        try {
          instance->Start();
        } catch (...) {
          error = std::current_exception();
        }
      } else if (order == TOrder::ShutDown) {
        // FGrace is read without the lock: ShutDown writes it once, before giving the order that
        // this worker has seen under FMutex.
        instance->ShutDown(FGrace);
      }
      lock.lock();
      if (order == TOrder::Start) FStartErrors[index] = error;
      // Cleared after the work is done and the start error stored, because OrderAll takes None as
      // the sign of completion.
      FOrders[index] = TOrder::None;
      FDone.notify_all();
      if (order == TOrder::Quit) return;
      continue;
    }
    TBatch& batch = *FQueue.front();
    const std::size_t point = batch.NextPoint++;
    // The batch leaves the queue with its last point handed out, though points may still be
    // running. With 3 points, the third take makes NextPoint 3 and the next free worker turns to
    // the following batch. The reference outlives the pop because the caller waits for Remaining
    // to reach zero.
    if (batch.NextPoint == batch.Points.size()) FQueue.pop_front();
    batch.Results[point] = Try(index, batch, point, lock);
    // Counted down after the result is stored, as the caller may drop the batch once it sees zero.
    --batch.Remaining;
    FDone.notify_all();
  }
}

TEvaluation TKernelPool::Try(std::size_t index, TBatch& batch, std::size_t point,
                             std::unique_lock<std::mutex>& lock) {
  TEvaluation result;
  result.Instance = static_cast<int>(index) + 1;
  // Asked before the deadline is armed, so the time it takes is not charged to the evaluation. A
  // failed query stores an empty name, so the slot is not asked again, and a replacement instance
  // keeps the name of its slot.
  if (batch.Recorded && !FHosts[index]) {
    TKernel& instance = *FInstances[index];
    lock.unlock();
    std::string host;
    try {
      host = instance.HostName();
    } catch (const std::exception&) {
      // The evaluation will tell what is wrong with the instance.
    }
    lock.lock();
    FHosts[index] = host;
  }
  result.Host = FHosts[index].value_or("");
  for (int tries = 1;; ++tries) {
    // Looked up anew on each round, because Replace puts a different object into the slot.
    TKernel& instance = *FInstances[index];
    // Kept in a local because durations added by other workers can shift the automatic timeout
    // meanwhile, and the message below must give the one that was armed.
    const auto timeout = CurrentTimeout();
    Arm(index, timeout);
    lock.unlock();
    result.Started = std::chrono::system_clock::now();
    const auto begin = Clock::now();
    std::exception_ptr error;
    try {
      instance.EvaluateWithResiduals(batch.Points[point], result.Cost, result.Residuals);
    } catch (...) {
      error = std::current_exception();
    }
    result.Seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    lock.lock();
    const bool timedOut = Disarm(index);
    // A try that returned normally but after the watcher fired counts as timed out, since its
    // instance has already been killed. Only successful tries feed the median.
    if (!error && !timedOut) {
      result.Outcome = TEvaluationOutcome::Ok;
      AddDuration(result.Seconds);
      return result;
    }
    if (timedOut) {
      result.Outcome = TEvaluationOutcome::TimedOut;
      result.Reason = InstanceName(index) + ": the evaluation took longer than " +
                      SecondsText(*timeout) + " s (EvaluationTimeout) and the instance was ended";
    } else {
      result.Outcome = TEvaluationOutcome::Failed;
      result.Reason = InstanceName(index) + ": " + ErrorText(error);
    }
    if (!FPolicy.ReplacesInstances() || FStopped) {
      FailLocked(index, error ? error : std::make_exception_ptr(EKalibrixError(result.Reason)));
      return result;
    }
    if (const std::exception_ptr startError = Replace(index, lock)) {
      result.Reason += "; a fresh instance could not be started: " + ErrorText(startError);
      FailLocked(index, std::make_exception_ptr(EKalibrixError(result.Reason)));
      return result;
    }
    // Checked after the replacement, so the next point finds a working instance even when this one
    // is given up. With Retries = 2, tries 1 and 2 are recorded and repeated, and the third
    // failure is returned: three evaluations at most.
    if (tries > FPolicy.Retries) return result;
    TEvaluation retried = result;
    retried.Outcome = TEvaluationOutcome::Retried;
    // Workers on the same batch append to one vector, so this must happen under the lock.
    if (batch.Retried) batch.Retried->push_back({point, std::move(retried)});
  }
}

std::exception_ptr TKernelPool::Replace(std::size_t index, std::unique_lock<std::mutex>& lock) {
  // Emptying the slot under the lock keeps Cancel, Kill and the watcher away from the instance
  // while it is destroyed. The slot must hold an instance on entry; one left empty by a failed
  // start is not evaluated again, because FailLocked then stops the handing out of points.
  std::unique_ptr<TKernel> failed = std::move(FInstances[index]);
  lock.unlock();
  // Gone before its successor is made: an instance may claim something only one may hold (the
  // kernel of an MPI rank).
  failed->Kill();
  failed.reset();
  std::unique_ptr<TKernel> fresh;
  std::exception_ptr error;
  try {
    fresh = FMaker(static_cast<int>(index));
    fresh->Start();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error) return error;
  // Killed meanwhile: the fresh instance missed it.
  if (FStopped) fresh->Kill();
  FInstances[index] = std::move(fresh);
  return nullptr;
}

// Breaks the pool, keeping the first failure if there are several. FMutex must be held.
void TKernelPool::FailLocked(std::size_t index, const std::exception_ptr& error) {
  if (!FFailure) {
    FFailure =
        std::make_exception_ptr(EKalibrixError(InstanceName(index) + ": " + ErrorText(error)));
  }
  // The points not yet handed out are never evaluated: they fail with the pool.
  const std::string reason = ErrorText(FFailure);
  for (TBatch* batch : FQueue) {
    for (std::size_t i = batch->NextPoint; i < batch->Points.size(); ++i) {
      batch->Results[i].Outcome = TEvaluationOutcome::Failed;
      batch->Results[i].Reason = reason;
    }
    // Points already handed out stay counted, and their workers finish them. With 10 points,
    // NextPoint 4 and three results in, Remaining drops from 7 to 1, the one still running.
    batch->Remaining -= batch->Points.size() - batch->NextPoint;
    batch->NextPoint = batch->Points.size();
  }
  // No notification is needed here: the calling worker signals FDone once Try returns, which also
  // wakes callers whose batches reached zero above.
  FQueue.clear();
}

// Takes FMutex itself, so it must not be called with the lock held. A worker in the middle of a
// point carries out the order after that point, retries included, so this can wait as long as the
// evaluation does.
void TKernelPool::OrderAll(TOrder order) {
  std::unique_lock lock(FMutex);
  for (TOrder& each : FOrders) each = order;
  FWork.notify_all();
  FDone.wait(lock, [&] {
    for (const TOrder each : FOrders) {
      if (each != TOrder::None) return false;
    }
    return true;
  });
}

void TKernelPool::Start() {
  OrderAll(TOrder::Start);
  std::lock_guard lock(FMutex);
  for (std::size_t i = 0; i < FStartErrors.size(); ++i) {
    if (FStartErrors[i]) throw EKalibrixError(InstanceName(i) + ": " + ErrorText(FStartErrors[i]));
  }
}

bool TKernelPool::Init() {
  bool initialised = true;
  // The &= does not short-circuit, so the remaining instances are still initialised after one
  // returns false.
  for (const std::unique_ptr<TKernel>& instance : FInstances) initialised &= instance->Init();
  return initialised;
}

bool TKernelPool::Initialized() const {
  std::lock_guard lock(FMutex);
  for (const std::unique_ptr<TKernel>& instance : FInstances) {
    // An empty slot, such as one being replaced, does not count against the pool.
    if (instance && !instance->Initialized()) return false;
  }
  return true;
}

bool TKernelPool::IsResponding() {
  bool responding = true;
  for (const std::unique_ptr<TKernel>& instance : FInstances)
    responding &= instance->IsResponding();
  return responding;
}

std::string TKernelPool::HostName() { return FInstances.front()->HostName(); }
std::string TKernelPool::AppVersion() { return FInstances.front()->AppVersion(); }
std::string TKernelPool::ServerVersion() { return FInstances.front()->ServerVersion(); }

// Blocks until every point has a result. The batch must hold at least one point, since workers
// take one before comparing NextPoint with the size, and Results must be as long as Points.
void TKernelPool::RunBatch(TBatch& batch) {
  batch.Remaining = batch.Points.size();
  std::unique_lock lock(FMutex);
  // Answered here because workers take nothing from the queue of a broken pool, so waiting would
  // not end.
  if (FFailure) {
    for (TEvaluation& result : batch.Results) {
      result.Outcome = TEvaluationOutcome::Failed;
      result.Reason = ErrorText(FFailure);
    }
    return;
  }
  FQueue.push_back(&batch);
  FWork.notify_all();
  FDone.wait(lock, [&] { return batch.Remaining == 0; });
}

std::vector<TEvaluation> TKernelPool::EvaluateOrRaise(std::span<const TDataVector> points) {
  std::vector<TEvaluation> results(points.size());
  TBatch batch;
  batch.Points = points;
  batch.Results = results;
  RunBatch(batch);
  {
    std::lock_guard lock(FMutex);
    // The pool's failure goes before the failures of single points, and is raised even if it came
    // from another caller's batch. Under a retry policy a point can fail with FFailure unset,
    // which the loop below catches.
    if (FFailure) std::rethrow_exception(FFailure);
  }
  for (const TEvaluation& result : results) {
    if (!result.Ok()) throw EKalibrixError(result.Reason);
  }
  return results;
}

void TKernelPool::Evaluate(std::span<const TDataVector> points, std::span<long double> costs) {
  if (points.empty()) return;
  const std::vector<TEvaluation> results = EvaluateOrRaise(points);
  // Costs are written only when all points succeeded; the span must be at least as long as the
  // points.
  for (std::size_t i = 0; i < results.size(); ++i) costs[i] = results[i].Cost;
}

void TKernelPool::EvaluateWithResiduals(const TDataVector& point, long double& cost,
                                        std::vector<double>& residuals) {
  std::vector<TEvaluation> results = EvaluateOrRaise(std::span<const TDataVector>(&point, 1));
  cost = results.front().Cost;
  residuals = std::move(results.front().Residuals);
}

void TKernelPool::EvaluateRecorded(std::span<const TDataVector> points,
                                   std::span<TEvaluation> results,
                                   std::vector<TRetriedEvaluation>& retried) {
  // Workers write results by point index, so a shorter span would be overrun.
  if (points.size() != results.size()) {
    throw ERangeError("A batch of " + std::to_string(points.size()) + " points needs as many " +
                      "results, not " + std::to_string(results.size()) + ".");
  }
  if (points.empty()) return;
  TBatch batch;
  batch.Points = points;
  batch.Results = results;
  batch.Retried = &retried;
  batch.Recorded = true;
  RunBatch(batch);
  // An instance that could not be started again leaves the pool broken: whoever goes on after
  // failures must not take the failures of every point from then on for the kernel's answers.
  std::lock_guard lock(FMutex);
  // The results are already filled in when this throws. Without replacement, the failure is
  // reported through them alone.
  if (FFailure && FPolicy.ReplacesInstances()) std::rethrow_exception(FFailure);
}

void TKernelPool::Cancel() {
  std::lock_guard lock(FMutex);
  // Set under the same lock as the loop, so a replacement under way either is in its slot now or
  // sees the flag when it retakes the lock.
  FStopped = true;
  for (const std::unique_ptr<TKernel>& instance : FInstances) {
    if (instance) instance->Cancel();
  }
}

void TKernelPool::Kill() {
  std::lock_guard lock(FMutex);
  FStopped = true;
  for (const std::unique_ptr<TKernel>& instance : FInstances) {
    if (instance) instance->Kill();
  }
}

void TKernelPool::ShutDown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(FMutex);
    // A repeated call returns at once, without waiting for a shutdown another thread has in
    // progress.
    if (FShutDown) return;
    FShutDown = true;
    FGrace = grace;
  }
  OrderAll(TOrder::ShutDown);
}

// --- deadlines ----------------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> TKernelPool::CurrentTimeout() const {
  // A fixed timeout wins over the automatic one.
  if (FPolicy.Timeout) return FPolicy.Timeout;
  if (!FPolicy.AutoTimeout) return std::nullopt;
  const std::size_t count = FLowerHalf.size() + FUpperHalf.size();
  if (count < static_cast<std::size_t>(TRetryPolicy::AutoTimeoutAfter)) return std::nullopt;
  // With an odd count the lower half holds one more, and its top is the median. For 1, 2, 3, 4 and
  // 5 s the halves are {1, 2, 3} and {4, 5}, giving 3 s and a timeout of 30000 ms; a median of 0.2
  // s gives 2000 ms, which the default minimum raises to 10000.
  const double median = FLowerHalf.size() > FUpperHalf.size()
                            ? FLowerHalf.top()
                            : (FLowerHalf.top() + FUpperHalf.top()) / 2.0;
  const auto automatic = std::chrono::milliseconds(
      static_cast<int64_t>(std::ceil(median * TRetryPolicy::AutoTimeoutFactor * 1000.0)));
  return std::max(automatic, FPolicy.MinAutoTimeout);
}

// Keeps the halves within one element of each other, so the median is read from their tops. Adding
// 4, 2 and 9: 4 goes low; 2 goes low and pushes 4 up; 9 goes up and sends 4 back, leaving {2, 4}
// and {9} with median 4.
void TKernelPool::AddDuration(double seconds) {
  if (!FPolicy.AutoTimeout) return;
  if (FLowerHalf.empty() || seconds <= FLowerHalf.top()) {
    FLowerHalf.push(seconds);
  } else {
    FUpperHalf.push(seconds);
  }
  // The lower half holds the middle value of an odd count.
  if (FLowerHalf.size() > FUpperHalf.size() + 1) {
    FUpperHalf.push(FLowerHalf.top());
    FLowerHalf.pop();
  } else if (FUpperHalf.size() > FLowerHalf.size()) {
    FLowerHalf.push(FUpperHalf.top());
    FUpperHalf.pop();
  }
}

void TKernelPool::Arm(std::size_t index, std::optional<std::chrono::milliseconds> timeout) {
  // Reset even without a timeout, so that Disarm does not report an earlier try's expiry.
  FTimedOut[index] = false;
  if (!timeout) return;
  FDeadlines[index] = Clock::now() + *timeout;
  // The watcher may be sleeping towards a later deadline, or without one, and has to work out the
  // nearest again.
  FDeadlineChanged.notify_all();
}

bool TKernelPool::Disarm(std::size_t index) {
  FDeadlines[index] = Clock::time_point::max();
  return FTimedOut[index];
}

void TKernelPool::WatchDeadlines() {
  std::unique_lock lock(FMutex);
  while (!FQuitWatching) {
    Clock::time_point next = Clock::time_point::max();
    for (const Clock::time_point deadline : FDeadlines) next = std::min(next, deadline);
    // The maximum stands for no deadline, so the watcher sleeps until Arm or the destructor
    // notifies it.
    if (next == Clock::time_point::max()) {
      FDeadlineChanged.wait(lock);
    } else {
      FDeadlineChanged.wait_until(lock, next);
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < FDeadlines.size(); ++i) {
      if (FDeadlines[i] > now) continue;
      // Cleared before the kill so that one expiry fires once; FTimedOut carries the news to
      // Disarm. Early or spurious wakes do no harm, as each deadline is compared with the clock.
      FDeadlines[i] = Clock::time_point::max();
      FTimedOut[i] = true;
      // Kill is safe from any thread and fails the pending evaluation promptly; the worker
      // replaces the instance only under this lock, so it is the one evaluating.
      if (FInstances[i]) FInstances[i]->Kill();
    }
  }
}
