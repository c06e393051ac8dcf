#include "QtDispatcher.h"

#include <chrono>

namespace {

// The longest the event loop waits while hand-overs keep coming: input and repaints are served
// at least this often.
constexpr std::chrono::milliseconds kSlice{20};
// How long a slice waits for more hand-overs before it gives the event loop its turn.
constexpr std::chrono::milliseconds kNextHandOverWait{2};

}  // namespace

// The wake-up only posts an event: it runs on the posting thread with the queue locked.
TQtDispatcher::TQtDispatcher(QObject* parent)
    : QObject(parent), TQueuedDispatcher([this] {
        QMetaObject::invokeMethod(this, &TQtDispatcher::ServeSlice, Qt::QueuedConnection);
      }) {}

void TQtDispatcher::ServeSlice() {
  const bool empty =
      TQueuedDispatcher::ServeSlice(std::chrono::steady_clock::now() + kSlice, kNextHandOverWait);
  // Work is left: the event loop gets its turn, then the next slice.
  if (!empty) QMetaObject::invokeMethod(this, &TQtDispatcher::ServeSlice, Qt::QueuedConnection);
}
