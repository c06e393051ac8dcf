/*
 * Turns the user's commands into calls on the search control and shows the control's enabled
 * states in the actions. The constructor builds the dialogs, actions and default prompts, but the
 * handlers do nothing until Connect has created FControl. Start and resume go through RunStart,
 * which holds FStarting true during the call and emits the signals afterwards. In the other
 * direction, questions and errors arrive through Confirm and ShowError, which pass them to
 * replaceable hooks.
 */
#include "DataModule.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "QtDisplays.h"

namespace {

// A file dialog of the classic kind: no type filter, no default extension, no title of its
// own, and no question when a file to save to exists (the configuration keeps its other lines).
std::unique_ptr<QFileDialog> MakeFileDialog(QFileDialog::AcceptMode mode) {
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setAcceptMode(mode);
  // ExistingFile refuses a name that is not there; AnyFile lets the user type a new one.
  dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setWindowTitle(mode == QFileDialog::AcceptOpen ? "Open" : "Save As");
  return dialog;
}

}  // namespace

TDataModule1::TDataModule1(QObject* parent)
    : QObject(parent),
      FOpenDialog(MakeFileDialog(QFileDialog::AcceptOpen)),
      FSaveDialog(MakeFileDialog(QFileDialog::AcceptSave)) {
  // These are borrowed pointers; the unique_ptr members own the dialogs, which have no Qt parent.
  OpenDialog1 = FOpenDialog.get();
  SaveDialog1 = FSaveDialog.get();
  DoOpenConfig = MakeAction(TCommand::DoOpenConfig);
  DoSaveConfigurationAs = MakeAction(TCommand::DoSaveConfigurationAs);
  DoSaveConfiguration = MakeAction(TCommand::DoSaveConfiguration);
  DoShowSetupDlg = MakeAction(TCommand::DoShowSetupDlg);
  DoStartSearch = MakeAction(TCommand::DoStartSearch);
  DoResumeSearch = MakeAction(TCommand::DoResumeSearch);
  DoCancelSearch = MakeAction(TCommand::DoCancelSearch);
  DoLockForm = MakeAction(TCommand::DoLockForm);
  DoUnlockForm = MakeAction(TCommand::DoUnlockForm);
  // Needs the actions made above, since connect takes their pointers.
  BindActions();

  ChooseOpenFile = [this] { return RunFileDialog(*OpenDialog1); };
  ChooseSaveFile = [this] { return RunFileDialog(*SaveDialog1); };
  // FDialogParent is read when the question is asked, so the hook set here uses the parent that a
  // later Connect supplies. Return picks Yes, the default button; any result other than Yes counts
  // as a refusal.
  ConfirmQuestion = [this](const QString& question) {
    return QMessageBox::question(FDialogParent, "Confirm", question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
  };
  ShowErrorMessage = [this](const QString& message) {
    QMessageBox::critical(FDialogParent, "Error", message);
  };
}

// Ends the control while this object is still whole, because the control was given references to
// it.
TDataModule1::~TDataModule1() { Disconnect(); }

// Stores the action under the command's numeric value, where Action finds it again. The action is
// a child of this object, so Qt deletes it.
QAction* TDataModule1::MakeAction(TCommand command) {
  auto* action = new QAction(ToQString(CommandCaption(command)), this);
  action->setEnabled(CommandEnabledAtStart(command));
  FActions.at(static_cast<size_t>(command)) = action;
  return action;
}

void TDataModule1::BindActions() {
  connect(DoOpenConfig, &QAction::triggered, this, &TDataModule1::OnOpenConfig);
  connect(DoSaveConfiguration, &QAction::triggered, this, &TDataModule1::OnSaveConfiguration);
  connect(DoSaveConfigurationAs, &QAction::triggered, this, &TDataModule1::OnSaveConfigurationAs);
  connect(DoShowSetupDlg, &QAction::triggered, this, &TDataModule1::OnShowSetupDlg);
  connect(DoStartSearch, &QAction::triggered, this, &TDataModule1::OnStartSearch);
  connect(DoResumeSearch, &QAction::triggered, this, &TDataModule1::OnResumeSearch);
  connect(DoCancelSearch, &QAction::triggered, this, &TDataModule1::OnCancelSearch);
  connect(DoLockForm, &QAction::triggered, this, [this] {
    if (FControl) FControl->DoLockForm();
  });
  connect(DoUnlockForm, &QAction::triggered, this, [this] {
    if (FControl) FControl->DoUnlockForm();
  });
}

void TDataModule1::Connect(ISearchSettingsHolder& settings, const TSearchDisplays& displays,
                           const std::string& programVersion, std::function<void()> showSetup,
                           QWidget* dialogParent) {
  // Ends an earlier control before the new one is built; the assignment to FControl alone would
  // build the new one first and have both alive for a moment.
  Disconnect();
  FShowSetup = std::move(showSetup);
  FDialogParent = dialogParent;
  FControl = std::make_unique<TSearchControl>(settings, *this, displays, programVersion, this);
  // The actions may still show the start values or the states of an earlier control, so each is
  // set from the new one. The loop relies on the commands being numbered from 0 to kCommandCount -
  // 1.
  for (int32_t i = 0; i < kCommandCount; ++i) {
    const auto command = static_cast<TCommand>(i);
    Action(command)->setEnabled(FControl->CommandEnabled(command));
  }
}

// Can be called without a control, as Connect and the destructor do. The control goes first, so a
// message box raised while it is stopping still has its parent. The actions keep their enabled
// states; their handlers check FControl instead.
void TDataModule1::Disconnect() {
  // The search control's destruction stops a running search; its displays are still there.
  FControl.reset();
  FShowSetup = nullptr;
  FDialogParent = nullptr;
}

// ---- prompts -----------------------------------------------------------------------------------

bool TDataModule1::Confirm(const std::string& question) {
  return ConfirmQuestion(ToQString(question));
}

void TDataModule1::ShowError(const std::string& message) { ShowErrorMessage(ToQString(message)); }

// Handlers run nested inside this call, so a triggered action does its work before the caller
// continues.
void TDataModule1::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TDataModule1::CommandEnabledChanged(TCommand command, bool enabled) {
  Action(command)->setEnabled(enabled);
}

// ---- file dialogs ------------------------------------------------------------------------------

std::optional<QString> TDataModule1::RunFileDialog(QFileDialog& dialog) {
  // The one dialog object remembers its last choice; offering it again is what the user saw
  // last time, whatever it was chosen for.
  const QStringList last = dialog.selectedFiles();
  if (!last.isEmpty()) dialog.selectFile(last.first());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  // An absolute name keeps its meaning if the working directory changes later.
  return QFileInfo(chosen.first()).absoluteFilePath();
}

// ---- commands ----------------------------------------------------------------------------------

void TDataModule1::OnOpenConfig() {
  if (!FControl) return;
  if (const auto name = ChooseOpenFile()) FControl->OpenConfiguration(ToStdString(*name));
}

void TDataModule1::OnSaveConfiguration() {
  if (FControl) FControl->SaveConfiguration();
}

void TDataModule1::OnSaveConfigurationAs() {
  if (!FControl) return;
  if (const auto name = ChooseSaveFile()) FControl->SaveConfigurationAs(ToStdString(*name));
}

void TDataModule1::OnShowSetupDlg() {
  if (FControl && FShowSetup) FShowSetup();
}

// The guard clears FStarting even when start throws, in which case neither signal is emitted. The
// inner block ends before the signals, so their receivers already find FStarting false.
void TDataModule1::RunStart(const std::function<void()>& start) {
  struct TStartingFlag {
    bool& Flag;
    explicit TStartingFlag(bool& flag) : Flag(flag) { Flag = true; }
    ~TStartingFlag() { Flag = false; }
  };
  {
    TStartingFlag starting(FStarting);
    start();
  }
  emit SolverChanged();
  emit StartFinished();
}

void TDataModule1::OnStartSearch() {
  if (!FControl) return;
  RunStart([this] { FControl->DoStartSearch(); });
}

void TDataModule1::OnResumeSearch() {
  if (!FControl) return;
  // The file is chosen outside RunStart: FStarting stays false while the dialog is open, and a
  // cancelled choice emits no signal.
  const auto name = ChooseOpenFile();
  if (!name) return;
  // Capturing name by reference works because RunStart calls the function before it returns.
  RunStart([this, &name] { FControl->DoResumeSearch(ToStdString(*name)); });
}

void TDataModule1::OnCancelSearch() {
  if (FControl) FControl->DoCancelSearch();
}
