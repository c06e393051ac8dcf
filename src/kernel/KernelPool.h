#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Kernel.h"

// Makes instance `index` (0-based) of a pool, not yet started. Each instance needs a kernel of
// its own: a pipe server with its own pipe name, a library in a host process of its own. Called
// again for an instance that failed, once the failed one is gone.
using TInstanceMaker = std::function<std::unique_ptr<TKernel>(int index)>;

// What a pool does with an evaluation that fails (its instance crashed, ended, stopped
// answering, gave no number) or runs past its deadline. By default the first failure breaks the
// pool: a kernel that fails is a fault the user must see, unless they chose to retry or go on.
struct TRetryPolicy {
  static constexpr int MaxRetries = 100;
  // EvaluationTimeout=auto: this many times the median evaluation, once there are
  // AutoTimeoutAfter of them, and never less than MinAutoTimeout.
  static constexpr int AutoTimeoutFactor = 10;
  static constexpr int AutoTimeoutAfter = 5;

  // Tries after the first, each on a freshly started instance.
  int Retries = 0;
  // The search goes on after a point's last try failed (FailedEvaluation=worst): the failed
  // instance is replaced then too.
  bool GoOnAfterFailure = false;
  // How long one try may take before its instance is ended; none: as long as it takes.
  std::optional<std::chrono::milliseconds> Timeout;
  bool AutoTimeout = false;
  std::chrono::milliseconds MinAutoTimeout{10000};

  bool HasDeadline() const { return Timeout.has_value() || AutoTimeout; }
  bool ReplacesInstances() const { return Retries > 0 || GoOnAfterFailure || HasDeadline(); }
};

// K kernel instances behind one kernel: Evaluate spreads the points of a batch over the
// instances that are free, and several threads may call it at once (several searches sharing
// the instances). Each instance has a worker thread of its own, which starts it, evaluates its
// points and ends it; so the instance's process is tied to a thread that lives as long as the
// pool.
//
// Faults: without a retry policy, an instance that fails fails the batch it was evaluating and
// every batch after it, with a message naming the instance; whoever evaluates then ends the pool
// (Kill), which ends every instance. With one, the worker ends the failed instance, starts a
// fresh one in its place and gives it the point again while tries are left; after the last try
// the point's result is the failure and the pool goes on. A deadline is watched by a thread of
// the pool, which ends an instance whose try runs past it. An instance that cannot be started
// again breaks the pool. After Cancel or Kill nothing is replaced.
class TKernelPool : public TKernel {
 public:
  TKernelPool(int instances, TInstanceMaker maker, TRetryPolicy policy = {});
  ~TKernelPool() override;

  // Starts every instance at once, each on its worker thread; raises the first failure (the
  // lowest instance), naming the instance, after every start has ended.
  void Start() override;
  bool Init() override;
  bool Initialized() const override;
  bool IsResponding() override;
  // The texts of the first instance; every instance runs the same kernel.
  std::string HostName() override;
  std::string AppVersion() override;
  std::string ServerVersion() override;
  // Raises the failure of the first point that failed (the pool's first failure once it is
  // broken).
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override;
  void EvaluateWithResiduals(const TDataVector& point, long double& cost,
                             std::vector<double>& residuals) override;
  // Each result names its instance (1-based) and that instance's host name, asked of it once
  // before its first recorded evaluation. With a retry policy, raises the pool's failure once
  // it is broken (an instance could not be started again).
  void EvaluateRecorded(std::span<const TDataVector> points, std::span<TEvaluation> results,
                        std::vector<TRetriedEvaluation>& retried) override;
  int Instances() const override { return static_cast<int>(FInstances.size()); }
  void Cancel() override;
  void Kill() override;
  // Ends every instance at once, each with the grace period.
  void ShutDown(std::chrono::milliseconds grace) override;
  std::string Description() const override;
  std::string StartNotice() const override { return FInstances.front()->StartNotice(); }

 private:
  // One batch of Evaluate: its points are handed out one at a time.
  struct TBatch {
    std::span<const TDataVector> Points;
    std::span<TEvaluation> Results;
    std::vector<TRetriedEvaluation>* Retried = nullptr;
    bool Recorded = false;      // the caller wants host names
    std::size_t NextPoint = 0;  // the next one to hand out
    std::size_t Remaining = 0;  // handed out or not, not yet evaluated
  };
  // What a worker is told to do besides evaluating.
  enum class TOrder { None, Start, ShutDown, Quit };

  void Work(std::size_t index);
  // Evaluates the point, trying again on fresh instances as the policy says. FMutex is held on
  // entry and exit, and let go around the kernel's work.
  TEvaluation Try(std::size_t index, TBatch& batch, std::size_t point,
                  std::unique_lock<std::mutex>& lock);
  // Ends instance `index` and starts a fresh one in its place; the start's error, if any (the
  // slot is then empty). FMutex held on entry and exit.
  std::exception_ptr Replace(std::size_t index, std::unique_lock<std::mutex>& lock);
  void RunBatch(TBatch& batch);
  // The results of a batch, every one Ok; raises the first failure.
  std::vector<TEvaluation> EvaluateOrRaise(std::span<const TDataVector> points);
  // Runs `order` on every worker and waits until all have done it.
  void OrderAll(TOrder order);
  void FailLocked(std::size_t index, const std::exception_ptr& error);
  std::string InstanceName(std::size_t index) const;

  // Deadlines (FMutex held): the timeout of the next try, if any; arming and disarming one.
  std::optional<std::chrono::milliseconds> CurrentTimeout() const;
  void Arm(std::size_t index, std::optional<std::chrono::milliseconds> timeout);
  bool Disarm(std::size_t index);  // true when the deadline had passed and the instance ended
  void WatchDeadlines();
  void AddDuration(double seconds);

  const TInstanceMaker FMaker;
  const TRetryPolicy FPolicy;
  std::vector<std::unique_ptr<TKernel>> FInstances;  // a slot is empty while it is replaced
  std::vector<std::thread> FWorkers;
  std::chrono::milliseconds FGrace{0};

  mutable std::mutex FMutex;
  std::condition_variable FWork;  // a batch or an order for the workers
  std::condition_variable FDone;  // a point evaluated, an order carried out
  std::deque<TBatch*> FQueue;
  std::vector<TOrder> FOrders;                   // per worker
  std::vector<std::exception_ptr> FStartErrors;  // per worker, of the last start
  std::exception_ptr FFailure;                   // the first instance fault; the pool is broken
  bool FShutDown = false;
  bool FStopped = false;  // cancelled or killed: no instance is replaced any more
  std::vector<std::optional<std::string>> FHosts;  // per instance, once asked

  // The deadline of each worker's try (max: none) and whether it passed.
  std::vector<std::chrono::steady_clock::time_point> FDeadlines;
  std::vector<bool> FTimedOut;
  std::condition_variable FDeadlineChanged;
  bool FQuitWatching = false;
  // The durations of the tries so far, as two halves around the median.
  std::priority_queue<double> FLowerHalf;
  std::priority_queue<double, std::vector<double>, std::greater<double>> FUpperHalf;
  std::thread FWatcher;  // only with a deadline
};
