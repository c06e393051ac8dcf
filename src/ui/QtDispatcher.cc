#include "QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <exception>

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent) {}

void TQtDispatcher::Invoke(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return;
  }
  // An exception must not cross Qt's event delivery; it is carried back to the waiting caller.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      this,
      [&work, &error] {
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void TQtDispatcher::ProcessPending() {
  if (IsUiThread()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool TQtDispatcher::IsUiThread() const { return QThread::currentThread() == thread(); }
