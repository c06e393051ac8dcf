#include "QtDispatcher.h"

#include <QThread>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The longest the event loop waits while hand-overs keep coming: input and repaints are served
// at least this often.
constexpr std::chrono::milliseconds kSlice{20};
// How long a slice waits for more hand-overs before it gives the event loop its turn; posted
// reports are collected at this pace, a waiting Invoke ends the wait at once.
constexpr std::chrono::milliseconds kNextHandOverWait{2};

}  // namespace

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent) {}

bool TQtDispatcher::IsUiThread() const { return QThread::currentThread() == thread(); }

void TQtDispatcher::Enqueue(TItem item) {
  if (item.Waiter != nullptr) {
    ++FInvokesQueued;
    FChanged.notify_all();
  }
  FQueue.push_back(std::move(item));
  if (!FWakeUpPending) {
    FWakeUpPending = true;
    QMetaObject::invokeMethod(this, &TQtDispatcher::ServeSlice, Qt::QueuedConnection);
  }
}

void TQtDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  TWaiter waiter;
  std::unique_lock lock(FMutex);
  Enqueue({work, &waiter});
  FChanged.wait(lock, [&] { return waiter.Done; });
  // An exception must not cross the event loop; it is carried back to the waiting caller.
  if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void TQtDispatcher::Post(std::function<void()> work) {
  if (IsUiThread()) {
    work();
    return;
  }
  std::unique_lock lock(FMutex);
  if (FQueue.size() >= kMaxQueued) {
    ++FPostersWaiting;
    FChanged.wait(lock, [this] { return FQueue.size() < kMaxQueued; });
    --FPostersWaiting;
  }
  Enqueue({std::move(work), nullptr});
}

void TQtDispatcher::ProcessPending() {
  if (!IsUiThread()) return;
  std::unique_lock lock(FMutex);
  RunQueued(lock, Clock::time_point::max());
}

void TQtDispatcher::ServeSlice() {
  const auto end = Clock::now() + kSlice;
  std::unique_lock lock(FMutex);
  while (RunQueued(lock, end) && Clock::now() < end) {
    // Nothing queued: wait a moment for more before giving the event loop its turn.
    FChanged.wait_for(lock, kNextHandOverWait, [this] { return FInvokesQueued > 0; });
    if (FQueue.empty()) break;
  }
  if (!FQueue.empty()) {
    // The slice is over with work left: the event loop gets its turn, then the next slice.
    QMetaObject::invokeMethod(this, &TQtDispatcher::ServeSlice, Qt::QueuedConnection);
    return;
  }
  // Nothing is queued now: the next hand-over wakes the event loop again.
  FWakeUpPending = false;
}

bool TQtDispatcher::RunQueued(std::unique_lock<std::mutex>& lock, Clock::time_point end) {
  while (!FQueue.empty()) {
    if (Clock::now() >= end) return false;
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    if (FPostersWaiting > 0) FChanged.notify_all();
    lock.unlock();
    std::exception_ptr error;
    try {
      item.Work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (item.Waiter != nullptr) {
      --FInvokesQueued;
      item.Waiter->Error = error;
      item.Waiter->Done = true;
      FChanged.notify_all();
    }
  }
  return true;
}
