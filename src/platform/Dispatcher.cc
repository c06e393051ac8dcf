#include "platform/Dispatcher.h"

void TDirectDispatcher::Invoke(const std::function<void()>& work) {
  std::lock_guard lock(FMutex);
  work();
}

TDispatcher& DefaultDispatcher() {
  static TDirectDispatcher dispatcher;
  return dispatcher;
}

TQueuedDispatcher::TQueuedDispatcher() : FOwner(std::this_thread::get_id()) {}

bool TQueuedDispatcher::IsUiThread() const { return std::this_thread::get_id() == FOwner; }

void TQueuedDispatcher::Enqueue(TItem item) {
  // Called with FMutex held.
  FQueue.push_back(std::move(item));
  FChanged.notify_all();
}

void TQueuedDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  TWaiter waiter;
  std::unique_lock lock(FMutex);
  Enqueue({work, &waiter});
  FChanged.wait(lock, [&] { return waiter.Done; });
  if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void TQueuedDispatcher::Post(std::function<void()> work) {
  if (IsUiThread()) {
    work();
    return;
  }
  std::lock_guard lock(FMutex);
  Enqueue({std::move(work), nullptr});
}

void TQueuedDispatcher::ProcessPending() {
  std::unique_lock lock(FMutex);
  while (!FQueue.empty()) {
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
      item.Work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (item.Waiter != nullptr) {
      item.Waiter->Error = error;
      item.Waiter->Done = true;
      FChanged.notify_all();
    }
  }
}

void TQueuedDispatcher::ServeUntil(const std::function<bool()>& done) {
  ServeUntil(done, std::chrono::steady_clock::time_point::max());
}

void TQueuedDispatcher::ServeUntil(const std::function<bool()>& done,
                                   std::chrono::steady_clock::time_point deadline) {
  while (true) {
    ProcessPending();
    if (done() || std::chrono::steady_clock::now() >= deadline) return;
    std::unique_lock lock(FMutex);
    const auto ready = [&] { return !FQueue.empty() || FWoken; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      FChanged.wait(lock, ready);
    } else {
      FChanged.wait_until(lock, deadline, ready);
    }
    FWoken = false;
  }
}

void TQueuedDispatcher::Wake() {
  std::lock_guard lock(FMutex);
  FWoken = true;
  FChanged.notify_all();
}

void TDirectPostDispatcher::Post(std::function<void()> work) {
  std::lock_guard lock(FPostMutex);
  work();
}
