#pragma once

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/Dispatcher.h"

// The desktop program's dispatcher: work of the search thread is carried out on the thread that
// created this object (the user-interface thread). Invoke waits for it; Post (the search's
// reports) does not.
//
// Were each hand-over a pass of the event loop, every pass would lay out the window and look at
// timers and input again, which costs far more than the report itself. So the event loop is
// woken once, and the user-interface thread then takes the hand-overs as they come, for at most
// one slice of time, before it returns to the event loop (repaints, clicks, timers). Posted
// reports do not wake the slice one by one: it collects them every few milliseconds, only a
// waiting Invoke calls it at once.
class TQtDispatcher : public QObject, public TDispatcher {
  Q_OBJECT

 public:
  explicit TQtDispatcher(QObject* parent = nullptr);

  void Invoke(const std::function<void()>& work) override;
  // Returns at once, unless the window is so far behind that kMaxQueued hand-overs wait: then
  // it waits for room, so that a search far faster than the window cannot fill the memory.
  void Post(std::function<void()> work) override;
  // Carries out only the hand-overs queued for this dispatcher, not other events: a window that
  // waits for its search must not start reacting to clicks and key presses meanwhile.
  void ProcessPending() override;
  bool IsUiThread() const override;

  static constexpr std::size_t kMaxQueued = 1 << 16;

 private:
  // A caller of Invoke waiting for its work.
  struct TWaiter {
    bool Done = false;
    std::exception_ptr Error;
  };
  struct TItem {
    std::function<void()> Work;
    TWaiter* Waiter = nullptr;  // null for posted work
  };

  // Queues the item and makes sure a slice will serve it; FMutex held.
  void Enqueue(TItem item);
  // Runs from the event loop on the user-interface thread: one slice of hand-overs.
  void ServeSlice();
  // Carries out what is queued until the queue is empty or `end` has passed; the lock is
  // released while a piece of work runs. True when the queue is empty.
  bool RunQueued(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point end);

  std::mutex FMutex;
  std::condition_variable FChanged;  // a waiting Invoke queued, or work done
  std::deque<TItem> FQueue;
  // A wake-up of the event loop is on its way, or a slice is being served.
  bool FWakeUpPending = false;
  int FInvokesQueued = 0;  // the slice waits for these, not for posts
  int FPostersWaiting = 0;
};
