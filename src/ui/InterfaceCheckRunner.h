#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "control/InterfaceCheck.h"

class QWidget;

// Runs the interface check on a worker thread, so that the dialog stays responsive while a kernel
// starts or answers, and hands each line to the user-interface thread as it comes (queued
// signals). A child of its dialog: hiding the dialog cancels the check, and destroying it cancels
// the check and waits for the worker, which then ends at once (every wait of the check watches
// the cancel), so no thread outlives the dialog it writes to.
class TInterfaceCheckRunner : public QObject {
  Q_OBJECT

 public:
  explicit TInterfaceCheckRunner(QWidget* dialog);
  ~TInterfaceCheckRunner() override;

  // Starts a check of `settings`; false (and nothing happens) while one runs.
  bool Start(const TSearchSettings& settings, const TLocaleSettings& locale,
             const TCheckOptions& options = {});
  // True from Start until the Finished signal has been delivered, after every line.
  bool IsRunning() const { return FRunning; }
  // The running check ends at once, without further lines.
  void Cancel();

  // Serves events until the check of `dialog` (if one runs) has ended and its lines have been
  // delivered, at most `timeout`. For tests and for callers that need the whole result.
  static void WaitForCheck(QWidget* dialog, std::chrono::milliseconds timeout);

 signals:
  void LineReady(const QString& line);
  void Finished(bool passed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Join();

  std::unique_ptr<TInterfaceCheck> FCheck;
  std::thread FWorker;
  std::atomic<bool> FRunning{false};
};
