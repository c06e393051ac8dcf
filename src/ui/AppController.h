#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "FileChoosers.h"
#include "control/SearchControl.h"

class QAction;
class QFileDialog;
class QWidget;

// The application's controller: the nine commands as actions, the shared file dialogs, and the
// Qt side of search control (questions, error boxes, event processing). The search logic itself
// is the core's TSearchControl; this object turns actions into its commands and its enabled
// states back into actions.
//
// Created first at program start, before the main window binds its buttons and menu items to the
// actions; the search control comes into being with Connect, once the main window (displays) and
// the setup dialog (settings) exist. Until then the actions do nothing.
class TAppController : public QObject, public TCommandStateSink, public TSearchPrompts {
  Q_OBJECT

 public:
  explicit TAppController(QObject* parent = nullptr);
  ~TAppController() override;

  // Creates the search control over the settings holder and the main window's displays.
  // showSetup runs the Setup command (the setup dialog's modal round); dialogParent owns the
  // message boxes. All must outlive Disconnect.
  void Connect(ISearchSettingsHolder& settings, const TSearchDisplays& displays,
               const std::string& programVersion, std::function<void()> showSetup,
               QWidget* dialogParent);
  // Destroys the search control, stopping a running search after its epoch first.
  void Disconnect();
  bool Connected() const { return FControl != nullptr; }
  TSearchControl& Control() const { return *FControl; }

  // The actions, in declaration order, named as the commands.
  QAction* DoOpenConfig;
  QAction* DoSaveConfigurationAs;
  QAction* DoSaveConfiguration;
  QAction* DoShowSetupDlg;
  QAction* DoStartSearch;
  QAction* DoResumeSearch;
  QAction* DoCancelSearch;
  QAction* DoLockForm;
  QAction* DoUnlockForm;
  QAction* DoContinueSearch;
  QAction* Action(TCommand command) const { return FActions.at(static_cast<size_t>(command)); }

  // The one open dialog of the application (configuration, resume file, the setup dialog's file
  // choosers) and the save dialog of "Save configuration as...". Configurations are offered as
  // *.ini files and saved with ".ini" when no extension is given; the other choosers show all
  // files. The open dialog offers the name last chosen in it again where that fits, the result
  // file when a resume file is asked for.
  QFileDialog* OpenDialog;
  QFileDialog* SaveDialog;

  // --- the user's answers; the defaults show Qt dialogs. Tests replace them. -----------------
  // Asks for an existing file with OpenDialog (configuration or resume file); nothing when
  // cancelled or empty.
  std::function<std::optional<QString>(TFileChooser chooser)> ChooseOpenFile;
  // Asks for a configuration file name with SaveDialog; nothing when cancelled or empty.
  std::function<std::optional<QString>()> ChooseSaveFile;
  // A Yes/No confirmation; true for Yes.
  std::function<bool(const QString& question)> ConfirmQuestion;
  // An error message box with the error's own text.
  std::function<void(const QString& message)> ShowErrorMessage;

  // TSearchPrompts, through the hooks above.
  bool Confirm(const std::string& question) override;
  void ShowError(const std::string& message) override;
  void ProcessPendingEvents() override;

  // TCommandStateSink: actions follow the search control's enabled states.
  void CommandEnabledChanged(TCommand command, bool enabled) override;

  // Sets the dialogs up as their choosers show them: OpenDialog in the chooser's last folder,
  // SaveDialog in the folder of the current configuration (else where it last saved one).
  void PrepareOpenDialog(TFileChooser chooser);
  void PrepareSaveDialog();

  // Opens a configuration file named by the user without a dialog (a recent configuration, a
  // dropped file). A file that no longer exists is reported and leaves the recent list, rather
  // than applying every default. True when it was applied.
  bool OpenConfigurationFile(const QString& fileName);
  // The program's command line, arguments[0] being the program: "kalibrix FILE.ini" opens the
  // file; no argument does nothing; anything else is reported with the usage. True when a
  // configuration was opened.
  bool OpenCommandLine(const QStringList& arguments);

  // True when the settings differ from those of the configuration last opened or saved (from
  // the start values before any).
  bool UnsavedChanges() const;

  // True while a start is being prepared (between the click and the running search); the
  // window defers closing until it is over.
  bool Starting() const { return FStarting; }

 signals:
  // After every command that may have changed the current solver (start, resume), so the
  // window repaints the chart area.
  void SolverChanged();
  // After a start or resumption has ended, whether or not a search runs now.
  void StartFinished();
  // The recent configurations changed (one was opened or saved, or one was found missing).
  void RecentConfigurationsChanged();
  // The configuration's name or whether it has unsaved changes may have changed.
  void ConfigurationStateChanged();
  // A configuration file was opened and applied.
  void ConfigurationOpened();

 private:
  QAction* MakeAction(TCommand command);
  void BindActions();
  void RunStart(const std::function<void()>& start);
  void ConfigurationNamed(const QString& fileName);
  // The settings are now those of the configuration file: no unsaved changes.
  void SettingsSaved();
  bool Open(const QString& fileName);

  void OnOpenConfig();
  void OnSaveConfiguration();
  void OnSaveConfigurationAs();
  void OnShowSetupDlg();
  void OnStartSearch();
  void OnResumeSearch();
  void OnContinueSearch();
  void OnCancelSearch();

  std::array<QAction*, kCommandCount> FActions{};
  std::unique_ptr<QFileDialog> FOpenDialog;
  std::unique_ptr<QFileDialog> FSaveDialog;
  std::unique_ptr<TSearchControl> FControl;
  std::function<void()> FShowSetup;
  ISearchSettingsHolder* FSettings = nullptr;
  TSearchSettings FSavedSettings;
  QWidget* FDialogParent = nullptr;
  bool FStarting = false;
};
