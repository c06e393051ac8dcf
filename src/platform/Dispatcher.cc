/*
 * Carries work from other threads to the thread that owns the queue, or runs it directly where no
 * hand-over is needed. Invoke and Post append under one mutex; the owner takes items out in order
 * and runs them with the lock released. One condition variable announces new work, finished work,
 * free room and Wake, so each change notifies all waiters and each waiter tests its own condition.
 */
#include "platform/Dispatcher.h"

void TDirectDispatcher::Invoke(const std::function<void()>& work) {
  std::lock_guard lock(FMutex);
  work();
}

TDispatcher& DefaultDispatcher() {
  static TDirectDispatcher dispatcher;
  return dispatcher;
}

TQueuedDispatcher::TQueuedDispatcher(std::function<void()> wakeUp)
    : FOwner(std::this_thread::get_id()), FWakeUp(std::move(wakeUp)) {}

bool TQueuedDispatcher::IsUiThread() const { return std::this_thread::get_id() == FOwner; }

void TQueuedDispatcher::Enqueue(TItem item) {
  if (item.Waiter != nullptr) ++FInvokesQueued;
  FQueue.push_back(std::move(item));
  FChanged.notify_all();
  if (FWakeUp && !FWakeUpOutstanding) {
    FWakeUpOutstanding = true;
    FWakeUp();
  }
}

void TQueuedDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  // Lives on the caller's stack; the queued pointer stays valid because the wait below ends only
  // once Done is set.
  TWaiter waiter;
  std::unique_lock lock(FMutex);
  Enqueue({work, &waiter});
  FChanged.wait(lock, [&] { return waiter.Done; });
  // An exception must not cross the owner's loop; it is carried back to the waiting caller.
  if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void TQueuedDispatcher::Post(std::function<void()> work) {
  if (IsUiThread()) {
    work();
    return;
  }
  std::unique_lock lock(FMutex);
  // Only posts wait for room; Invoke may take the queue past the limit.
  FChanged.wait(lock, [this] { return FQueue.size() < kMaxQueued; });
  Enqueue({std::move(work), nullptr});
}

bool TQueuedDispatcher::RunQueued(std::unique_lock<std::mutex>& lock,
                                  std::chrono::steady_clock::time_point end) {
  while (!FQueue.empty()) {
    // Tested between items only: a piece of work that has begun is never cut off.
    if (std::chrono::steady_clock::now() >= end) return false;
    // Taken out before unlocking, since the work may itself serve the queue through
    // ProcessPending.
    TItem item = std::move(FQueue.front());
    // Room appears only at the step from 65536 to 65535 items, so other removals need no notice.
    FQueue.pop_front();
    // A poster may be waiting for room.
    if (FQueue.size() + 1 == kMaxQueued) FChanged.notify_all();
    lock.unlock();
    std::exception_ptr error;
    try {
      item.Work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Done must be set last and under the lock, as the waiter may vanish once its caller resumes.
    if (item.Waiter != nullptr) {
      --FInvokesQueued;
      item.Waiter->Error = error;
      item.Waiter->Done = true;
      FChanged.notify_all();
    }
  }
  return true;
}

void TQueuedDispatcher::ProcessPending() {
  if (!IsUiThread()) return;
  std::unique_lock lock(FMutex);
  RunQueued(lock, std::chrono::steady_clock::time_point::max());
}

bool TQueuedDispatcher::ServeSlice(std::chrono::steady_clock::time_point end,
                                   std::chrono::steady_clock::duration linger) {
  std::unique_lock lock(FMutex);
  while (RunQueued(lock, end) && std::chrono::steady_clock::now() < end) {
    // Posts do not end this wait, so they gather and run together in the next round; an Invoke
    // ends it at once.
    FChanged.wait_for(lock, linger, [this] { return FInvokesQueued > 0; });
    if (FQueue.empty()) break;
  }
  if (!FQueue.empty()) return false;
  // Cleared under the same lock that found the queue empty, so the next item is certain to call
  // the wake-up.
  FWakeUpOutstanding = false;
  return true;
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
    // Keeps the largest time point out of wait_until, where converting it to another clock could
    // overflow.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      FChanged.wait(lock, ready);
    } else {
      FChanged.wait_until(lock, deadline, ready);
    }
    // The flag outlasts a Wake that came before the wait began; it is reset here and done() is
    // then asked again.
    FWoken = false;
  }
}

void TQueuedDispatcher::Wake() {
  std::lock_guard lock(FMutex);
  FWoken = true;
  FChanged.notify_all();
}

void TDirectPostDispatcher::Post(std::function<void()> work) {
  // A mutex of its own, so a slow report does not hold up threads using the queue.
  std::lock_guard lock(FPostMutex);
  work();
}
