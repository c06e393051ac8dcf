#pragma once

#include <QObject>

#include "platform/Dispatcher.h"

// The desktop program's dispatcher: work of the search thread is carried out on the thread that
// created this object (the user-interface thread) through Qt's blocking queued call, so the
// search thread waits until the window has taken its line, progress or chart request.
class TQtDispatcher : public QObject, public TDispatcher {
  Q_OBJECT

 public:
  explicit TQtDispatcher(QObject* parent = nullptr);

  void Invoke(const std::function<void()>& work) override;
  // Delivers only the hand-overs queued for this dispatcher, not other events: a window that
  // waits for its search must not start reacting to clicks and key presses meanwhile.
  void ProcessPending() override;
  bool IsUiThread() const override;
};
