#pragma once

#include <QObject>

#include "platform/Dispatcher.h"

// The desktop program's dispatcher: the core's queue of hand-overs, served on the thread that
// created this object (the user-interface thread) from its event loop. Invoke waits for its
// work; Post (the search's reports) does not, unless the queue is full.
//
// Were each hand-over a pass of the event loop, every pass would lay out the window and look at
// timers and input again, which costs far more than the report itself. So the event loop is
// woken once, and the user-interface thread then takes the hand-overs as they come, for at most
// one slice of time, before it returns to the event loop (repaints, clicks, timers). Posted
// reports do not end a slice's wait for more one by one: it collects them every few
// milliseconds, only a waiting Invoke is served at once.
class TQtDispatcher : public QObject, public TQueuedDispatcher {
  Q_OBJECT

 public:
  explicit TQtDispatcher(QObject* parent = nullptr);

 private:
  // Runs from the event loop on the user-interface thread: one slice of hand-overs.
  void ServeSlice();
};
