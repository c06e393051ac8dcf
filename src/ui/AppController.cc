/*
 * Connects the user's commands, as Qt actions, to a search control that carries them out, and
 * serves that control in turn as its source of prompts, error messages and enabled states. The
 * actions live as long as the controller, while the control exists only between Connect and
 * Disconnect, so the slots check for it first. A copy of the settings taken at the last connect,
 * open or save is what tells whether there are unsaved changes. Files the user picks pass through
 * shared dialogs and are remembered for the next time.
 */
#include "AppController.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "QtDisplays.h"
#include "UiMemory.h"

namespace {

// A file dialog without a title of its own that asks no question when a file to save to exists
// (saving a configuration keeps its other lines). Its filter follows the chooser (see
// PrepareFileDialog); saved configurations get ".ini" when no extension is typed.
std::unique_ptr<QFileDialog> MakeFileDialog(QFileDialog::AcceptMode mode) {
  auto dialog = std::make_unique<QFileDialog>();
  CloseCompleterPopupsWhenFinished(*dialog);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setWindowTitle(mode == QFileDialog::AcceptOpen ? "Open" : "Save As");
  if (mode == QFileDialog::AcceptSave) dialog->setDefaultSuffix("ini");
  return dialog;
}

// The caption with the letter Alt reaches it by marked; the text shown stays the caption.
QString WithMnemonic(const QString& caption, QChar letter) {
  // Marks the first occurrence in either case: "Start" with the letter t becomes "S&tart". A
  // command without a letter passes a null character, which ordinary captions don't contain, so
  // its caption comes back as it was.
  const qsizetype at = caption.indexOf(letter, 0, Qt::CaseInsensitive);
  if (at < 0) return caption;
  return caption.left(at) + '&' + caption.mid(at);
}

QChar MnemonicLetter(TCommand command) {
  switch (command) {
    case TCommand::DoOpenConfig:
      return 'O';
    case TCommand::DoSaveConfigurationAs:
      return 'a';
    case TCommand::DoSaveConfiguration:
      return 'S';
    case TCommand::DoShowSetupDlg:
      return 'S';
    case TCommand::DoStartSearch:
      return 't';
    case TCommand::DoResumeSearch:
      return 'R';
    case TCommand::DoCancelSearch:
      return 'C';
    case TCommand::DoContinueSearch:
      return 'n';
    default:
      return QChar();
  }
}

// The platform's key for a standard command, or the fallback where the platform has none.
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key, const QKeySequence& fallback) {
  QList<QKeySequence> keys = QKeySequence::keyBindings(key);
  if (keys.isEmpty()) keys.append(fallback);
  return keys;
}

QList<QKeySequence> CommandKeys(TCommand command) {
  switch (command) {
    case TCommand::DoOpenConfig:
      return StandardKeys(QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O));
    case TCommand::DoSaveConfiguration:
      return StandardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
    case TCommand::DoSaveConfigurationAs:
      return StandardKeys(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    case TCommand::DoStartSearch:
      return {QKeySequence(Qt::Key_F5)};
    case TCommand::DoResumeSearch:
      return {QKeySequence(Qt::SHIFT | Qt::Key_F5)};
    case TCommand::DoContinueSearch:
      return {QKeySequence(Qt::CTRL | Qt::Key_F5)};
    case TCommand::DoCancelSearch:
      // Two keys for the same command; either one triggers the cancel action.
      return {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Period)};
    default:
      return {};
  }
}

}  // namespace

TAppController::TAppController(QObject* parent)
    : QObject(parent),
      FOpenDialog(MakeFileDialog(QFileDialog::AcceptOpen)),
      FSaveDialog(MakeFileDialog(QFileDialog::AcceptSave)) {
  OpenDialog = FOpenDialog.get();
  SaveDialog = FSaveDialog.get();
  DoOpenConfig = MakeAction(TCommand::DoOpenConfig);
  DoSaveConfigurationAs = MakeAction(TCommand::DoSaveConfigurationAs);
  DoSaveConfiguration = MakeAction(TCommand::DoSaveConfiguration);
  DoShowSetupDlg = MakeAction(TCommand::DoShowSetupDlg);
  DoStartSearch = MakeAction(TCommand::DoStartSearch);
  DoResumeSearch = MakeAction(TCommand::DoResumeSearch);
  DoCancelSearch = MakeAction(TCommand::DoCancelSearch);
  DoLockForm = MakeAction(TCommand::DoLockForm);
  DoUnlockForm = MakeAction(TCommand::DoUnlockForm);
  DoContinueSearch = MakeAction(TCommand::DoContinueSearch);
  // Has to follow the creation of the actions, since connecting needs the objects themselves.
  BindActions();

  // The choosers and message boxes are held as callables, and the code below reaches the user
  // through them. They capture this and read the dialog parent when called, so they follow a later
  // Connect or Disconnect.
  ChooseOpenFile = [this](TFileChooser chooser) {
    PrepareOpenDialog(chooser);
    return ExecFileDialog(*OpenDialog);
  };
  ChooseSaveFile = [this] {
    PrepareSaveDialog();
    return ExecFileDialog(*SaveDialog);
  };
  ConfirmQuestion = [this](const QString& question) {
    return QMessageBox::question(FDialogParent, "Confirm", question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
  };
  ShowErrorMessage = [this](const QString& message) {
    QMessageBox::critical(FDialogParent, "Error", message);
  };
}

// Disconnecting here ends the search control while the actions and dialogs it may still report to
// exist; left to member destruction, that order would depend on the declarations.
TAppController::~TAppController() { Disconnect(); }

QAction* TAppController::MakeAction(TCommand command) {
  auto* action =
      new QAction(WithMnemonic(ToQString(CommandCaption(command)), MnemonicLetter(command)), this);
  action->setShortcuts(CommandKeys(command));
  action->setEnabled(CommandEnabledAtStart(command));
  // The table is indexed by the command's number, which is how Action finds the object again; at()
  // throws if a command has no slot in it.
  FActions.at(static_cast<size_t>(command)) = action;
  return action;
}

void TAppController::BindActions() {
  connect(DoOpenConfig, &QAction::triggered, this, &TAppController::OnOpenConfig);
  connect(DoSaveConfiguration, &QAction::triggered, this, &TAppController::OnSaveConfiguration);
  connect(DoSaveConfigurationAs, &QAction::triggered, this, &TAppController::OnSaveConfigurationAs);
  connect(DoShowSetupDlg, &QAction::triggered, this, &TAppController::OnShowSetupDlg);
  connect(DoStartSearch, &QAction::triggered, this, &TAppController::OnStartSearch);
  connect(DoResumeSearch, &QAction::triggered, this, &TAppController::OnResumeSearch);
  connect(DoCancelSearch, &QAction::triggered, this, &TAppController::OnCancelSearch);
  connect(DoContinueSearch, &QAction::triggered, this, &TAppController::OnContinueSearch);
  connect(DoLockForm, &QAction::triggered, this, [this] {
    if (FControl) FControl->DoLockForm();
  });
  connect(DoUnlockForm, &QAction::triggered, this, [this] {
    if (FControl) FControl->DoUnlockForm();
  });
}

void TAppController::Connect(ISearchSettingsHolder& settings, const TSearchDisplays& displays,
                             const std::string& programVersion, std::function<void()> showSetup,
                             QWidget* dialogParent) {
  // Comes first because it clears the members set below; later it would wipe the new connection.
  Disconnect();
  FShowSetup = std::move(showSetup);
  FSettings = &settings;
  // The settings as they are now count as saved, so a fresh connection starts without unsaved
  // changes.
  FSavedSettings = settings.Settings();
  FDialogParent = dialogParent;
  FControl = std::make_unique<TSearchControl>(settings, *this, displays, programVersion, this);
  for (int32_t i = 0; i < kCommandCount; ++i) {
    const auto command = static_cast<TCommand>(i);
    // The actions may still carry the states of an earlier control, so each is set from the new
    // one.
    Action(command)->setEnabled(FControl->CommandEnabled(command));
  }
}

// May be called repeatedly: with nothing connected it only clears empty members again.
void TAppController::Disconnect() {
  // The search control's destruction stops a running search; its displays are still there.
  FControl.reset();
  FShowSetup = nullptr;
  FSettings = nullptr;
  FDialogParent = nullptr;
}

// ---- prompts -----------------------------------------------------------------------------------

bool TAppController::Confirm(const std::string& question) {
  return ConfirmQuestion(ToQString(question));
}

void TAppController::ShowError(const std::string& message) { ShowErrorMessage(ToQString(message)); }

// Runs whatever events are queued, so slots of this class can be entered while the caller is still
// at work.
void TAppController::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TAppController::CommandEnabledChanged(TCommand command, bool enabled) {
  Action(command)->setEnabled(enabled);
}

// ---- file dialogs ------------------------------------------------------------------------------

void TAppController::PrepareOpenDialog(TFileChooser chooser) {
  // General preparation first, since the folder and file chosen below for a resume must override
  // what it sets.
  PrepareFileDialog(*OpenDialog, chooser);
  // A search is resumed from a result file, most often its own: that is offered, not the file
  // the shared dialog was last used for.
  const std::string result = FSettings ? FSettings->Settings().ResultFile : std::string();
  if (chooser == TFileChooser::Resume && !result.empty()) {
    const QFileInfo file(ToQString(result));
    if (file.dir().exists()) OpenDialog->setDirectory(file.absolutePath());
    OpenDialog->selectFile(file.absoluteFilePath());
  }
}

void TAppController::PrepareSaveDialog() {
  // A configuration is saved beside the one it was opened from, not in the working folder.
  const QString current = FControl ? ToQString(FControl->ConfigFileName()) : QString();
  // The order of preference is the folder of the current configuration, then the last one saved
  // to, then the last one opened from. If none is known, the folder passed on stays empty.
  QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  if (folder.isEmpty()) folder = ui_memory::LastFolder(ChooserKey(TFileChooser::SaveConfiguration));
  if (folder.isEmpty()) folder = ui_memory::LastFolder(ChooserKey(TFileChooser::Configuration));
  PrepareFileDialog(*SaveDialog, TFileChooser::SaveConfiguration, folder);
}

void TAppController::ConfigurationNamed(const QString& fileName) {
  ui_memory::AddRecentConfiguration(fileName);
  emit RecentConfigurationsChanged();
}

void TAppController::SettingsSaved() {
  if (FSettings) FSavedSettings = FSettings->Settings();
  emit ConfigurationStateChanged();
}

bool TAppController::UnsavedChanges() const {
  // Compares values rather than tracking edits, so a setting changed and then changed back counts
  // as saved.
  return FSettings != nullptr && !(FSettings->Settings() == FSavedSettings);
}

// Opens a configuration and says so; the recent list is the caller's.
bool TAppController::Open(const QString& fileName) {
  // Uses the control unchecked; callers must have made sure that one is connected.
  if (!FControl->OpenConfiguration(ToStdString(fileName))) return false;
  // The snapshot is renewed before the signal, so a directly connected slot that asks for unsaved
  // changes finds none.
  SettingsSaved();
  emit ConfigurationOpened();
  return true;
}

bool TAppController::OpenCommandLine(const QStringList& arguments) {
  // The first argument is the program's own name, so a size of 1 means no file was given. Two
  // entries are a request to open the second; more than two, or a second one starting with a dash,
  // bring up the usage text.
  if (arguments.size() <= 1) return false;
  if (arguments.size() > 2 || arguments[1].startsWith('-')) {
    ShowErrorMessage(
        "Usage: kalibrix [CONFIGURATION.ini]\nThe program opens the configuration file given, "
        "or starts without one.");
    return false;
  }
  return OpenConfigurationFile(arguments[1]);
}

bool TAppController::OpenConfigurationFile(const QString& fileName) {
  // A direct call isn't held back by a disabled action as a click is, so the state is checked
  // here.
  if (!FControl || !DoOpenConfig->isEnabled()) return false;
  // The absolute path keeps the entry in the recent list valid when the working folder changes.
  const QString absolute = QFileInfo(fileName).absoluteFilePath();
  if (!QFileInfo(absolute).isFile()) {
    // A file that is gone also leaves the recent list, so it isn't offered again.
    ui_memory::RemoveRecentConfiguration(absolute);
    emit RecentConfigurationsChanged();
    ShowErrorMessage("The configuration file '" + absolute + "' does not exist.");
    return false;
  }
  if (!Open(absolute)) return false;
  ConfigurationNamed(absolute);
  return true;
}

// ---- commands ----------------------------------------------------------------------------------

void TAppController::OnOpenConfig() {
  if (!FControl) return;
  const auto name = ChooseOpenFile(TFileChooser::Configuration);
  if (!name) return;
  // Remembered before opening, so the choice is kept even when the opening fails.
  RememberChosenFile(TFileChooser::Configuration, *name);
  // A name that does not exist is no error here: every key is then absent.
  if (Open(*name)) ConfigurationNamed(*name);
}

void TAppController::OnSaveConfiguration() {
  if (FControl && FControl->SaveConfiguration()) SettingsSaved();
}

void TAppController::OnSaveConfigurationAs() {
  if (!FControl) return;
  const auto name = ChooseSaveFile();
  if (!name) return;
  RememberChosenFile(TFileChooser::SaveConfiguration, *name);
  // Only a successful save enters the recent list and renews the snapshot; after a failure the
  // changes still count as unsaved.
  if (FControl->SaveConfigurationAs(ToStdString(*name))) {
    ConfigurationNamed(*name);
    SettingsSaved();
  }
}

void TAppController::OnShowSetupDlg() {
  if (!FControl || !FShowSetup) return;
  FShowSetup();
  // Sent however the setup ended, as its callback returns nothing to tell whether settings
  // changed.
  emit ConfigurationStateChanged();
}

// Shared frame of the start, resume and continue commands: it keeps the starting flag set while
// the given function runs, then announces the outcome. The signals are sent even if no search came
// about, but not when the function throws.
void TAppController::RunStart(const std::function<void()>& start) {
  struct TStartingFlag {
    bool& Flag;
    explicit TStartingFlag(bool& flag) : Flag(flag) { Flag = true; }
    // Resetting in the destructor clears the flag on an exception as well.
    ~TStartingFlag() { Flag = false; }
  };
  {
    // The inner block ends the flag's life before the signals go out, so slots connected directly
    // already see the start as over.
    TStartingFlag starting(FStarting);
    start();
  }
  emit SolverChanged();
  emit StartFinished();
}

void TAppController::OnStartSearch() {
  if (!FControl) return;
  RunStart([this] { FControl->DoStartSearch(); });
}

void TAppController::OnResumeSearch() {
  if (!FControl) return;
  const auto name = ChooseOpenFile(TFileChooser::Resume);
  if (!name) return;
  RememberChosenFile(TFileChooser::Resume, *name);
  // Capturing the name by reference is sound because RunStart calls the function before it returns
  // and doesn't keep it.
  RunStart([this, &name] { FControl->DoResumeSearch(ToStdString(*name)); });
}

void TAppController::OnContinueSearch() {
  if (!FControl) return;
  RunStart([this] { FControl->DoContinueSearch(); });
}

void TAppController::OnCancelSearch() {
  if (FControl) FControl->DoCancelSearch();
}
