#include "QtDispatcher.h"

#include <QThread>
#include <chrono>

namespace {

// The longest the event loop waits while hand-overs keep coming: input and repaints are served
// at least this often.
constexpr std::chrono::milliseconds kSlice{20};
// How long a slice waits for the next hand-over before it gives the event loop its turn; the
// reports of one epoch come microseconds apart.
constexpr std::chrono::milliseconds kNextHandOverWait{2};

}  // namespace

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent) {}

bool TQtDispatcher::IsUiThread() const { return QThread::currentThread() == thread(); }

void TQtDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  TPending pending;
  pending.Work = &work;
  std::unique_lock lock(FMutex);
  FQueue.push_back(&pending);
  FChanged.notify_all();
  if (!FWakeUpPending) {
    FWakeUpPending = true;
    QMetaObject::invokeMethod(this, &TQtDispatcher::ServeSlice, Qt::QueuedConnection);
  }
  FChanged.wait(lock, [&] { return pending.Done; });
  // An exception must not cross the event loop; it is carried back to the waiting caller.
  if (pending.Error) std::rethrow_exception(pending.Error);
}

void TQtDispatcher::ProcessPending() {
  if (!IsUiThread()) return;
  std::unique_lock lock(FMutex);
  RunQueued(lock);
}

void TQtDispatcher::ServeSlice() {
  const auto end = std::chrono::steady_clock::now() + kSlice;
  std::unique_lock lock(FMutex);
  do {
    RunQueued(lock);
  } while (std::chrono::steady_clock::now() < end &&
           FChanged.wait_for(lock, kNextHandOverWait, [this] { return !FQueue.empty(); }));
  // Nothing is queued now: the next hand-over wakes the event loop again.
  FWakeUpPending = false;
}

void TQtDispatcher::RunQueued(std::unique_lock<std::mutex>& lock) {
  while (!FQueue.empty()) {
    TPending* pending = FQueue.front();
    FQueue.pop_front();
    lock.unlock();
    try {
      (*pending->Work)();
    } catch (...) {
      pending->Error = std::current_exception();
    }
    lock.lock();
    pending->Done = true;
    FChanged.notify_all();
  }
}
