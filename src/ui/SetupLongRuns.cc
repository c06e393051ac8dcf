// The setup dialog's controls for long runs, on the parallel search page: the evaluation
// archive, retries of failed evaluations, what a failed point does, and the evaluation timeout.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "SetupDialog.h"

// Builds the controls for the archive, retries, final failure and timeout, and moves their values
// to and from FSettings. Archive, retry and failure choices are stored at once by the handlers
// connected here. The timeout text reaches the settings only when TakeTimeoutText is called.
// ShowLongRuns goes the other way and fills the controls from FSettings. The controls have to be
// built before TakeTimeoutText runs, because it reads TimeoutEdit directly.
void TSetupDialog::BuildLongRunControls(QWidget* page, QVBoxLayout* layout) {
  ArchiveLabel = new QLabel("Evaluation archive (SQLite file; empty: none)", page);
  ArchiveEdit = new QLineEdit(page);
  ArchiveEdit->setMinimumHeight(21);
  ArchiveEdit->setToolTip(
      "Every evaluation is written to this file, from which \"Continue search\" goes on with a "
      "search that was interrupted, without evaluating again what it holds.");
  RetryLabel = new QLabel("Retry failed evaluations", page);
  RetryEdit = new QSpinBox(page);
  RetryEdit->setRange(0, TParallelSettings::MaxRetryFailedEvaluations);
  RetryEdit->setFixedWidth(101);
  RetryEdit->setToolTip(
      "A crashed, failed or overdue evaluation goes to a freshly started kernel instance up to "
      "this many times (a library kernel then runs in a process of its own).");
  FailedEvaluationLabel = new QLabel("After the last try", page);
  FailedEvaluationList = new QComboBox(page);
  FailedEvaluationList->addItems({"end the search", "count the point as the worst cost"});
  FailedEvaluationList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  TimeoutLabel = new QLabel("Evaluation timeout (seconds, auto, or empty: none)", page);
  TimeoutEdit = new QLineEdit(page);
  TimeoutEdit->setFixedWidth(101);
  TimeoutEdit->setMinimumHeight(19);
  TimeoutEdit->setToolTip(
      "An evaluation running longer is ended and counts as failed. auto: ten times the median "
      "evaluation so far, once there are five, and at least 10 s.");

  layout->addSpacing(12);
  layout->addWidget(ArchiveLabel);
  layout->addWidget(ArchiveEdit);
  layout->addSpacing(8);
  layout->addWidget(RetryLabel);
  layout->addWidget(RetryEdit);
  layout->addWidget(FailedEvaluationLabel);
  layout->addWidget(FailedEvaluationList);
  layout->addWidget(TimeoutLabel);
  layout->addWidget(TimeoutEdit);

  // textEdited fires for typing but not for setText, so ShowLongRuns can fill the field without
  // coming back here. Blanks at the ends are dropped, so a field of spaces alone counts as empty,
  // meaning no archive.
  connect(ArchiveEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    FSettings.Economy.Archive = text.trimmed().toLocal8Bit().toStdString();
  });
  connect(RetryEdit, &QSpinBox::valueChanged, this,
          [this](int value) { FSettings.Parallel.RetryFailedEvaluations = value; });
  // The line number stands for the choice: 1 gives Worst, any other line End. The order of the two
  // items added above must therefore stay as it is, here and in ShowLongRuns.
  connect(FailedEvaluationList, &QComboBox::activated, this, [this](int line) {
    FSettings.Parallel.FailedEvaluation =
        line == 1 ? TFailedEvaluation::Worst : TFailedEvaluation::End;
  });
}

void TSetupDialog::ShowLongRuns() {
  // The two pages' settings arrive one after the other; the controls may not exist yet.
  if (ArchiveEdit == nullptr) return;
  // Unlike textEdited and activated, valueChanged also fires when code sets the value. Without the
  // blocker, setValue below would run the retry handler and write to FSettings while it is only
  // being shown.
  const QSignalBlocker retry(RetryEdit);
  ArchiveEdit->setText(QString::fromLocal8Bit(FSettings.Economy.Archive));
  RetryEdit->setValue(FSettings.Parallel.RetryFailedEvaluations);
  FailedEvaluationList->setCurrentIndex(
      FSettings.Parallel.FailedEvaluation == TFailedEvaluation::Worst ? 1 : 0);
  TimeoutEdit->setText(
      QString::fromLocal8Bit(EvaluationTimeoutText(FSettings.Parallel.EvaluationTimeout)));
}

// Parses the field as a whole, so a half-typed entry such as "au" on the way to "auto" is never
// read while the user is typing.
void TSetupDialog::TakeTimeoutText() {
  FSettings.Parallel.EvaluationTimeout =
      EvaluationTimeoutFromText(TimeoutEdit->text().trimmed().toLocal8Bit().toStdString());
}
