#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Kernel.h"

// Makes instance `index` (0-based) of a pool, not yet started. Each instance needs a kernel of
// its own: a pipe server with its own pipe name, a library in a host process of its own.
using TInstanceMaker = std::function<std::unique_ptr<TKernel>(int index)>;

// K kernel instances behind one kernel: Evaluate spreads the points of a batch over the
// instances that are free, and several threads may call it at once (several searches sharing
// the instances). Each instance has a worker thread of its own, which starts it, evaluates its
// points and ends it; so the instance's process is tied to a thread that lives as long as the
// pool.
//
// Faults: an instance that fails (its process ended, it stopped answering, a reply that is not a
// number) fails the batch it was evaluating and every batch after it, with a message naming the
// instance; whoever evaluates then ends the pool (Kill), which ends every instance.
class TKernelPool : public TKernel {
 public:
  TKernelPool(int instances, TInstanceMaker maker);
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
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override;
  int Instances() const override { return static_cast<int>(FInstances.size()); }
  void Cancel() override;
  void Kill() override;
  // Ends every instance at once, each with the grace period.
  void ShutDown(std::chrono::milliseconds grace) override;
  std::string Description() const override;

 private:
  // One batch of Evaluate: its points are handed out one at a time.
  struct TBatch {
    std::span<const TDataVector> Points;
    std::span<long double> Costs;
    std::size_t NextPoint = 0;  // the next one to hand out
    std::size_t Remaining = 0;  // handed out or not, not yet evaluated
    std::exception_ptr Error;
  };
  // What a worker is told to do besides evaluating.
  enum class TOrder { None, Start, ShutDown, Quit };

  void Work(std::size_t index);
  // Runs `order` on every worker and waits until all have done it.
  void OrderAll(TOrder order);
  void FailLocked(std::size_t index, const std::exception_ptr& error);
  std::string InstanceName(std::size_t index) const;

  std::vector<std::unique_ptr<TKernel>> FInstances;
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
};
