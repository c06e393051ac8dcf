#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/Dispatcher.h"

// The desktop program's dispatcher: work of the search thread is carried out on the thread that
// created this object (the user-interface thread), and the search thread waits until the window
// has taken its line, progress or chart request.
//
// A search hands over five to seven reports an epoch. Were each one a pass of the event loop,
// every pass would lay out the log list and look at timers and input again, which costs far more
// than the report itself. So the event loop is woken once, and the user-interface thread then
// takes the hand-overs one after the other as they come, for at most one slice of time, before
// it returns to the event loop (repaints, clicks, timers).
class TQtDispatcher : public QObject, public TDispatcher {
  Q_OBJECT

 public:
  explicit TQtDispatcher(QObject* parent = nullptr);

  void Invoke(const std::function<void()>& work) override;
  // Carries out only the hand-overs queued for this dispatcher, not other events: a window that
  // waits for its search must not start reacting to clicks and key presses meanwhile.
  void ProcessPending() override;
  bool IsUiThread() const override;

 private:
  struct TPending {
    const std::function<void()>* Work = nullptr;
    bool Done = false;
    std::exception_ptr Error;
  };

  // Runs from the event loop on the user-interface thread: one slice of hand-overs.
  void ServeSlice();
  // Carries out everything queued; the lock is released while a piece of work runs.
  void RunQueued(std::unique_lock<std::mutex>& lock);

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TPending*> FQueue;
  // A wake-up of the event loop is on its way, or a slice is being served.
  bool FWakeUpPending = false;
};
