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

void TQueuedDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  TPending pending;
  pending.Work = work;
  std::unique_lock lock(FMutex);
  FQueue.push_back(&pending);
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return pending.Done; });
  if (pending.Error) std::rethrow_exception(pending.Error);
}

void TQueuedDispatcher::ProcessPending() {
  std::unique_lock lock(FMutex);
  while (!FQueue.empty()) {
    TPending* pending = FQueue.front();
    FQueue.pop_front();
    lock.unlock();
    try {
      pending->Work();
    } catch (...) {
      pending->Error = std::current_exception();
    }
    lock.lock();
    pending->Done = true;
    FChanged.notify_all();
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
