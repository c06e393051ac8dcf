#include "kernel/KernelPool.h"

#include "platform/Errors.h"

namespace {

// The grace period of a pool destroyed without ShutDown.
constexpr std::chrono::milliseconds kDefaultGrace{3000};

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

TKernelPool::TKernelPool(int instances, TInstanceMaker maker)
    : FOrders(static_cast<std::size_t>(instances), TOrder::None),
      FStartErrors(static_cast<std::size_t>(instances)) {
  for (int i = 0; i < instances; ++i) FInstances.push_back(maker(i));
  for (std::size_t i = 0; i < FInstances.size(); ++i) FWorkers.emplace_back([this, i] { Work(i); });
}

TKernelPool::~TKernelPool() {
  ShutDown(kDefaultGrace);
  OrderAll(TOrder::Quit);
  for (std::thread& worker : FWorkers) worker.join();
}

std::string TKernelPool::InstanceName(std::size_t index) const {
  return "kernel instance " + std::to_string(index + 1) + " of " +
         std::to_string(FInstances.size()) + " (" + FInstances[index]->Description() + ")";
}

std::string TKernelPool::Description() const {
  return "a pool of " + std::to_string(FInstances.size()) + " instances of " +
         FInstances.front()->Description();
}

void TKernelPool::Work(std::size_t index) {
  TKernel& instance = *FInstances[index];
  std::unique_lock lock(FMutex);
  for (;;) {
    FWork.wait(lock,
               [&] { return FOrders[index] != TOrder::None || (!FQueue.empty() && !FFailure); });
    if (const TOrder order = FOrders[index]; order != TOrder::None) {
      std::exception_ptr error;
      lock.unlock();
      if (order == TOrder::Start) {
        try {
          instance.Start();
        } catch (...) {
          error = std::current_exception();
        }
      } else if (order == TOrder::ShutDown) {
        instance.ShutDown(FGrace);
      }
      lock.lock();
      if (order == TOrder::Start) FStartErrors[index] = error;
      FOrders[index] = TOrder::None;
      FDone.notify_all();
      if (order == TOrder::Quit) return;
      continue;
    }
    TBatch& batch = *FQueue.front();
    const std::size_t point = batch.NextPoint++;
    if (batch.NextPoint == batch.Points.size()) FQueue.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
      instance.Evaluate(batch.Points.subspan(point, 1), batch.Costs.subspan(point, 1));
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) {
      FailLocked(index, error);
      if (!batch.Error) batch.Error = FFailure;
    }
    --batch.Remaining;
    FDone.notify_all();
  }
}

void TKernelPool::FailLocked(std::size_t index, const std::exception_ptr& error) {
  if (!FFailure) {
    FFailure =
        std::make_exception_ptr(EKalibrixError(InstanceName(index) + ": " + ErrorText(error)));
  }
  // The points not yet handed out are never evaluated: their batches fail with the pool.
  for (TBatch* batch : FQueue) {
    batch->Remaining -= batch->Points.size() - batch->NextPoint;
    batch->NextPoint = batch->Points.size();
    if (!batch->Error) batch->Error = FFailure;
  }
  FQueue.clear();
}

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
  for (const std::unique_ptr<TKernel>& instance : FInstances) initialised &= instance->Init();
  return initialised;
}

bool TKernelPool::Initialized() const {
  for (const std::unique_ptr<TKernel>& instance : FInstances) {
    if (!instance->Initialized()) return false;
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

void TKernelPool::Evaluate(std::span<const TDataVector> points, std::span<long double> costs) {
  if (points.empty()) return;
  TBatch batch;
  batch.Points = points;
  batch.Costs = costs;
  batch.Remaining = points.size();
  std::unique_lock lock(FMutex);
  if (FFailure) std::rethrow_exception(FFailure);
  FQueue.push_back(&batch);
  FWork.notify_all();
  FDone.wait(lock, [&] { return batch.Remaining == 0; });
  if (batch.Error) std::rethrow_exception(batch.Error);
}

void TKernelPool::Cancel() {
  for (const std::unique_ptr<TKernel>& instance : FInstances) instance->Cancel();
}

void TKernelPool::Kill() {
  for (const std::unique_ptr<TKernel>& instance : FInstances) instance->Kill();
}

void TKernelPool::ShutDown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(FMutex);
    if (FShutDown) return;
    FShutDown = true;
    FGrace = grace;
  }
  OrderAll(TOrder::ShutDown);
}
