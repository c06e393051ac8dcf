/*
 * Start launches the worker, whose last act is to emit Finished; the constructor's handler, run by
 * the event loop, joins the thread and only then lets another Start through. Until events are
 * served, the runner counts as busy even if the check has ended.
 */
#include "InterfaceCheckRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

TInterfaceCheckRunner::TInterfaceCheckRunner(QWidget* dialog) : QObject(dialog) {
  dialog->installEventFilter(this);
  // Delivered after every line, since signals of one thread keep their order.
  connect(this, &TInterfaceCheckRunner::Finished, this, [this] {
    Join();
    FRunning = false;
  });
}

TInterfaceCheckRunner::~TInterfaceCheckRunner() {
  Cancel();
  // Destroying a std::thread that is still joinable terminates the program.
  Join();
}

bool TInterfaceCheckRunner::Start(const TSearchSettings& settings, const TLocaleSettings& locale,
                                  const TCheckOptions& options) {
  if (FRunning) return false;
  Join();
  FRunning = true;
  FCheck = std::make_unique<TInterfaceCheck>(settings, locale, options);
  // The raw pointer stays valid: FCheck is replaced only after Join.
  FWorker = std::thread([this, check = FCheck.get()] {
    bool passed = false;
    try {
      passed = check->Run([this](const std::string& line) {
        emit LineReady(QString::fromLocal8Bit(line));  // queued to the dialog's thread
      });
    } catch (const std::exception& error) {
      // An exception leaving the thread would end the program; here its text becomes the last line
      // and passed stays false.
      emit LineReady(QString::fromLocal8Bit(error.what()));
    }
    emit Finished(passed);
  });
  return true;
}

void TInterfaceCheckRunner::Cancel() {
  if (FCheck) FCheck->Cancel();
}

void TInterfaceCheckRunner::Join() {
  if (FWorker.joinable()) FWorker.join();
}

bool TInterfaceCheckRunner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide) Cancel();
  return QObject::eventFilter(watched, event);
}

void TInterfaceCheckRunner::WaitForCheck(QWidget* dialog, std::chrono::milliseconds timeout) {
  const auto* runner = dialog->findChild<TInterfaceCheckRunner*>();
  QElapsedTimer timer;
  timer.start();
  // FRunning falls only through the events served here, so sleeping instead would always use up
  // the timeout.
  while (runner != nullptr && runner->IsRunning() && timer.elapsed() < timeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}
